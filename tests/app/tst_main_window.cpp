// The main window through real widgets: controls, layout, event wiring, the
// start-up sequence and the window size kept in the settings file.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QStringEncoder>
#include <QUrl>

#include "app/app_settings.h"
#include "app/data_folder.h"
#include "app/error_guard.h"
#include "app/app_error.h"
#include "reader/reader_session.h"
#include "reader/reader_station.h"
#include "tests/support/form_fixture.h"

namespace {

// Builds fixture options whose settings file starts with exactly the given bytes; every other
// option keeps its default.
FormFixture::Options withSettings(const QByteArray& ini)
{
    FormFixture::Options o;
    o.settings = ini;
    return o;
}

// Types text character by character as key presses carrying that text (QTest
// cannot type characters outside Latin-1).
void typeText(QWidget* widget, const QString& text,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    for (QChar c : text) {
        // Digits get the matching key code from Qt::Key_0 to Qt::Key_9, and every other character
        // gets key code 0. A filter therefore has to go by the event's text to see the character.
        // For example, '7' arrives as Qt::Key_7 with text "7", and '号' arrives as key 0 with text
        // "号".
        QKeyEvent press(QEvent::KeyPress, c.isDigit() ? Qt::Key_0 + c.digitValue() : 0,
                        modifiers, QString(c));
        QApplication::sendEvent(widget, &press);
        // The release reuses the press's key code and text, so a widget that tracks press and
        // release pairs sees them match.
        QKeyEvent release(QEvent::KeyRelease, press.key(), modifiers, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Text an input method commits in one go.
void commitText(QWidget* widget, const QString& text)
{
    // No preedit text is set. The whole string arrives in one event, which tests the filter on
    // committed text rather than on single key presses.
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(widget, &event);
}

// Resizes the window so that its outer size, frame included, is w x h.
void resizeOuter(QWidget* window, int w, int h)
{
    // The difference is zero while the window has never been shown. In that case the client size
    // is set to w x h directly. Once shown, if the frame adds 16 by 39, a call for 1010 x 640
    // resizes the client to 994 x 601.
    const QSize extra = window->frameGeometry().size() - window->size();
    window->resize(w - extra.width(), h - extra.height());
}

// With mark set, the UTF-16LE byte order mark FF FE comes first. Without it, the bytes carry no
// hint of their encoding.
QByteArray utf16le(const char* utf8, bool mark = false)
{
    QStringEncoder enc(QStringConverter::Utf16LE);
    return (mark ? QByteArray("\xFF\xFE", 2) : QByteArray()) + enc.encode(QString::fromUtf8(utf8));
}

QByteArray gbk(const char* utf8)
{
    // GB18030 encodes the same Chinese characters as GBK with the same bytes. This is how the
    // comment lines in another encoding are produced.
    QStringEncoder enc("GB18030");
    return enc.encode(QString::fromUtf8(utf8));
}

QString settingsPath(const ProgramDir& dir)
{
    // The path uses native separators so it can be found verbatim in the text of a message box.
    return QDir::toNativeSeparators(dir.file(QStringLiteral("tk_config.ini")));
}

QString iniValue(const ProgramDir& dir, const QString& key)
{
    // A fresh AppSettings reads the file as it now stands on disk. "<missing>" separates an absent
    // key from a key stored with an empty value.
    return AppSettings(dir.path()).value(key).value_or(QStringLiteral("<missing>"));
}

// Records, when the CSV question comes up, what the start-up has done so far.
class SnapshotDialogs : public ScriptedDialogs {
public:
    // Keeps a pointer to the folder and does not own it. The folder must outlive this object.
    explicit SnapshotDialogs(ProgramDir* dir) : dir_(dir) {}
    Answer messageBox(const QString& text, const QString& caption, Icon icon,
                      Buttons buttons) override
    {
        // At the time of the question, the form is still being built and is not shown, but it is
        // already a top-level widget. If there were several forms, the last one found would
        // overwrite the snapshot.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<MainForm*>(w))
                snapshot(*form);
        // Hands over to the scripted answers so the start-up continues with the reply the test set
        // up.
        return ScriptedDialogs::messageBox(text, caption, icon, buttons);
    }
    void snapshot(MainForm& form)
    {
        settingsAtQuestion = dir_->readFile(QStringLiteral("tk_config.ini"));
        rowsAtQuestion = viewRowCount(form.ElevatorList);
        portAtQuestion = form.reader().portName();   // the attempt made; it opens on the reader's thread
        // Records 0 for an inactive timer, so a running timer, a stopped timer and no snapshot at
        // all (-1) can be told apart.
        timerAtQuestion = form.ReaderPollTimer->isActive() ? form.ReaderPollTimer->interval() : 0;
        widthAtQuestion = form.windowWidth;
        visibleAtQuestion = form.isVisible();
    }
    QByteArray settingsAtQuestion;
    // The -1 defaults and the true visibility mean "no snapshot taken". A check that expects 0
    // rows or a hidden window fails if the question never came.
    int rowsAtQuestion = -1;
    QString portAtQuestion;
    int timerAtQuestion = -1;
    int widthAtQuestion = -1;
    bool visibleAtQuestion = true;

private:
    ProgramDir* dir_;
};

// The width of the list's shown columns together.
int shownColumnsWidth(const QTableView* list)
{
    // Sums only the columns that are not hidden. Tests compare the sum with the viewport width to
    // check that the shown columns fill the list exactly.
    int width = 0;
    for (int c = 0; c < list->model()->columnCount(); ++c)
        width += list->isColumnHidden(c) ? 0 : list->columnWidth(c);
    return width;
}

} // namespace

// Each slot builds its own fixture and form, so no state carries from one test to the next. Slots
// ending in _data supply the rows for the slot of the same name.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void controls_data();
    void controls();
    void controlSettings();
    void layoutFollowsWindowSize();
    void digitsOnlyFilter_data();
    void digitsOnlyFilter();
    void pasteBypassesFilter();
    void sectorChoiceWritesKey();
    void settingsLoad_data();
    void settingsLoad();
    void firstStartWritesSectorAndCampusCode();
    void damagedSettingsKeepCampusCode_data();
    void damagedSettingsKeepCampusCode();
    void damagedSettingsRefuseCards();
    void mixedEncodingSettingsOverTwoStarts_data();
    void mixedEncodingSettingsOverTwoStarts();
    void campusCodeNotAllDigitsIsNoticed();
    void startRemovesStaleTemporaryFiles();
    void windowSizeRoundTrips_data();
    void windowSizeRoundTrips();
    void closingSavesSizeOnce();
    void errorGuardReportsAndFails();
    void startUpRunsInOrderBeforeShowing();
    void f5ReloadsOnlyInTheList();
    void cardButtonsWaitForTheReader();
    void registerToolsCoverNothing();
    void typingIntoTheFilter();
};

// name, kind, on a page of MainTabs (-1: form), x, y, w, h (page controls:
// relative to MainTabs), text shown or cue banner, tooltip. The window has the
// first-start client size 887 x 588 after start-up, so the list, the port
// list, the tabs and the status label are already laid out for it (no frame
// here: the tab control starts right of the list's last column).
void MainWindowTest::controls_data()
{
    // The data tag of each row is the object name; controls() looks the object up by that tag.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("page");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");

    // Each row is added through this lambda so the kind string becomes a QString and the column
    // order stays fixed.
    auto row = [](const char* name, const char* kind, int page, QRect r, const QString& text,
                  const QString& tip) {
        QTest::newRow(name) << QString::fromLatin1(kind) << page << r << text << tip;
    };
    // Worked numbers: with no frame, the list ends at 175 + 397 = 572, where the tabs begin. The
    // status label sits at 75 + 468 - 24 = 519, so its bottom lines up with the list's bottom at
    // 543.
    row("ReaderStatusLabel", "QLabel", -1, {572, 519, 296, 24}, "", "点击重新连接发卡设备");
    row("MainTabs", "QTabWidget", -1, {572, 75, 296, 440}, "", "");
    row("UsageLink", "QLabel", 2, {16, 40, 267, 24}, "", "");
    // MORVANTA_VERSION is a string literal macro, joined to the product name at compile time.
    row("VersionLabel", "QLabel", 2, {16, 72, 267, 24}, "Morvanta " MORVANTA_VERSION, "");
    row("RideInfoSlotCombo", "QComboBox", 1, {8, 72, 280, 24}, "写入到乘梯信息 1", "");
    row("MakeFunctionCardButton", "QPushButton", 1, {168, 384, 112, 45}, "制作功能卡片", "制作特殊系统卡片");
    row("SectorLabel", "QLabel", 1, {8, 32, 72, 24}, "扇区设置:", "要写入到卡片的扇区<系统设置无效>");
    row("SectorCombo", "QComboBox", 1, {96, 32, 192, 24}, "0", "");
    row("FunctionCardCombo", "QComboBox", 1, {16, 400, 144, 24}, "校时卡", "");
    row("SequenceEdit", "QLineEdit", 0, {8, 32, 64, 34}, "序号", "电梯序号");
    row("FloorsEdit", "QPlainTextEdit", 0, {8, 160, 280, 208}, "有效楼层",
        "使用英文逗号由最底层向上开始填写该电梯所有被控制的楼层。\n如：-1,2,3,4,5,6,6A,8\n用于将楼层信息和梯控板的控制端口对应展示。");
    row("ElevatorNameEdit", "QLineEdit", 0, {8, 80, 280, 34}, "电梯名称", "电梯名称");
    row("ModifyElevatorButton", "QPushButton", 0, {104, 376, 88, 56}, "修改电梯", "");
    row("DeleteElevatorButton", "QPushButton", 0, {200, 376, 88, 56}, "删除电梯", "");
    row("ElevatorCodeEdit", "QLineEdit", 0, {8, 120, 280, 34}, "电梯码", "电梯码与梯控主板一致（下拨为1）");
    row("AddElevatorButton", "QPushButton", 0, {8, 376, 88, 56}, "增加电梯", "");
    row("BuildingEdit", "QLineEdit", 0, {80, 32, 94, 34}, "楼号", "电梯楼号");
    row("UnitEdit", "QLineEdit", 0, {178, 32, 110, 34}, "单元", "所在单元");
    // The timer has no geometry or text; controls() checks only its class and parent.
    row("ReaderPollTimer", "QTimer", -1, {}, "", "");
    row("ElevatorList", "QTableView", -1, {175, 75, 397, 468}, "", "");
    row("WriteCardButton", "QPushButton", -1, {13, 7, 60, 60}, "", "写入卡片 (F2)");
    row("ReadCardButton", "QPushButton", -1, {85, 7, 60, 60}, "", "读取卡片 (F3)");
    row("FloorPortList", "QListWidget", -1, {9, 75, 159, 468}, "", "");
    row("RideCountCheck", "QCheckBox", -1, {233, 7, 72, 60}, "乘梯次数", "");
    row("RideCountEdit", "QLineEdit", -1, {307, 7, 69, 60}, "3000", "");
    row("RideExpiryCheck", "QCheckBox", -1, {383, 7, 72, 60}, "乘梯期限", "");
    row("RideExpiryDate", "QDateTimeEdit", -1, {463, 7, 134, 60}, "", "");
    row("ClearCardButton", "QPushButton", -1, {157, 7, 60, 60}, "", "清除卡片 (F4)");
    row("JournalButton", "QPushButton", 1, {8, 200, 280, 34}, "发卡记录", "");
    row("HolderButton", "QPushButton", 1, {8, 242, 280, 34}, "持卡人", "");
    row("IssueHolderEdit", "QLineEdit", 1, {8, 290, 280, 34}, "发卡给持卡人(姓名、房间或电话)",
        "选择持卡人后,写入的乘梯卡登记在其名下;不选则不登记");
    row("ElevatorFilterEdit", "QLineEdit", -1, {605, 20, 262, 34}, "筛选电梯",
        "输入楼号、单元、电梯名称或电梯码筛选电梯列表");
    row("ExportRegisterButton", "QPushButton", 1, {8, 152, 136, 34}, "导出电梯", "");
    row("ImportRegisterButton", "QPushButton", 1, {152, 152, 136, 34}, "导入电梯", "");
}

void MainWindowTest::controls()
{
    QFETCH(QString, kind);
    QFETCH(int, page);
    QFETCH(QRect, rect);
    QFETCH(QString, text);
    QFETCH(QString, tip);

    // Sector 0 is stored so that SectorCombo shows "0". The campus code is readable, so no box
    // interferes with the start.
    FormFixture fx(withSettings("[系统设置]\n存取扇区=0\n卡片密码=12345678\n"));
    fx.start();   // not shown: no frame, so outer size = client size

    const QString name = QString::fromLatin1(QTest::currentDataTag());
    // The search is recursive through the whole form. Exactly one match means the name is unique,
    // so the tests that look controls up by name reach the intended one.
    const QList<QObject*> found = fx.form->findChildren<QObject*>(name);
    QCOMPARE(found.size(), 1);
    QObject* object = found.first();
    // On failure, the message names the class actually found.
    QVERIFY2(object->inherits(kind.toLatin1().constData()), object->metaObject()->className());

    // A QTimer has no geometry or visibility. It only has to be owned directly by the form.
    if (kind == QLatin1String("QTimer")) {
        QCOMPARE(object->parent(), fx.form.get());
        return;
    }
    auto* widget = qobject_cast<QWidget*>(object);
    // A page of -1 means a direct child of the form, so geometry() is already in form coordinates.
    if (page < 0) {
        QCOMPARE(widget->parentWidget(), fx.form.get());
        QCOMPARE(widget->geometry(), rect);
        QVERIFY(widget->isVisibleTo(fx.form.get()));
    } else {
        QTabWidget* tabs = fx.form->MainTabs;
        QVERIFY(tabs->isAncestorOf(widget));
        // Page controls sit inside the tab widget's pages, so their position is mapped into
        // MainTabs coordinates before it is compared.
        QCOMPARE(widget->mapTo(tabs, QPoint(0, 0)), rect.topLeft());
        QCOMPARE(widget->size(), rect.size());
        // Shown with its page only.
        for (int p = 0; p < tabs->count(); ++p) {
            tabs->setCurrentIndex(p);
            QCOMPARE(widget->isVisibleTo(fx.form.get()), p == page);
        }
    }

    // A line edit that is empty counts as showing its placeholder. This is how cue banners such as
    // "序号" are compared. Plain text edits are judged only by their placeholder.
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(widget))
        shown = label->text();
    else if (auto* button = qobject_cast<QPushButton*>(widget))
        shown = button->text();
    else if (auto* check = qobject_cast<QCheckBox*>(widget))
        shown = check->text();
    else if (auto* combo = qobject_cast<QComboBox*>(widget))
        shown = combo->currentText();
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        shown = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
        shown = plain->placeholderText();
    // UsageLink's text is a link built from the program's folder, so it is checked in
    // controlSettings instead.
    if (name != QLatin1String("UsageLink"))
        QCOMPARE(shown, text);
    // Tooltips are compared for every widget, so an empty expected tip also requires that no
    // tooltip is set.
    QCOMPARE(widget->toolTip(), tip);
}

// Items, fonts, colours and the other settings the rest of the program relies on.
void MainWindowTest::controlSettings()
{
    FormFixture fx;
    fx.start();
    MainForm& f = *fx.form;

    QCOMPARE(f.windowTitle(), QStringLiteral("Morvanta"));
    // The window can be minimised but not maximised.
    QVERIFY(!(f.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(f.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!f.windowIcon().isNull());

    QCOMPARE(f.MainTabs->count(), 3);
    QCOMPARE(f.MainTabs->tabText(0), QStringLiteral("电梯信息"));
    QCOMPARE(f.MainTabs->tabText(1), QStringLiteral("系统功能"));
    QCOMPARE(f.MainTabs->tabText(2), QStringLiteral("帮助关于"));
    QCOMPARE(f.MainTabs->currentIndex(), 0);

    const QString link = f.UsageLink->text();
    QVERIFY(link.contains(QStringLiteral("使用方法")));
    QVERIFY(link.contains(
        QUrl::fromLocalFile(usageGuidePath(QCoreApplication::applicationDirPath())).toString()));
    QVERIFY(!f.UsageLink->openExternalLinks());   // the window opens the guide itself

    // Joins each item's text and data with '/'. "校时卡/1" means the text "校时卡" carrying item data 1.
    auto items = [](QComboBox* c) {
        QStringList out;
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i) + QLatin1Char('/') + c->itemData(i).toString();
        return out;
    };
    QCOMPARE(items(f.RideInfoSlotCombo),
             QStringList({"写入到乘梯信息 1/1", "写入到乘梯信息 2/2", "写入到乘梯信息 3/3"}));
    QCOMPARE(items(f.FunctionCardCombo),
             QStringList({"校时卡/1", "启用刷卡功能/2", "关闭刷卡功能/3", "通用乘梯卡/0", "园区码/7"}));
    // One item per sector, 0 through 15, each with its own number as data. The list is not
    // editable, so no other value can be typed.
    QCOMPARE(f.SectorCombo->count(), 16);
    QCOMPARE(f.SectorCombo->itemText(15), QStringLiteral("15"));
    QCOMPARE(f.SectorCombo->itemData(15).toInt(), 15);
    QVERIFY(!f.SectorCombo->isEditable());

    // Thirty-two unchecked, checkable port items. Their user role holds the port number from 1 to
    // 32, so item 0 holds 1 and item 31 holds 32.
    QCOMPARE(f.FloorPortList->count(), 32);
    QCOMPARE(f.FloorPortList->item(0)->text(), QStringLiteral("-1->X1"));
    QCOMPARE(f.FloorPortList->item(31)->text(), QStringLiteral("X32"));
    for (int i = 0; i < 32; ++i) {
        QCOMPARE(f.FloorPortList->item(i)->data(Qt::UserRole).toInt(), i + 1);
        QCOMPARE(f.FloorPortList->item(i)->checkState(), Qt::Unchecked);
        QVERIFY(f.FloorPortList->item(i)->flags() & Qt::ItemIsUserCheckable);
    }
    QCOMPARE(f.FloorPortList->selectionMode(), QAbstractItemView::ExtendedSelection);

    QTableView* list = f.ElevatorList;
    QCOMPARE(list->model()->columnCount(), 6);
    const QStringList titles = {"序号", "楼号", "单元", "电梯名称", "电梯码", "有效楼层"};
    // Only the first four columns have fixed widths; column 4 takes the rest and column 5 is
    // hidden.
    const int widths[4] = {48, 72, 72, 110};
    for (int c = 0; c < 6; ++c)
        QCOMPARE(list->model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
    for (int c = 0; c < 4; ++c)
        QCOMPARE(list->columnWidth(c), widths[c]);
    // 电梯码 takes the width left; the floors are never shown.
    QVERIFY(list->columnWidth(4) >= 90);
    QVERIFY(list->isColumnHidden(5));
    QCOMPARE(list->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    QVERIFY(!list->verticalHeader()->isVisible());
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The inactive highlight equals the active one, so the selected row looks the same when the
    // list loses focus.
    QCOMPARE(list->palette().color(QPalette::Inactive, QPalette::Highlight),
             list->palette().color(QPalette::Active, QPalette::Highlight));

    QCOMPARE(f.SequenceEdit->palette().color(QPalette::Base), QColor(128, 128, 0));
    QCOMPARE(f.SequenceEdit->palette().color(QPalette::Text), QColor(255, 255, 255));
    QCOMPARE(f.ReaderStatusLabel->palette().color(QPalette::WindowText), QColor(96, 96, 96));
    QVERIFY(f.ReaderStatusLabel->autoFillBackground());
    QVERIFY(f.ReaderStatusLabel->text().isEmpty());
    QCOMPARE(f.ElevatorNameEdit->font().pointSize(), 10);
    QCOMPARE(f.ElevatorFilterEdit->font().pointSize(), 10);
    QCOMPARE(f.RideCountEdit->font().pointSize(), 11);
    QCOMPARE(f.font().pointSize(), 9);
    QVERIFY(f.RideCountCheck->isChecked());
    QVERIFY(!f.RideExpiryCheck->isChecked());
    QVERIFY(f.RideExpiryDate->calendarPopup());
    // The default expiry is today at 23:59.
    QCOMPARE(f.RideExpiryDate->dateTime(), QDateTime(QDate::currentDate(), QTime(23, 59)));
    // The card holds the year as one byte from 2000: the picker stays within it.
    f.RideExpiryDate->setDateTime(QDateTime(QDate(1999, 12, 31), QTime(23, 0)));
    // Worked limits: one byte counted from 2000 reaches 2255. 1999-12-31 is raised to 2000-01-01,
    // and 2300-01-01 is lowered to 2255-12-31.
    QCOMPARE(f.RideExpiryDate->date(), QDate(2000, 1, 1));
    f.RideExpiryDate->setDateTime(QDateTime(QDate(2300, 1, 1), QTime(0, 0)));
    QCOMPARE(f.RideExpiryDate->date(), QDate(2255, 12, 31));
    for (QPushButton* b : {f.WriteCardButton, f.ReadCardButton, f.ClearCardButton}) {
        QVERIFY(!b->icon().isNull());
        QVERIFY(b->text().isEmpty());
        QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
    }

    // The reader poll timer is already running after start-up and fires every 2000 ms.
    QVERIFY(f.ReaderPollTimer->isActive());
    QCOMPARE(f.ReaderPollTimer->interval(), 2000);
    QCOMPARE(f.FunctionCardCombo->currentIndex(), 0);
}

// Client size -> where the list, the tabs and the status label go, with the
// frame the platform gives the shown window; a size below the minimum is
// raised to it.
void MainWindowTest::layoutFollowsWindowSize()
{
    FormFixture fx;
    fx.start();
    MainForm& f = *fx.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // bw is half the horizontal frame, one side's border. top is the height from the frame's top
    // to the client area. Both are zero if the platform gives no frame.
    const int bw = (f.frameGeometry().width() - f.width()) / 2;
    const int top = f.geometry().top() - f.frameGeometry().top();

    struct Case { int a, b; };
    // Includes a size below the minimum, 600 x 100, which must come out as 887 x 588. The last
    // case returns to the first-start size after larger ones.
    const Case cases[] = {{887, 588}, {1200, 700}, {887, 1000}, {2000, 588}, {600, 100}, {887, 588}};
    for (const Case& c : cases) {
        f.resize(c.a, c.b);
        const QSize client(std::max(c.a, 887), std::max(c.b, 588));
        // QTRY_ because a shown window may apply the resize asynchronously. The expected size is
        // the requested one raised to at least 887 x 588.
        QTRY_COMPARE(f.size(), client);
        // windowWidth and windowHeight follow the outer frame size, not the client size.
        QCOMPARE(f.windowWidth, f.frameGeometry().width());
        QCOMPARE(f.windowHeight, f.frameGeometry().height());
        // Worked example with no frame at 887 x 588: listW = 887 + 0 - 490 = 397 and h = 588 + 0 -
        // 120 = 468. These are the list's size in controls_data.
        const int listW = client.width() + bw - 490;
        const int h = client.height() + top - 120;
        // The tabs take the larger of the two candidates. With bw 0, the candidates are 571 and
        // 572, so the tabs start at 572. With bw 8, listW is 405 and the candidates are 587 and
        // 580, so the frame pushes the tabs to 587.
        const int tabsX = std::max(bw + listW + 159 + 15, 175 + listW);
        QCOMPARE(f.ElevatorList->geometry(), QRect(175, 75, listW, h));
        QCOMPARE(f.FloorPortList->geometry(), QRect(9, 75, 159, h));
        QCOMPARE(f.MainTabs->geometry(), QRect(tabsX, 75, 296, 440));
        QCOMPARE(f.ReaderStatusLabel->geometry(), QRect(tabsX, 75 + h - 24, 296, 24));
        // After every resize, the shown columns must still fill the viewport exactly, with no gap
        // and no scroll.
        QCOMPARE(shownColumnsWidth(f.ElevatorList), f.ElevatorList->viewport()->width());
    }

    // A column the operator widens keeps its width; the last one shown gives way.
    QTableView* list = f.ElevatorList;
    // At 1400 wide, the extra width goes to column 4, which then exceeds 400.
    f.resize(1400, 700);
    QTRY_COMPARE(shownColumnsWidth(list), list->viewport()->width());
    QVERIFY(list->columnWidth(4) > 400);
    // After column 1 is widened to 200, the total still equals the viewport. Only a shown column
    // other than column 1 can have given way, and column 5 stays hidden.
    list->horizontalHeader()->resizeSection(1, 200);
    QCOMPARE(list->columnWidth(1), 200);
    QCOMPARE(shownColumnsWidth(list), list->viewport()->width());
    QVERIFY(list->isColumnHidden(5));
}

void MainWindowTest::digitsOnlyFilter_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("typed");
    // "none" maps to no modifier. Each other value names the modifiers held while typing.
    QTest::addColumn<QString>("how");   // keys with a modifier, or "input method"
    QTest::addColumn<QString>("expected");
    auto row = [](const char* tag, const char* edit, const QString& typed, const char* how,
                  const QString& expected) {
        QTest::newRow(tag) << QString::fromLatin1(edit) << typed << QString::fromLatin1(how) << expected;
    };
    // Letters and the space are dropped but '-' is kept: "1a0B-1 " becomes "10-1".
    row("code: letters refused", "ElevatorCodeEdit", "1a0B-1 ", "none", "10-1");
    // The elevator code takes at most 8 characters, and the ninth is dropped. The sequence takes
    // at most 10.
    row("code: ninth character", "ElevatorCodeEdit", "101010101", "none", "10101010");
    row("sequence: eleventh character", "SequenceEdit", "12345678901", "none", "1234567890");
    row("sequence: chinese refused", "SequenceEdit", "1号2", "none", "12");
    row("ride count: letters refused", "RideCountEdit", "x5e0", "none", "50");
    row("name: not filtered", "ElevatorNameEdit", "A梯-1", "none", "A梯-1");
    // Characters typed with a modifier are filtered like plain keys, so '@' and '€' under Ctrl+Alt
    // are dropped.
    row("code: AltGr", "ElevatorCodeEdit", "1@0€1", "ctrl+alt", "101");
    row("code: Alt", "ElevatorCodeEdit", "1x0", "alt", "10");
    row("sequence: Meta", "SequenceEdit", "2y3", "meta", "23");
    row("ride count: Shift", "RideCountEdit", "4E5", "shift", "45");
    // Text committed by an input method is filtered too. The full-width '４' is dropped even though
    // Unicode counts it as a digit.
    row("sequence: input method", "SequenceEdit", "12三４5", "input method", "125");
    // An input method commit is cut at the 8-character limit, so "1234567890" keeps "12345678".
    row("code: input method past the limit", "ElevatorCodeEdit", "1234567890", "input method",
        "12345678");
    row("name: input method not filtered", "ElevatorNameEdit", "东梯", "input method", "东梯");
}

void MainWindowTest::digitsOnlyFilter()
{
    QFETCH(QString, edit);
    QFETCH(QString, typed);
    QFETCH(QString, how);
    QFETCH(QString, expected);
    FormFixture fx;
    fx.start();
    auto* box = fx.form->findChild<QLineEdit*>(edit);
    QVERIFY(box);
    // Cleared first because some edits start with text, such as RideCountEdit with "3000".
    box->clear();
    const QMap<QString, Qt::KeyboardModifiers> modifiers = {
        {"none", Qt::NoModifier},
        {"ctrl+alt", Qt::ControlModifier | Qt::AltModifier},
        {"alt", Qt::AltModifier},
        {"meta", Qt::MetaModifier},
        {"shift", Qt::ShiftModifier}};
    if (how == QLatin1String("input method"))
        commitText(box, typed);
    else
        typeText(box, typed, modifiers.value(how));
    QCOMPARE(box->text(), expected);
    // Editing keys pass: backspace, and delete, which carries DEL as its text.
    QTest::keyClick(box, Qt::Key_Backspace);
    // Backspace removes the last character. For example, "10-1" becomes "10-".
    QCOMPARE(box->text(), expected.chopped(1));
    box->setCursorPosition(0);
    // The cursor is at position 0, so Delete removes the first character: "10-" becomes "0-". Its
    // text is DEL (0x7f), so a filter that judged only the text would wrongly block it.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f"));
    QApplication::sendEvent(box, &del);
    QCOMPARE(box->text(), expected.chopped(1).mid(1));
}

void MainWindowTest::pasteBypassesFilter()
{
    FormFixture fx;
    fx.start();
    QLineEdit* code = fx.form->ElevatorCodeEdit;
    code->clear();
    // This writes the application's real clipboard. The filter acts on key presses, so a paste of
    // "1a1b" lands unchanged.
    QApplication::clipboard()->setText(QStringLiteral("1a1b"));
    QTest::keyClick(code, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(code->text(), QStringLiteral("1a1b"));
}

void MainWindowTest::sectorChoiceWritesKey()
{
    FormFixture fx(withSettings("[系统设置]\n存取扇区=3\n卡片密码=12345678\n"));
    fx.start();
    MainForm& f = *fx.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // The stored sector 3 selects item 3 at start-up.
    QCOMPARE(f.SectorCombo->currentIndex(), 3);

    // The program's own selection, and the other drop-down lists, write nothing.
    const QByteArray before = fx.dir.readFile(QStringLiteral("tk_config.ini"));
    // Setting the index from code, and using the other two drop-down lists, leave the file byte
    // for byte unchanged.
    f.SectorCombo->setCurrentIndex(9);
    f.MainTabs->setCurrentIndex(1);
    QTest::keyClick(f.FunctionCardCombo, Qt::Key_Down);
    QTest::keyClick(f.RideInfoSlotCombo, Qt::Key_Down);
    QCOMPARE(fx.dir.readFile(QStringLiteral("tk_config.ini")), before);
    // Returns to index 3 so the user's Key_Down below lands on 4.
    f.SectorCombo->setCurrentIndex(3);

    // The user's choice writes, and so does choosing the selected item again.
    QTest::keyClick(f.SectorCombo, Qt::Key_Down);
    QCOMPARE(f.SectorCombo->currentIndex(), 4);
    QCOMPARE(f.accessSector, QStringLiteral("4"));
    QCOMPARE(iniValue(fx.dir, kKeyAccessSector), QStringLiteral("4"));

    // The file is rewritten with sector 0 outside the form. Choosing the already selected item 4
    // from the popup must still write 4, while the campus code in the file stays 12345678.
    fx.dir.writeFile(QStringLiteral("tk_config.ini"), "[系统设置]\n存取扇区=0\n卡片密码=12345678\n");
    f.SectorCombo->showPopup();
    QTest::keyClick(f.SectorCombo->view(), Qt::Key_Return);
    QCOMPARE(f.SectorCombo->currentIndex(), 4);
    QCOMPARE(iniValue(fx.dir, kKeyAccessSector), QStringLiteral("4"));
    QCOMPARE(iniValue(fx.dir, kKeyCampusCode), QStringLiteral("12345678"));
}

// What the settings load makes of the stored sector and campus code.
void MainWindowTest::settingsLoad_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("sector");       // accessSector after start
    QTest::addColumn<int>("comboIndex");
    // Apart from "random", the string is the exact expected code.
    QTest::addColumn<QString>("campus");       // "random": a new 8-digit code
    QTest::addColumn<bool>("written");         // the start wrote the file

    QTest::newRow("stored 7") << QByteArray("[系统设置]\n存取扇区=7\n卡片密码=55555555\n")
                              << "7" << 7 << "55555555" << false;
    // -1 counts as a first start: the sector becomes "0" and the file is written. The stored code
    // 55555555 is still kept.
    QTest::newRow("-1 is a first start") << QByteArray("[系统设置]\n存取扇区=-1\n卡片密码=55555555\n")
                                         << "0" << 0 << "55555555" << true;
    // A stored value outside 0 to 15 is kept as text. The list falls back to item 0, and nothing
    // is written.
    QTest::newRow("16 is kept, list shows 0") << QByteArray("[系统设置]\n存取扇区=16\n卡片密码=1\n")
                                              << "16" << 0 << "1" << false;
    QTest::newRow("abc is kept, list shows 0") << QByteArray("[系统设置]\n存取扇区=abc\n卡片密码=2\n")
                                               << "abc" << 0 << "2" << false;
    // Keys under another section are ignored. The start behaves as a first start and writes a new
    // random code.
    QTest::newRow("other section only") << QByteArray("[其他]\n存取扇区=5\n")
                                        << "0" << 0 << "random" << true;
}

void MainWindowTest::settingsLoad()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, sector);
    QFETCH(int, comboIndex);
    QFETCH(QString, campus);
    QFETCH(bool, written);

    FormFixture fx(withSettings(ini));
    fx.start();
    MainForm& f = *fx.form;
    QCOMPARE(f.accessSector, sector);
    QCOMPARE(f.SectorCombo->currentIndex(), comboIndex);
    if (campus == QLatin1String("random")) {
        QCOMPARE(f.CampusCode.size(), 8);
        // Eight characters and at least 10000000 means eight digits whose first digit is not 0.
        QVERIFY(f.CampusCode.toInt() >= 10000000);
    } else {
        QCOMPARE(f.CampusCode, campus);
    }
    const QByteArray after = fx.dir.readFile(QStringLiteral("tk_config.ini"));
    // Writing is detected by comparing the file's bytes before and after the start.
    QCOMPARE(after != ini, written);
    if (written) {
        QCOMPARE(iniValue(fx.dir, kKeyAccessSector), QStringLiteral("0"));
        QCOMPARE(iniValue(fx.dir, kKeyCampusCode), f.CampusCode);
    }
}

void MainWindowTest::firstStartWritesSectorAndCampusCode()
{
    FormFixture::Options o;
    o.settings.clear();   // no settings file
    FormFixture fx(o);
    fx.start();
    MainForm& f = *fx.form;

    QCOMPARE(iniValue(fx.dir, kKeyAccessSector), QStringLiteral("0"));
    const QString code = iniValue(fx.dir, kKeyCampusCode);
    QCOMPARE(code.size(), 8);
    // The new code lies between 10000000 and 99999999, so it always has eight digits.
    QVERIFY(code.toInt() >= 10000000 && code.toInt() <= 99999999);
    QCOMPARE(f.CampusCode, code);
    QCOMPARE(f.accessSector, QStringLiteral("0"));
    // No size stored yet: the first-start client size, whatever the frame.
    QCOMPARE(f.size(), QSize(887, 588));
    // Start-up itself stores no window size.
    QCOMPARE(iniValue(fx.dir, kKeyWindowWidth), QStringLiteral("<missing>"));
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // A short wait lets any late resize from showing the window take effect before the size is
    // checked again.
    QTest::qWait(20);
    QCOMPARE(f.size(), QSize(887, 588));
    // The outer size is taken while the window is shown and has its frame, because that is the
    // size stored on destruction.
    const QSize outer = f.frameGeometry().size();

    // Destroying the form, never closed here, writes the outer size. The campus code stays as it
    // was.
    fx.form.reset();
    QCOMPARE(iniValue(fx.dir, kKeyWindowWidth), QString::number(outer.width()));
    QCOMPARE(iniValue(fx.dir, kKeyWindowHeight), QString::number(outer.height()));
    QCOMPARE(iniValue(fx.dir, kKeyCampusCode), code);
}

// Damaged settings files over two starts and closes. Readable sector and code:
// the damaged line stays as it was, the code is kept and one box names the
// file and the line. Unreadable: the file is never written and one box names
// the file and the key.
void MainWindowTest::damagedSettingsKeepCampusCode_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("code");       // empty: cards are refused
    QTest::addColumn<QString>("named");      // what the box names besides the file
    QTest::addColumn<QByteArray>("kept");    // bytes the file still holds

