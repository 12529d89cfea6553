// The window's side of the reader: the attempt at start-up, the poll tick and
// the status label.
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>

#include "app/app_settings.h"
#include "app/main_form.h"
#include "reader/reader_station.h"

namespace {
// As the settings were last read (at start, and after the program's own
// writes): the tick asks for it, the file is not parsed again for it.
QString pinnedPort(AppSettings& settings)
{
    return settings.read(kKeyReaderPort, QString()).trimmed();
}
} // namespace

void MainForm::tryNextPort()
{
    reader().setPinnedPort(pinnedPort(settings()));
    reader().tryNextPort();
}

void MainForm::onReaderPollTick()
{
    if (!ReaderStatusLabel)
        return;
    if (!reader().isConnected() && !reader().isBusy())
        reader().setPinnedPort(pinnedPort(settings()));
    reader().pollTick();   // paints the label through statusChanged
}

void MainForm::onStatusLabelPressed(QObject* sender)
{
    if (sender == ReaderStatusLabel)
        reader().forgetConnection();
}

void paintReaderStatus(QLabel* label, const QString& text, bool connected)
{
    if (!label)
        return;
    label->setText(text);
    // A port's failure reason can be wider than the label: a smaller font
    // shows it whole, and the longest ones wrap onto a second line.
    QFont font = label->parentWidget() ? label->parentWidget()->font() : label->font();
    const int room = label->width() - 2 * label->margin() - 4;
    while (font.pointSizeF() > 7.0 && QFontMetrics(font).horizontalAdvance(text) > room)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    label->setFont(font);
    label->setWordWrap(QFontMetrics(font).horizontalAdvance(text) > room);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, connected ? QColor(0, 255, 0) : QColor(255, 255, 0));
    label->setPalette(palette);
    label->update();
}
