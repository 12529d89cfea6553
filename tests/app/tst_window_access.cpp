// The window as an operator meets it: room for every control at every size,
// Tab in screen order, a name for every control, the standard buttons in the
// window's language, stored values shown whole, floors read as typed, the
// guide and the version.
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QWindow>

#include "app/dialogs.h"
#include "app/qt_translations.h"
#include "app/window_layout.h"
#include "tests/registry/registry_test_util.h"
#include "tests/support/form_fixture.h"

namespace {

FormFixture::Options noReader(const QByteArray& extraSettings = QByteArray())
{
    FormFixture::Options o;
    o.withReader = false;
    o.settings += extraSettings;
    return o;
}

bool isQtInternal(const QWidget* w)
{
    return w->objectName().startsWith(QLatin1String("qt_"));
}

// The controls of the window, each once: the form's own widgets and the
// widgets placed on the tab control (its tab bar and page stack excepted).
QList<QWidget*> formControls(MainForm& f)
{
    QList<QWidget*> controls;
    for (QObject* child : f.children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && !w->isWindow() && !isQtInternal(w))
            controls << w;
    }
    return controls;
}

QList<QWidget*> pageControls(MainForm& f)
{
    QList<QWidget*> controls;
    for (QObject* child : f.MainTabs->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && !isQtInternal(w))
            controls << w;
    }
    return controls;
}

QList<QWidget*> showing(const QList<QWidget*>& controls)
{
    QList<QWidget*> out;
    for (QWidget* w : controls)
        if (w->isVisibleTo(w->window()))
            out << w;
    return out;
}

// The window control a focused widget belongs to (a date edit's inner line
// edit, the tab control's tab bar).
QString controlOf(QWidget* w, MainForm& f)
{
    const QList<QWidget*> controls = formControls(f) + pageControls(f);
    for (; w; w = w->parentWidget())
        if (controls.contains(w))
            return w->objectName();
    return QString();
}

QString accessibleName(QWidget* w)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

QString withoutMnemonic(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
}

// Runs `inspect` on the first modal box once it is up.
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

} // namespace

class WindowAccessTest : public QObject {
    Q_OBJECT
private slots:
    void noControlCoversAnother();
    void minimumSizeHints();
    void tabFollowsTheScreen_data();
    void tabFollowsTheScreen();
    void enterInTheEditorIsHarmless();
    void everyControlHasAName();
    void standardButtonsInTheWindowLanguage_data();
    void standardButtonsInTheWindowLanguage();
    void storedValuesShowWhole();
    void floorsAreReadAsTyped();
    void guideThatCannotOpenNamesItsPath();
};

// Checks that each control lies inside `room`, off `barred`, and clear of the others.
void checkNoneCovers(const QList<QWidget*>& controls, const QRect& room, const QRect& barred,
                     const QString& where)
{
    for (int i = 0; i < controls.size(); ++i) {
        const QRect a = controls[i]->geometry();
        const QString name = controls[i]->objectName();
        QVERIFY2(room.contains(a), qPrintable(where + ": " + name + " leaves its room"));
        QVERIFY2(!a.intersects(barred), qPrintable(where + ": " + name + " on the tab bar"));
        for (int j = i + 1; j < controls.size(); ++j)
            QVERIFY2(!a.intersects(controls[j]->geometry()),
                     qPrintable(where + ": " + name + " overlaps " + controls[j]->objectName()));
    }
}