    // The last line stops partway through a character, and nothing follows it.
    const QByteArray cut("[系统设置]\n存取扇区=0\n卡片密码=31415926\n窗口\xe9\xab");
    const QByteArray foreign("; caf\xe9\n[系统设置]\n存取扇区=0\n卡片密码=31415926\n");
    // UTF-16LE with a byte order mark and one stray 0x7f byte inside the comment line.
    const QByteArray stray = utf16le("[系统设置]\r\n; 备注", true) + QByteArray(1, '\x7f') +
                             utf16le("\r\n存取扇区=0\r\n卡片密码=31415926\r\n");
    // The line numbers move as the window size is added before the cut line.
    QTest::newRow("cut inside a character") << cut << "31415926" << "行无法识别" << QByteArray("\n窗口\xe9\xab");
    QTest::newRow("one non-utf-8 byte") << foreign << "31415926" << "第1行无法识别" << QByteArray("; caf\xe9\n");
    QTest::newRow("utf-16le stray byte") << stray << "31415926" << "第2行无法识别"
                                         << utf16le("; 备注") + QByteArray(1, '\x7f') + utf16le("\r\n");

    // Here the unreadable byte is in the campus code line itself. The code cannot be trusted, so
    // the file must stay exactly as it was.
    const QByteArray codeUnreadable("[系统设置]\n存取扇区=0\n卡片密码=31415926 ; caf\xe9\n");
    QTest::newRow("non-utf-8 byte in the code line") << codeUnreadable << "" << "\"卡片密码\"" << codeUnreadable;
    const QByteArray strayInCode = utf16le("[系统设置]\r\n存取扇区=0\r\n卡片密码=3141", true) +
                                   QByteArray(1, '\x7f') + utf16le("5926\r\n");
    QTest::newRow("utf-16le stray byte in the code line") << strayInCode << "" << "\"卡片密码\"" << strayInCode;
    const QByteArray sectorCut("[系统设置]\n卡片密码=31415926\n存取扇\xe5\x8c");
    QTest::newRow("cut inside the sector key") << sectorCut << "" << "\"存取扇区\"" << sectorCut;
    // A readable sector but no campus code line is refused, not treated as a first start.
    const QByteArray noCode("[系统设置]\n存取扇区=3\n");
    QTest::newRow("code missing, sector kept") << noCode << "" << "\"卡片密码\"" << noCode;
}

