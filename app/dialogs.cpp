#include "app/dialogs.h"

#include <QFileDialog>
#include <QBoxLayout>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSpacerItem>

namespace {

// The window manager draws the caption in its own, often bold and larger,
// font beside its icon and buttons. Qt sizes a box by its text and leaves the
// caption a few pixels, so a short box shows "信…": keep room for the whole
// caption and the title bar's own controls.
int widthForCaption(const QWidget& box, const QString& caption)
{
    constexpr int kTitleBarControls = 160;   // icon, close/minimise buttons, margins
    QFont font = box.font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    return QFontMetrics(font).horizontalAdvance(caption) + kTitleBarControls;
}

// Both dialogs fix their size from their layout's minimum when shown: a spacer
// across the layout sets that minimum.
void widenForCaption(QWidget& box)
{
    auto* room = new QSpacerItem(widthForCaption(box, box.windowTitle()), 0, QSizePolicy::Minimum,
                                 QSizePolicy::Minimum);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(room, grid->rowCount(), 0, 1, grid->columnCount());
    else if (auto* column = qobject_cast<QBoxLayout*>(box.layout()))
        column->addSpacerItem(room);
    else
        delete room;
}

} // namespace

Dialogs::Answer QtDialogs::messageBox(const QString& text, const QString& caption, Icon icon,
                                      Buttons buttons)
{
    QMessageBox box(owner_);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
    case Icon::None: box.setIcon(QMessageBox::NoIcon); break;
    case Icon::Warning: box.setIcon(QMessageBox::Warning); break;
    case Icon::Error: box.setIcon(QMessageBox::Critical); break;
    }
    widenForCaption(box);
    if (buttons == Buttons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }
    if (buttons == Buttons::OkCancel) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Cancel);
        return box.exec() == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return Answer::Ok;
}

std::optional<QString> QtDialogs::inputText(const QString& caption, const QString& label,
                                            const QString& initialText)
{
    QInputDialog dialog(owner_);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(label);
    dialog.setTextValue(initialText);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.sizeHint();   // makes the dialog's layout, which it otherwise makes when shown
    widenForCaption(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

std::optional<QString> QtDialogs::saveFileName(const QString& caption, const QString& defaultName,
                                               const QString& filter)
{
    QString type;
    QString chosen = QFileDialog::getSaveFileName(owner_, caption, defaultName, filter, &type);
    if (chosen.isEmpty())
        return std::nullopt;
    // The file's extension chooses what is written: a name typed without one
    // gets the one of the type chosen in the dialog ("表格 (*.xlsx)").
    const QRegularExpressionMatch single =
        QRegularExpression(QStringLiteral("\\(\\*(\\.\\w+)\\)$")).match(type);
    if (single.hasMatch() && QFileInfo(chosen).suffix().isEmpty())
        chosen += single.captured(1);
    return chosen;
}

std::optional<QString> QtDialogs::openFileName(const QString& caption, const QString& filter)
{
    const QString path = QFileDialog::getOpenFileName(owner_, caption, QString(), filter);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}
