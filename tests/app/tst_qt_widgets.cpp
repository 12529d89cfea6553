// Qt's own widgets beside the window's Chinese texts, on a machine whose
// language is not Chinese (the test runs with LANG=C.UTF-8): the default
// locale, the calendar, the file dialog, and boxes wide enough for their caption.
#include <QApplication>
#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "app/dialogs.h"
#include "app/qt_translations.h"

namespace {

QString withoutMnemonic(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
}

// Runs `inspect` on the first modal window once it is up.
void whenModalShows(std::function<void(QWidget*)> inspect)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, inspect]() {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            inspect(modal);
        }
    });
    timer->start();
}

// What a window manager's title bar needs for a caption: its text in a bold
// title font, and room for the bar's icon and buttons.
int titleBarNeeds(const QString& caption)
{
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(caption) + 100;
}

} // namespace

class QtWidgetsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void calendarInChinese();
    void fileDialogInChinese();
    void boxesFitTheirCaption_data();
    void boxesFitTheirCaption();
};

void QtWidgetsTest::initTestCase()
{
    // The machine speaks another language, as the test is started.
    QVERIFY2(QLocale::system().language() != QLocale::Chinese, qPrintable(QLocale::system().name()));
    useProgramLocale();
    QCOMPARE(QLocale().name(), QStringLiteral("zh_CN"));
}

void QtWidgetsTest::calendarInChinese()
{
    QCalendarWidget calendar;
    calendar.setSelectedDate(QDate(2024, 12, 2));
    calendar.show();
    auto* month = calendar.findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
    QVERIFY(month);
    QCOMPARE(month->text(), QStringLiteral("十二月"));
    QCOMPARE(calendar.locale().dayName(1, QLocale::ShortFormat), QStringLiteral("周一"));
}

void QtWidgetsTest::fileDialogInChinese()
{
    QFileDialog dialog(nullptr, QStringLiteral("导出电梯"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    QVERIFY(buttons);
    QCOMPARE(withoutMnemonic(buttons->button(QDialogButtonBox::Cancel)->text()), QStringLiteral("取消"));
    QCOMPARE(withoutMnemonic(buttons->button(QDialogButtonBox::Save)->text()), QStringLiteral("保存"));
}

void QtWidgetsTest::boxesFitTheirCaption_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::newRow("short caption, short text") << "信息:" << "已完成";
    QTest::newRow("longer caption") << "制作卡片" << "OK";
    QTest::newRow("long caption") << "该电梯已被其他程序修改或删除" << "列表已刷新";
}

// A box that Qt sizes for its text alone leaves a window manager room for
// "信…" only.
void QtWidgetsTest::boxesFitTheirCaption()
{
    QFETCH(QString, caption);
    QFETCH(QString, text);
    QtDialogs qtDialogs(nullptr);
    Dialogs& dialogs = qtDialogs;

    int boxWidth = 0;
    whenModalShows([&boxWidth](QWidget* modal) {
        boxWidth = modal->width();
        static_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click();
    });
    dialogs.messageBox(text, caption);
    QVERIFY2(boxWidth >= titleBarNeeds(caption), qPrintable(QString::number(boxWidth)));

    int inputWidth = 0;
    whenModalShows([&inputWidth](QWidget* modal) {
        inputWidth = modal->width();
        static_cast<QDialog*>(modal)->reject();
    });
    dialogs.inputText(caption, text, QString());
    QVERIFY2(inputWidth >= titleBarNeeds(caption), qPrintable(QString::number(inputWidth)));
}

QTEST_MAIN(QtWidgetsTest)
#include "tst_qt_widgets.moc"