void MainWindowTest::damagedSettingsKeepCampusCode()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, code);
    QFETCH(QString, named);
    QFETCH(QByteArray, kept);

    FormFixture fx(withSettings(ini));
    // Two rounds: the second start reads whatever the first close left in the file.
    for (int round = 0; round < 2; ++round) {
        fx.start();
        MainForm& f = *fx.form;
        // Each start shows exactly one box, with the caption "信息:". It names the settings file and
        // the line or key.
        QCOMPARE(fx.dialogs->shown.size(), 1);
        const ShownDialog& box = fx.dialogs->shown.first();
        QCOMPARE(box.caption, QStringLiteral("信息:"));
        QVERIFY2(box.text.contains(settingsPath(fx.dir)) && box.text.contains(named), qPrintable(box.text));
        // campusCodeProblem is set exactly when the code cannot be read, which is when the
        // expected code is empty.
        QCOMPARE(f.campusCodeProblem.has_value(), code.isEmpty());
        if (!code.isEmpty())
            QCOMPARE(f.CampusCode, code);
        // The operator picks a sector, then closes the window.
        emit f.SectorCombo->activated(5);
        QCOMPARE(f.accessSector, QStringLiteral("5"));
        // close() returns true, so the close is accepted and the size is written. The form is then
        // destroyed before the next round.
        QVERIFY(f.close());
        fx.form.reset();
    }

    const QByteArray after = fx.dir.readFile(QStringLiteral("tk_config.ini"));
    QVERIFY(after.contains(kept));
    if (code.isEmpty()) {
        // A refused file stays byte for byte the same, even after a sector pick and two closes.
        QCOMPARE(after, ini);
    } else {
        QCOMPARE(iniValue(fx.dir, kKeyCampusCode), code);
        // The readable case keeps the code, stores the picked sector 5 and adds a window width.
        QCOMPARE(iniValue(fx.dir, kKeyAccessSector), QStringLiteral("5"));
        QVERIFY(iniValue(fx.dir, kKeyWindowWidth).toInt() > 0);
    }
}