// At the minimum and larger, on every page: each showing control lies inside
// the window, and no two overlap. Page controls lie on the tab control, under
// its tab bar. Walks every control, so later ones are checked too. The window
// is laid out without a frame first (as where no window manager draws one),
// then shown with the frame the platform gives it.
void WindowAccessTest::noControlCoversAnother()
{
    FormFixture fx(noReader());
    fx.start();
    MainForm& f = *fx.form;
    QCOMPARE(f.size(), QSize(887, 588));

    const QSize sizes[] = {{887, 588}, {888, 589}, {1280, 800}, {887, 1400}, {2200, 588}, {2400, 1500}};
    for (const bool shown : {false, true}) {
        if (shown) {
            f.show();
            QVERIFY(QTest::qWaitForWindowExposed(&f));
        }
        for (const QSize& size : sizes) {
            f.resize(size);
            QTRY_COMPARE(f.size(), size);
            if (!shown)
                f.onFormSized();   // a hidden window has its resize event only when shown
            for (int page = 0; page < f.MainTabs->count(); ++page) {
                f.MainTabs->setCurrentIndex(page);
                const QString where = QStringLiteral("%1x%2 page %3%4")
                                          .arg(size.width()).arg(size.height()).arg(page)
                                          .arg(shown ? " shown" : "");
                const QList<QWidget*> onForm = showing(formControls(f));
                const QList<QWidget*> onPage = showing(pageControls(f));
                QVERIFY(onForm.contains(f.ReaderStatusLabel) && onForm.contains(f.MainTabs));
                QVERIFY(!onPage.isEmpty());
                checkNoneCovers(onForm, f.rect(), QRect(), where);
                if (QTest::currentTestFailed())
                    return;
                checkNoneCovers(onPage, f.MainTabs->rect(), f.MainTabs->tabBar()->geometry(), where);
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }
}

// The minimum reaches the window system's size hints, and the program itself
// keeps to it.
void WindowAccessTest::minimumSizeHints()
{
    FormFixture fx(noReader());
    fx.start();
    MainForm& f = *fx.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QCOMPARE(f.windowHandle()->minimumSize(), QSize(887, 588));
    f.resize(600, 400);
    QCOMPARE(f.size(), QSize(887, 588));
}

void WindowAccessTest::tabFollowsTheScreen_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("pageOrder");
    QTest::newRow("电梯信息") << 0
        << QStringList{"SequenceEdit", "BuildingEdit", "UnitEdit", "ElevatorNameEdit",
                       "ElevatorCodeEdit", "FloorsEdit", "AddElevatorButton",
                       "ModifyElevatorButton", "DeleteElevatorButton"};
    QTest::newRow("系统功能") << 1
        << QStringList{"SectorCombo", "RideInfoSlotCombo", "FunctionCardCombo", "MakeFunctionCardButton"};
    QTest::newRow("帮助关于") << 2 << QStringList{"UsageLink"};
}

// Tab from the first card button round to it again: the top row from left to
// right, the floor list, the elevator list (which Tab leaves, however many
// rows it has), the tab control, then the current page in reading order.
void WindowAccessTest::tabFollowsTheScreen()
{
    QFETCH(int, page);
    QFETCH(QStringList, pageOrder);
    FormFixture fx(noReader());
    QVERIFY(fx.addElevator(1, "1", "1", "A", "00000001", "1,2"));
    QVERIFY(fx.addElevator(2, "1", "1", "B", "00000010", "1,2"));
    fx.start();
    MainForm& f = *fx.form;
    f.MainTabs->setCurrentIndex(page);
    f.show();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.WriteCardButton->setFocus();

    QStringList visited;
    for (int presses = 0; presses < 120; ++presses) {
        const QString name = controlOf(QApplication::focusWidget(), f);
        if (visited.isEmpty() || visited.last() != name) {
            if (name == visited.value(0))
                break;
            visited << name;
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(f.ElevatorList->currentIndex().row(), 0);   // Tab did not walk the rows

    const QStringList expected = QStringList{"WriteCardButton", "ReadCardButton", "ClearCardButton",
                                             "RideCountCheck", "RideCountEdit", "RideExpiryCheck",
                                             "RideExpiryDate", "FloorPortList", "ElevatorList",
                                             "MainTabs"} + pageOrder;
    QStringList known;
    for (const QString& name : visited)
        if (expected.contains(name))
            known << name;
    QCOMPARE(known, expected);

    // Every control that takes Tab is reached once, and the top row goes by position.
    QStringList reachable;
    for (QWidget* w : showing(formControls(f) + pageControls(f)))
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled())
            reachable << w->objectName();
    QCOMPARE(QSet<QString>(visited.begin(), visited.end()), QSet<QString>(reachable.begin(), reachable.end()));
    QCOMPARE(visited.size(), reachable.size());
    int lastX = -1;
    for (const QString& name : visited) {
        QWidget* w = f.findChild<QWidget*>(name);
        if (w->parentWidget() != &f || w->y() >= f.FloorPortList->y())
            break;
        QVERIFY2(w->x() > lastX, qPrintable(name));
        lastX = w->x();
    }
}

// Enter in the one-line boxes of the editor changes nothing and asks nothing.
void WindowAccessTest::enterInTheEditorIsHarmless()
{
    FormFixture fx(noReader());
    QVERIFY(fx.addElevator(3, "1号楼", "2单元", "东梯", "10000000", "1,2"));
    fx.start();
    MainForm& f = *fx.form;
    f.show();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    const QString db = fx.dir.file(QStringLiteral("kavrolin.db"));
    const QStringList before = dumpRegister(db);
    for (QLineEdit* edit : {f.SequenceEdit, f.BuildingEdit, f.UnitEdit, f.ElevatorNameEdit,
                            f.ElevatorCodeEdit}) {
        edit->setFocus();
        const QString text = edit->text();
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(edit->text(), text);
        QCOMPARE(QApplication::focusWidget(), edit);
    }
    QVERIFY(fx.dialogs->shown.isEmpty());
    QCOMPARE(dumpRegister(db), before);
    QCOMPARE(f.ElevatorList->model()->rowCount(), 1);
}

// Every control has a name for a screen reader: its caption, or else its cue
// banner or tooltip. The image buttons and the editor boxes can be told apart.
void WindowAccessTest::everyControlHasAName()
{
    FormFixture fx(noReader());
    fx.start();
    MainForm& f = *fx.form;
    for (QWidget* w : formControls(f) + pageControls(f))
        QVERIFY2(!accessibleName(w).trimmed().isEmpty(), qPrintable(w->objectName()));

    QStringList names;
    for (QWidget* w : {static_cast<QWidget*>(f.WriteCardButton), static_cast<QWidget*>(f.ReadCardButton),
                       static_cast<QWidget*>(f.ClearCardButton)})
        names << accessibleName(w);
    QCOMPARE(names, (QStringList{"写入卡片", "读取卡片", "清除卡片"}));
    names.clear();
    for (QWidget* w : {static_cast<QWidget*>(f.SequenceEdit), static_cast<QWidget*>(f.BuildingEdit),
                       static_cast<QWidget*>(f.UnitEdit), static_cast<QWidget*>(f.ElevatorNameEdit),
                       static_cast<QWidget*>(f.ElevatorCodeEdit), static_cast<QWidget*>(f.FloorsEdit)})
        names << accessibleName(w);
    QCOMPARE(names, (QStringList{"序号", "楼号", "单元", "电梯名称", "电梯码", "有效楼层"}));
    QCOMPARE(accessibleName(f.UsageLink), QStringLiteral("使用方法"));
    QCOMPARE(accessibleName(f.AddElevatorButton), QStringLiteral("增加电梯"));

    // The status label is named by the reader state once it shows one.
    QCOMPARE(accessibleName(f.ReaderStatusLabel), QStringLiteral("点击重新连接发卡设备"));
    f.ReaderStatusLabel->setText(QStringLiteral("验证COM3"));
    QCOMPARE(accessibleName(f.ReaderStatusLabel), QStringLiteral("验证COM3"));

    // The floors tip breaks its lines where the text says so.
    const QString tip = f.FloorsEdit->toolTip();
    QCOMPARE(tip.count(QLatin1Char('\n')), 2);
    QVERIFY(!tip.contains(QLatin1Char('\\')));
}

void WindowAccessTest::standardButtonsInTheWindowLanguage_data()
{
    QTest::addColumn<QLocale>("system");
    QTest::addColumn<QStringList>("texts");   // OK box; Yes/No box; input's OK and Cancel
    const QStringList chinese = {"确定", "是", "否", "确定", "取消"};
    QTest::newRow("C: Chinese") << QLocale(QLocale::C) << chinese;
    QTest::newRow("zh_CN") << QLocale(QLocale::Chinese, QLocale::China) << chinese;
    QTest::newRow("Swahili, which Qt lacks: Chinese") << QLocale(QLocale::Swahili, QLocale::Kenya) << chinese;
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany)
                            << QStringList{"OK", "Ja", "Nein", "OK", "Abbrechen"};
}

// Real Qt boxes through the program's dialogs, read while they are up.
void WindowAccessTest::standardButtonsInTheWindowLanguage()
{
    QFETCH(QLocale, system);
    QFETCH(QStringList, texts);
    QTranslator* translator = installQtTranslations(system);
    QVERIFY(translator);

    QStringList read;
    QtDialogs qtDialogs(nullptr);
    Dialogs& dialogs = qtDialogs;
    whenModalShows([&read](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        read << withoutMnemonic(box->button(QMessageBox::Ok)->text());
        box->button(QMessageBox::Ok)->click();
    });
    QCOMPARE(dialogs.messageBox(QStringLiteral("已完成"), QStringLiteral("信息:")), Dialogs::Answer::Ok);
    whenModalShows([&read](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        read << withoutMnemonic(box->button(QMessageBox::Yes)->text())
             << withoutMnemonic(box->button(QMessageBox::No)->text());
        box->button(QMessageBox::No)->click();
    });
    QCOMPARE(dialogs.messageBox(QStringLiteral("是否导入?"), QStringLiteral("导入提示"),
                                Dialogs::Icon::None, Dialogs::Buttons::YesNo),
             Dialogs::Answer::No);
    whenModalShows([&read](QWidget* modal) {
        for (QPushButton* b : modal->findChildren<QPushButton*>())
            read << withoutMnemonic(b->text());
        static_cast<QDialog*>(modal)->reject();
    });
    QCOMPARE(dialogs.inputText(QStringLiteral("园区码"), QStringLiteral("新的园区码"), QString()),
             std::nullopt);

    QCoreApplication::removeTranslator(translator);
    delete translator;
    QCOMPARE(read.mid(0, 3), texts.mid(0, 3));
    QCOMPARE(QSet<QString>(read.begin() + 3, read.end()), QSet<QString>(texts.begin() + 3, texts.end()));
}

// A stored value longer than the box's typing limit shows whole; Modify stores
// what is shown, and the card check refuses a nine-character code.
void WindowAccessTest::storedValuesShowWhole()
{
    FormFixture fx(noReader());
    QVERIFY(fx.addElevator(-1000000000, "1", "1", "A", "10000000", "1,2"));
    QVERIFY(fx.addElevator(5, "1", "1", "B", "100000001", "1,2"));
    fx.start();
    MainForm& f = *fx.form;
    const QString db = fx.dir.file(QStringLiteral("kavrolin.db"));

    QCOMPARE(f.SequenceEdit->text(), QStringLiteral("-1000000000"));
    // Typing cannot lengthen it; deleting can.
    f.SequenceEdit->end(false);
    QTest::keyClick(f.SequenceEdit, Qt::Key_1);
    QCOMPARE(f.SequenceEdit->text(), QStringLiteral("-1000000000"));
    const QStringList before = dumpRegister(db);
    fx.click("ModifyElevatorButton");
    QVERIFY(fx.dialogs->shown.isEmpty());
    QCOMPARE(dumpRegister(db), before);   // stored as shown: unchanged

    f.ElevatorList->setCurrentIndex(f.ElevatorList->model()->index(1, 0));
    QCOMPARE(f.ElevatorNameEdit->text(), QStringLiteral("B"));
    QCOMPARE(f.ElevatorCodeEdit->text(), QStringLiteral("100000001"));
    fx.click("WriteCardButton");
    QCOMPARE(fx.dialogs->shown.size(), 1);
    QCOMPARE(fx.dialogs->shown[0].text, QStringLiteral("电梯码输入错误!"));
    fx.click("ModifyElevatorButton");
    QCOMPARE(fx.dialogs->log().last(), QStringLiteral("信息:|电梯码输入错误!"));
    QCOMPARE(dumpRegister(db), before);
}

// Only the register's separators are replaced: a no-break space stays inside
// a floor's name, line breaks stay line breaks.
void WindowAccessTest::floorsAreReadAsTyped()
{
    FormFixture fx(noReader());
    fx.start();
    MainForm& f = *fx.form;
    f.FloorsEdit->setPlainText(QStringLiteral("1,2\n3"));
    QCOMPARE(typedText(f.FloorsEdit), QStringLiteral("1,2\n3"));

    f.SequenceEdit->setText(QStringLiteral("1"));
    f.ElevatorCodeEdit->setText(QStringLiteral("00000001"));
    f.FloorsEdit->setPlainText(QStringLiteral("1,6\u00A0A,7 8"));
    fx.click("AddElevatorButton");
    QVERIFY(fx.dialogs->shown.isEmpty());
    QCOMPARE(dumpRegister(fx.dir.file(QStringLiteral("kavrolin.db"))),
             QStringList{QStringLiteral("1|''|''|''|'00000001'|1|'1,6\u00A0A,7,8'")});
    QCOMPARE(typedText(f.FloorsEdit), QStringLiteral("1,6\u00A0A,7,8"));
    QCOMPARE(f.FloorPortList->count(), 4);
}

// The guide missing from where the link points: a box names the path. Page 2
// also shows the version.
void WindowAccessTest::guideThatCannotOpenNamesItsPath()
{
    FormFixture fx(noReader());
    fx.start();
    MainForm& f = *fx.form;
    f.MainTabs->setCurrentIndex(2);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QVERIFY(f.VersionLabel->isVisible());
    QVERIFY(f.VersionLabel->text().contains(QStringLiteral(MORVANTA_VERSION)));

    const QRegularExpressionMatch href =
        QRegularExpression(QStringLiteral("href=\"([^\"]+)\"")).match(f.UsageLink->text());
    QVERIFY(href.hasMatch());
    const QString path = QUrl(href.captured(1)).toLocalFile();
    QVERIFY(!path.isEmpty());
    QVERIFY(!QFile::exists(path));
    QTest::mouseClick(f.UsageLink, Qt::LeftButton, {}, QPoint(8, f.UsageLink->height() / 2));
    QCOMPARE(fx.dialogs->shown.size(), 1);
    QCOMPARE(fx.dialogs->shown[0].caption, QStringLiteral("使用方法"));
    QVERIFY2(fx.dialogs->shown[0].text.contains(QDir::toNativeSeparators(path)),
             qPrintable(fx.dialogs->shown[0].text));
}

QTEST_MAIN(WindowAccessTest)
#include "tst_window_access.moc"