// With the campus code unreadable, ride and function cards are refused before
// anything reaches the reader; reading a card still works.
void MainWindowTest::damagedSettingsRefuseCards()
{
    FormFixture fx(withSettings("[系统设置]\n存取扇区=0\n卡片密码=31415926 ; caf\xe9\n"));
    fx.start();
    // The reader must be connected, so an empty frame log means the refusal happened before
    // anything was sent.
    QVERIFY(fx.waitConnected());
    MainForm& f = *fx.form;
    QVERIFY(f.campusCodeProblem);
    // The box from start-up and the frames from connecting are cleared, so only what the clicks
    // cause is counted.
    fx.dialogs->clear();
    fx.sim.clearLog();

    // A well-formed 8-digit elevator code, so the ride card can only be refused for the campus
    // code.
    f.ElevatorCodeEdit->setText(QStringLiteral("00000001"));
    fx.click("WriteCardButton");
    f.MainTabs->setCurrentIndex(1);
    // Every function card type is tried once, the ordinary ride card included.
    for (int item = 0; item < f.FunctionCardCombo->count(); ++item) {
        f.FunctionCardCombo->setCurrentIndex(item);
        fx.click("MakeFunctionCardButton");
    }
    QTest::qWait(100);
    QVERIFY(fx.sim.receivedFrames().isEmpty());
    // One box for the ride card plus one per function card item. Each box repeats the stored
    // problem text.
    QCOMPARE(fx.dialogs->shown.size(), 1 + f.FunctionCardCombo->count());
    for (const ShownDialog& box : fx.dialogs->shown) {
        QCOMPARE(box.caption, QStringLiteral("信息:"));
        QCOMPARE(box.text, *f.campusCodeProblem);
    }
    QVERIFY(fx.dialogs->shown.first().text.contains(settingsPath(fx.dir)));
    QVERIFY(fx.dialogs->shown.first().text.contains(QStringLiteral("\"卡片密码\"")));

    fx.dialogs->clear();
    fx.click("ReadCardButton");
    QTRY_VERIFY(!fx.dialogs->shown.isEmpty());
    // Reading is not refused: frames reach the reader, and the answer reports a blank card.
    QVERIFY(!fx.sim.receivedFrames().isEmpty());
    QCOMPARE(fx.dialogs->shown.first().text, QStringLiteral("此为空白卡片!"));
}

// Settings files in more than one encoding, or in UTF-16 without a mark, over
// two starts and closes: the campus code is kept, or the file is refused with
// a box and left as it is; never is it taken for a first start.
void MainWindowTest::mixedEncodingSettingsOverTwoStarts_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("refused");

    const char* keys = "[系统设置]\r\n存取扇区=0\r\n卡片密码=31415926\r\n";
    // Three comment lines in GB18030 before UTF-8 keys and three after, so one file mixes two
    // encodings.
    QTest::newRow("utf-8 with six gbk comment lines")
        << gbk("; 电梯发卡程序设置\n; 请勿随意修改\n; 园区码见下\n") + QByteArray("[系统设置]\n存取扇区=0\n卡片密码=31415926\n")
               + gbk("; 窗口大小\n; 由程序写入\n; 完\n")
        << false;
    QTest::newRow("utf-16le without a mark") << utf16le(keys) << false;
    QStringEncoder be(QStringConverter::Utf16BE);
    // The same keys in big-endian UTF-16, also without a mark.
    QTest::newRow("utf-16be without a mark") << QByteArray(be.encode(QString::fromUtf8(keys))) << false;
    // UTF-16 without a mark and without any key is refused. The digits in a comment do not count
    // as a code.
    QTest::newRow("utf-16le without a mark or a key") << utf16le("; 备注\r\n; 31415926\r\n") << true;
    // A file of 96 zero bytes is refused with a box instead of being taken for a first start and
    // overwritten.
    QTest::newRow("zeroed by a crash") << QByteArray(96, '\0') << true;
}

void MainWindowTest::mixedEncodingSettingsOverTwoStarts()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, refused);
    FormFixture fx(withSettings(ini));
    for (int round = 0; round < 2; ++round) {
        fx.start();
        MainForm& f = *fx.form;
        QCOMPARE(f.campusCodeProblem.has_value(), refused);
        if (refused) {
            QCOMPARE(fx.dialogs->shown.size(), 1);
            QVERIFY(fx.dialogs->shown.first().text.contains(settingsPath(fx.dir)));
        } else {
            // An accepted file shows no dialog at all in either round.
            QCOMPARE(fx.dialogs->log(), QStringList());
            QCOMPARE(f.CampusCode, QStringLiteral("31415926"));
            QCOMPARE(f.accessSector, QStringLiteral("0"));
        }
        QVERIFY(f.close());
        fx.form.reset();
    }
    const QByteArray after = fx.dir.readFile(QStringLiteral("tk_config.ini"));
    if (refused) {
        // A refused file stays byte for byte unchanged over both rounds.
        QCOMPARE(after, ini);
    } else {
        QVERIFY(after.startsWith(ini));   // the window size added, nothing else touched
        QCOMPARE(iniValue(fx.dir, kKeyCampusCode), QStringLiteral("31415926"));
        QVERIFY(iniValue(fx.dir, kKeyWindowWidth).toInt() > 0);
    }
}

// A campus code typed into the file by hand that is not all digits: said at
// every start, and still the code cards are made with.
void MainWindowTest::campusCodeNotAllDigitsIsNoticed()
{
    const QByteArray ini("[系统设置]\n存取扇区=0\n卡片密码=1234abcd\n");
    FormFixture fx(withSettings(ini));
    fx.start();
    // The code is used exactly as written, letters included, and campusCodeProblem stays unset.
    QCOMPARE(fx.form->CampusCode, QStringLiteral("1234abcd"));
    QVERIFY(!fx.form->campusCodeProblem);
    QCOMPARE(fx.dialogs->shown.size(), 1);
    const ShownDialog& box = fx.dialogs->shown.first();
    // The notice is a warning box naming the value and the file.
    QCOMPARE(box.icon, Dialogs::Icon::Warning);
    QVERIFY2(box.text.contains(QStringLiteral("1234abcd")) && box.text.contains(settingsPath(fx.dir)),
             qPrintable(box.text));
    // The notice does not rewrite the file.
    QCOMPARE(fx.dir.readFile(QStringLiteral("tk_config.ini")), ini);
}

// A start removes what an interrupted write of ours left, and nothing else;
// beside a file whose campus code cannot be read it removes nothing.
void MainWindowTest::startRemovesStaleTemporaryFiles()
{
    // The first file has a readable campus code; the second lacks the code and is refused.
    for (const QByteArray& ini : {QByteArray("[系统设置]\n存取扇区=0\n卡片密码=12345678\n"),
                                  QByteArray("[系统设置]\n存取扇区=0\n")}) {
        FormFixture fx(withSettings(ini));
        // A leftover named after the settings file with an extra suffix, holding a half-written
        // file.
        QVERIFY(fx.dir.writeFile(QStringLiteral("tk_config.ini.HRvwMV"), "[系统设置]\n卡片密码=1"));
        // A ".backup" file is not ours and must survive either start unchanged.
        QVERIFY(fx.dir.writeFile(QStringLiteral("tk_config.ini.backup"), ini));
        fx.start();
        const bool refused = fx.form->campusCodeProblem.has_value();
        QCOMPARE(refused, !ini.contains("卡片密码"));
        // The leftover is removed exactly when the settings are readable. Beside a refused file,
        // it stays.
        QCOMPARE(QFileInfo::exists(fx.dir.file(QStringLiteral("tk_config.ini.HRvwMV"))), refused);
        QCOMPARE(fx.dir.readFile(QStringLiteral("tk_config.ini.backup")), ini);
    }
}

void MainWindowTest::windowSizeRoundTrips_data()
{
    QTest::addColumn<QByteArray>("stored");   // size lines of the file
    QTest::addColumn<QSize>("opened");
    QTest::newRow("stored size") << QByteArray("窗口宽度=950\n窗口高度=600\n") << QSize(950, 600);
    // Width -1 keeps the width the form was created with, 999, while the height 610 is used.
    QTest::newRow("width -1 keeps the created width") << QByteArray("窗口宽度=-1\n窗口高度=610\n")
                                                      << QSize(999, 610);
    // Leading blanks and a plus sign are skipped and parsing stops at the first non-digit: "
    // +940px" gives 940 and "\t620.5" gives 620.
    QTest::newRow("blanks, sign and trailing text") << QByteArray("窗口宽度= +940px\n窗口高度=\t620.5\n")
                                                    << QSize(940, 620);
    // A missing height falls back to the first-start height, 588.
    QTest::newRow("height missing") << QByteArray("窗口宽度=900\n") << QSize(900, 588);
    QTest::newRow("below the minimum") << QByteArray("窗口宽度=700\n窗口高度=400\n") << QSize(887, 588);
    // Zero and unreadable values fall back to 887 x 588, the same as values below the minimum.
    QTest::newRow("zero") << QByteArray("窗口宽度=0\n窗口高度=abc\n") << QSize(887, 588);
}

// A window opens at the stored size, is resized, and opens at the new size
// in the next lifetime.
void MainWindowTest::windowSizeRoundTrips()
{
    QFETCH(QByteArray, stored);
    QFETCH(QSize, opened);

    FormFixture fx(withSettings("[系统设置]\n存取扇区=0\n卡片密码=12345678\n" + stored));
    fx.start();
    // Before showing, the window has no frame, so its frame size equals the client size.
    QCOMPARE(fx.form->frameGeometry().size(), opened);
    QCOMPARE(fx.form->windowWidth, opened.width());
    QCOMPARE(fx.form->windowHeight, opened.height());
    fx.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
    resizeOuter(fx.form.get(), 1010, 640);
    // QTRY_ because windowWidth follows the resize only once the shown window processes it.
    QTRY_COMPARE(fx.form->windowWidth, 1010);
    // Destroying the form stores the outer size, 1010 x 640, including the frame.
    fx.form.reset();

    QCOMPARE(iniValue(fx.dir, kKeyWindowWidth), QStringLiteral("1010"));
    QCOMPARE(iniValue(fx.dir, kKeyWindowHeight), QStringLiteral("640"));
    fx.start();
    QCOMPARE(fx.form->frameGeometry().size(), QSize(1010, 640));
    fx.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
    // After showing, the outer size is still 1010 x 640, so the restore accounts for the frame the
    // platform adds.
    QCOMPARE(fx.form->frameGeometry().size(), QSize(1010, 640));
}

// Closing writes the size; destroying the closed window writes nothing more.
void MainWindowTest::closingSavesSizeOnce()
{
    FormFixture fx;
    fx.start();
    fx.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
    resizeOuter(fx.form.get(), 930, 600);
    // Waits for the height to follow the resize before closing.
    QTRY_COMPARE(fx.form->windowHeight, 600);
    QVERIFY(fx.form->close());
    QCOMPARE(iniValue(fx.dir, kKeyWindowWidth), QStringLiteral("930"));
    QCOMPARE(iniValue(fx.dir, kKeyWindowHeight), QStringLiteral("600"));

    // A value written after the close must survive destruction, which proves that destroying a
    // closed window stores nothing.
    AppSettings(fx.dir.path()).write(kKeyWindowWidth, QStringLiteral("777"));
    fx.form.reset();
    QCOMPARE(iniValue(fx.dir, kKeyWindowWidth), QStringLiteral("777"));
}

void MainWindowTest::errorGuardReportsAndFails()
{
    ScriptedDialogs dialogs;
    // runGuarded returns 0 when the call finishes normally, and shows nothing.
    QCOMPARE(runGuarded(dialogs, [] {}), 0);
    QVERIFY(dialogs.shown.isEmpty());

    // Any exception makes runGuarded return -1. AppError contributes its code and description to
    // the text; other exceptions get one generic text.
    QCOMPARE(runGuarded(dialogs, [] { throw AppError(42, QStringLiteral("数据库损坏")); }), -1);
    QCOMPARE(runGuarded(dialogs, [] { throw std::runtime_error("x"); }), -1);
    QCOMPARE(runGuarded(dialogs, [] { throw 7; }), -1);
    // Each entry of the log is the caption and the text joined by '|'.
    QCOMPARE(dialogs.log(),
             QStringList({"运行时异常|俘获到异常,代码值为: 42, 描述为: 数据库损坏",
                          "运行时异常|程序在运行时抛出了未被管理的异常",
                          "运行时异常|程序在运行时抛出了未被管理的异常"}));
    for (const ShownDialog& d : dialogs.shown) {
        QCOMPARE(d.icon, Dialogs::Icon::Error);
        QCOMPARE(d.buttons, Dialogs::Buttons::Ok);
    }
}

// List, reader attempt, settings, timer, CSV question, size restore: the CSV
// question finds the first five done and the last not yet, and the window
// appears only after all of them. The list is read on the register's thread:
// its rows come once the window's events run, after the question.
void MainWindowTest::startUpRunsInOrderBeforeShowing()
{
    FormFixture::Options o;
    o.settings.clear();   // first start: the settings load writes the file
    FormFixture fx(o);
    // A register row exists before the form is created, so the list has a row to load.
    QVERIFY(fx.addElevator(1, QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("A"),
                           QStringLiteral("00000001"), QStringLiteral("1,2,3")));
    // An empty CSV with this name in the folder brings up the "导入提示" question during start-up.
    QVERIFY(fx.dir.writeFile(QStringLiteral("导入.csv"), QByteArray()));

    auto dialogs = std::make_unique<SnapshotDialogs>(&fx.dir);
    SnapshotDialogs* seen = dialogs.get();
    // The question is answered No.
    seen->yesNoAnswers = {Dialogs::Answer::No};
    MainFormOptions mo;
    mo.dialogs = std::move(dialogs);
    const QString port = fx.sim.portPath();
    mo.portLister = [port]() { return QStringList{port}; };
    // The whole start-up runs inside the constructor, including the question. The checks below
    // read what the question saw.
    auto form = std::make_unique<MainForm>(fx.dir.path(), std::move(mo));

    QCOMPARE(seen->shown.size(), 1);
    QCOMPARE(seen->shown[0].caption, QStringLiteral("导入提示"));
    // At the question, the register is still busy on its own thread, so the list has no rows yet.
    QCOMPARE(seen->rowsAtQuestion, 0);
    QVERIFY(form->isRegisterBusy());
    QCOMPARE(seen->portAtQuestion, port);
    QVERIFY(seen->settingsAtQuestion.contains("存取扇区=0"));
    QVERIFY(seen->settingsAtQuestion.contains("卡片密码="));
    QCOMPARE(seen->timerAtQuestion, 2000);
    // windowWidth is still 0 at the question, since the size restore comes after it. After
    // construction it is 887.
    QCOMPARE(seen->widthAtQuestion, 0);         // the size restore comes last
    QVERIFY(!seen->visibleAtQuestion);
    QCOMPARE(form->windowWidth, 887);
    QVERIFY(!form->isVisible());
    // The row arrives only after the register finishes and the form's events run.
    QVERIFY(waitForRegister(*form));
    QCOMPARE(viewRowCount(form->ElevatorList), 1);
    // The verify command went out without waiting for its answer.
    QTRY_VERIFY(!fx.sim.receivedFrames().isEmpty());
}

void MainWindowTest::f5ReloadsOnlyInTheList()
{
    FormFixture fx;
    fx.start();
    MainForm& f = *fx.form;
    QCOMPARE(viewRowCount(f.ElevatorList), 0);
    QVERIFY(fx.addElevator(1, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("A"),
                           QStringLiteral("00000001"), QStringLiteral("1,2")));

    // F5 in another control does not reload, and F4 in the list does not either. The register
    // stays idle and the new row is not shown.
    QTest::keyClick(f.ElevatorNameEdit, Qt::Key_F5);
    QTest::keyClick(f.ElevatorList, Qt::Key_F4);
    QVERIFY(!f.isRegisterBusy());
    QCOMPARE(viewRowCount(f.ElevatorList), 0);
    // F5 in the list reloads it, and so does Shift+F5.
    QTest::keyClick(f.ElevatorList, Qt::Key_F5);
    QVERIFY(fx.waitIdle());
    QCOMPARE(viewRowCount(f.ElevatorList), 1);

    QVERIFY(fx.addElevator(2, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("B"),
                           QStringLiteral("00000010"), QStringLiteral("1,2")));
    QTest::keyClick(f.ElevatorList, Qt::Key_F5, Qt::ShiftModifier);
    QVERIFY(fx.waitIdle());
    QCOMPARE(viewRowCount(f.ElevatorList), 2);
    // The reload selects the first row, and that shows it in the editor.
    QCOMPARE(f.ElevatorNameEdit->text(), QStringLiteral("A"));
}

// While an operation holds the reader, the card buttons are disabled and a
// click does nothing; the ride-card check refuses a bad elevator code before
// anything is sent.
void MainWindowTest::cardButtonsWaitForTheReader()
{
    FormFixture fx;
    fx.start();
    QVERIFY(fx.waitConnected());
    MainForm& f = *fx.form;
    f.MainTabs->setCurrentIndex(1);
    fx.sim.clearLog();
    const char* const cardButtons[] = {"ClearCardButton", "MakeFunctionCardButton", "WriteCardButton",
                                       "ReadCardButton"};
    bool done = false;
    // The session pauses 300 ms on the reader's thread. done is set once the operation finishes.
    QVERIFY(f.reader().run([](ReaderSession& r) { r.pause(300); }, [&done] { done = true; }));
    for (const char* name : cardButtons) {
        QPushButton* button = fx.control<QPushButton>(name);
        QVERIFY(!button->isEnabled());
        // Each button is disabled while the reader is busy, so the clicks do nothing.
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The busy cursor shows for as long as the reader is held.
    QCOMPARE(f.cursor().shape(), Qt::BusyCursor);
    QTRY_VERIFY(done);
    QVERIFY(fx.dialogs->shown.isEmpty());
    QVERIFY(fx.sim.receivedFrames().isEmpty());
    QVERIFY(!f.reader().isBusy());
    for (const char* name : cardButtons)
        QVERIFY(fx.control<QPushButton>(name)->isEnabled());
    // When the operation finishes, every button is enabled again and the cursor returns to an
    // arrow.
    QCOMPARE(f.cursor().shape(), Qt::ArrowCursor);

    // "12" is too short for an elevator code. The ride card is refused with one box and no frame
    // is sent.
    f.ElevatorCodeEdit->setText(QStringLiteral("12"));
    fx.click("WriteCardButton");
    QCOMPARE(fx.dialogs->shown.size(), 1);
    QTest::qWait(50);
    QVERIFY(fx.sim.receivedFrames().isEmpty());
}

// The filter above the list and the two register buttons on the system page
// overlap no other control of the window or of their page.
void MainWindowTest::registerToolsCoverNothing()
{
    FormFixture fx;
    fx.start();
    MainForm& f = *fx.form;
    f.MainTabs->setCurrentIndex(1);
    // The page of a widget comes from its "morvantaPage" property; a widget without it counts as
    // -1.
    auto page = [](const QWidget* w) {
        const QVariant p = w->property("morvantaPage");
        return p.isValid() ? p.toInt() : -1;
    };
    for (QWidget* tool : {static_cast<QWidget*>(f.ElevatorFilterEdit),
                          static_cast<QWidget*>(f.ExportRegisterButton),
                          static_cast<QWidget*>(f.ImportRegisterButton)}) {
        QVERIFY(tool->isVisibleTo(&f));
        // Only direct siblings are compared, since geometry() is relative to the shared parent.
        for (QWidget* other : tool->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            // Unnamed widgets, widgets on another page and the tab widget's stacked widget are
            // skipped. The stacked widget holds every page and would overlap any page control.
            if (other == tool || other->objectName().isEmpty() || page(other) != page(tool)
                || other->inherits("QStackedWidget"))
                continue;
            QVERIFY2(!other->geometry().intersects(tool->geometry()),
                     qPrintable(tool->objectName() + QStringLiteral(" covers ") + other->objectName()));
        }
        // The tool's bottom-right pixel must lie inside the form, so no part is cut off.
        QVERIFY(f.rect().contains(tool->mapTo(&f, QPoint(tool->width() - 1, tool->height() - 1))));
    }
}

// Typing into the filter through the window narrows the list to the rows
// holding the text; clearing it brings every row back.
void MainWindowTest::typingIntoTheFilter()
{
    FormFixture fx;
    // Four elevators, two of which have names containing "东".
    for (const auto& [by, name] : {std::pair{1, "东梯"}, {2, "西梯"}, {3, "东区货梯"}, {4, "北梯"}})
        QVERIFY(fx.addElevator(by, QStringLiteral("1号楼"), QStringLiteral("1单元"), QString::fromUtf8(name),
                               QStringLiteral("10000000"), QStringLiteral("1,2")));
    fx.start();
    MainForm& f = *fx.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.ElevatorFilterEdit->setFocus();
    typeText(f.ElevatorFilterEdit, QStringLiteral("东"));
    // Column 3 holds the names; typing "东" leaves only the two rows containing it, in their
    // original order.
    QCOMPARE(viewColumnTexts(f.ElevatorList, 3), (QStringList{"东梯", "东区货梯"}));
    // The first row left after filtering is selected and shown in the editor.
    QCOMPARE(f.ElevatorNameEdit->text(), QStringLiteral("东梯"));
    // Select-all and backspace empty the filter, and every row returns in its original order.
    QTest::keyClick(f.ElevatorFilterEdit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(f.ElevatorFilterEdit, Qt::Key_Backspace);
    QCOMPARE(f.ElevatorFilterEdit->text(), QString());
    QCOMPARE(viewColumnTexts(f.ElevatorList, 3), (QStringList{"东梯", "西梯", "东区货梯", "北梯"}));
    QVERIFY(fx.dialogs->shown.isEmpty());
}

// QTEST_MAIN creates the application object and runs every private slot in declaration order.
QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
