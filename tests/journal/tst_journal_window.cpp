// The 发卡记录 window through the real main window on the offscreen platform.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTabWidget>
#include <QSignalSpy>
#include <QTest>

#include "app/journal_window.h"
#include "journal/journal.h"
#include "journal/journal_model.h"
#include "tests/journal/journal_files.h"
#include "tests/support/form_fixture.h"

namespace {

// Fixture options with `withReader` turned off, so each test here starts the main window without a
// card reader.
FormFixture::Options noReader()
{
    FormFixture::Options o;
    o.withReader = false;
    return o;
}

// Builds a 乘梯卡 record stamped for `card`, with only the elevator and outcome set by the caller.
JournalRecord record(const QString& card, const QString& elevator, const QString& outcome)
{
    JournalRecord r = JournalRecord::stamped(QStringLiteral("乘梯卡"), card);
    r.elevator = elevator;
    r.outcome = outcome;
    return r;
}

// Three records; the newest is 0A0B0C0D.
void seed(const ProgramDir& dir)
{
    // The records get ids 1, 2 and 3 in this order, so newest-first views list 0A0B0C0D (id 3),
    // then 1A2B0000, then 1A2B3C4D; two share 东梯 and one fails with code 202, which the filter and
    // export tests rely on.
    Journal journal(dir.path());
    QVERIFY(journal.append(record("1A2B3C4D", "1号楼 - 1单元 - 东梯", journalSuccess())).ok());
    QVERIFY(journal.append(record("1A2B0000", "2号楼 - 1单元 - 西梯", journalSuccess())).ok());
    QVERIFY(journal.append(record("0A0B0C0D", "1号楼 - 1单元 - 东梯", "制作卡片失败!错误码:202")).ok());
}

// Opened through its button, its first answer shown.
JournalWindow* openWindow(FormFixture& fx)
{
    // The journal button sits on the second tab; the form is shown only if the button is still not
    // visible, so a click through the fixture can reach it.
    fx.form->MainTabs->setCurrentIndex(1);
    if (!fx.form->JournalButton->isVisible())
        fx.form->show();
    fx.click("JournalButton");
    // Returns null either when no `JournalWindow` was made or when the model is still busy after
    // `qWaitFor`'s timeout, so callers need only `QVERIFY(w)`.
    auto* w = fx.form->findChild<JournalWindow*>();
    if (w && !QTest::qWaitFor([w] { return !w->model().isBusy(); }))
        return nullptr;
    return w;
}

QStringList cardsShown(JournalWindow* w)
{
    // Rows are counted on the window's model but read from column 4 of the table's model, the 卡号
    // column, which is also the fifth field in the CSV header.
    QStringList cards;
    for (int row = 0; row < w->model().rowCount(); ++row)
        cards << w->RecordTable->model()->index(row, 4).data().toString();
    return cards;
}

} // namespace

class JournalWindowTest : public QObject {
    Q_OBJECT
private slots:
    void buttonOpensOneNonModalWindow();
    void filterNarrowsWhileTyping();
    void exportWritesTheShownRecords();
    void exportShowsItsProgressAndCanBeCancelled();
    void unusableJournalIsReportedNotFatal();
};

void JournalWindowTest::buttonOpensOneNonModalWindow()
{
    FormFixture fx(noReader());
    seed(fx.dir);
    fx.start();
    // No window exists before the first click, so the window is created only when the button is
    // first used.
    QVERIFY(!fx.form->findChild<JournalWindow*>());   // made at the first click

    JournalWindow* w = openWindow(fx);
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QVERIFY(w->isWindow());
    QCOMPARE(w->windowTitle(), QStringLiteral("发卡记录"));
    QCOMPARE(w->windowModality(), Qt::NonModal);
    QCOMPARE(w->FilterEdit->toolTip(), QStringLiteral("筛选记录"));
    QCOMPARE(w->ExportButton->text(), QStringLiteral("导出"));
    QCOMPARE(cardsShown(w), (QStringList{"0A0B0C0D", "1A2B0000", "1A2B3C4D"}));
    QCOMPARE(w->CountLabel->text(), QStringLiteral("共 3 条记录"));
    QVERIFY(fx.dialogs->shown.isEmpty());

    // A record made while the window is open shows when the main window says
    // so, added above the others: the record chosen stays chosen.
    w->RecordTable->selectRow(1);
    QVERIFY(fx.form->journal().append(record("44444444", "3号楼", journalSuccess())).ok());
    // The new record appears only after this call and arrives asynchronously, hence the `QTRY_`
    // wait.
    fx.form->refreshJournalWindow();
    QTRY_COMPARE(w->model().rowCount(), 4);
    QCOMPARE(cardsShown(w).first(), QStringLiteral("44444444"));
    QCOMPARE(w->CountLabel->text(), QStringLiteral("共 4 条记录"));
    const QModelIndexList chosen = w->RecordTable->selectionModel()->selectedRows();
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(w->model().record(chosen.first().row()).cardNumber, QStringLiteral("1A2B0000"));

    // A second click raises the same window; closed, it opens again, read afresh.
    fx.click("JournalButton");
    // Still exactly one child window after the second click.
    QCOMPARE(fx.form->findChildren<JournalWindow*>().size(), 1);
    w->close();
    // This record is written while the window is closed, so the five-record count after reopening
    // shows the window read the journal again.
    QVERIFY(fx.form->journal().append(record("55555555", "3号楼", journalSuccess())).ok());
    fx.click("JournalButton");
    QCOMPARE(fx.form->findChildren<JournalWindow*>().size(), 1);
    QVERIFY(w->isVisible());
    QTRY_COMPARE(w->CountLabel->text(), QStringLiteral("共 5 条记录"));
    QCOMPARE(cardsShown(w).first(), QStringLiteral("55555555"));
}

void JournalWindowTest::filterNarrowsWhileTyping()
{
    FormFixture fx(noReader());
    seed(fx.dir);
    fx.start();
    JournalWindow* w = openWindow(fx);
    QVERIFY(w);

    // `keyClicks` types one character at a time, and lower-case "1a2b" still matches the
    // upper-case card numbers.
    QTest::keyClicks(w->FilterEdit, QStringLiteral("1a2b"));
    QTRY_COMPARE(cardsShown(w), (QStringList{"1A2B0000", "1A2B3C4D"}));
    QTRY_COMPARE(w->CountLabel->text(), QStringLiteral("共 2 条记录"));
    // This appends to the text already typed, making the filter "1a2b3c", which leaves only
    // 1A2B3C4D.
    QTest::keyClicks(w->FilterEdit, QStringLiteral("3c"));
    QTRY_COMPARE(cardsShown(w), QStringList{"1A2B3C4D"});
    QTRY_COMPARE(w->CountLabel->text(), QStringLiteral("共 1 条记录"));

    w->FilterEdit->clear();
    w->FilterEdit->insert(QStringLiteral("东梯"));   // as an input method commits it
    QTRY_COMPARE(cardsShown(w), (QStringList{"0A0B0C0D", "1A2B3C4D"}));
    // "202" appears only in the outcome of 0A0B0C0D, so outcomes are searched as well as card
    // numbers and elevators.
    w->FilterEdit->setText(QStringLiteral("202"));
    QTRY_COMPARE(cardsShown(w), QStringList{"0A0B0C0D"});
    w->FilterEdit->clear();
    QTRY_COMPARE(w->model().rowCount(), 3);
    QTRY_COMPARE(w->CountLabel->text(), QStringLiteral("共 3 条记录"));

    // A newer filter supersedes an older one still unanswered: only the newer is shown.
    QSignalSpy resets(&w->model(), &QAbstractItemModel::modelReset);
    w->model().setFilter(QStringLiteral("1A2B"));
    w->model().setFilter(QStringLiteral("0A0B"));
    QTRY_VERIFY(!w->model().isBusy());
    QCOMPARE(resets.size(), 1);
    QCOMPARE(cardsShown(w), QStringList{"0A0B0C0D"});
}

void JournalWindowTest::exportWritesTheShownRecords()
{
    FormFixture fx(noReader());
    seed(fx.dir);
    fx.start();
    JournalWindow* w = openWindow(fx);
    QVERIFY(w);
    const QString target = fx.dir.file(QStringLiteral("导出.csv"));

    // Clicked right after typing: the filter typed is the one exported.
    w->FilterEdit->insert(QStringLiteral("东梯"));
    // The fixture's file dialog answers with the queued entries in order; a `std::nullopt` entry
    // behaves as a cancelled picker.
    fx.dialogs->fileAnswers << target;
    QTest::mouseClick(w->ExportButton, Qt::LeftButton);
    // The export runs asynchronously: right after the click the export button is disabled and the
    // cancel button is shown.
    QVERIFY(w->isExporting() && !w->ExportButton->isEnabled() && w->ExportCancelButton->isVisible());
    // Two dialogs appear in total, first the file picker and then the box reporting the result.
    QTRY_COMPARE(fx.dialogs->shown.size(), 2);
    QVERIFY(!w->isExporting() && w->ExportButton->isEnabled() && !w->ExportProgress->isVisible());
    const ShownDialog picker = fx.dialogs->shown.at(0);
    QCOMPARE(picker.caption, QStringLiteral("导出发卡记录"));
    QCOMPARE(picker.text, QStringLiteral("CSV (*.csv);;Excel (*.xlsx)"));
    QVERIFY2(picker.initialText.startsWith(QStringLiteral("发卡记录-")) &&
                 picker.initialText.endsWith(QStringLiteral(".csv")),
             qPrintable(picker.initialText));
    // The dialog log joins caption and text with "|"; the message names 2 records because the 东梯
    // filter leaves ids 3 and 1.
    QCOMPARE(fx.dialogs->log().at(1),
             QStringLiteral("发卡记录|已导出 2 条记录:") + QDir::toNativeSeparators(target));
    const QList<QByteArray> lines = fx.dir.readFile(QStringLiteral("导出.csv")).split('\n');
    // A CSV of a header plus two CRLF-ended rows, split on '\n', gives four parts, the last one
    // empty.
    QCOMPARE(lines.size(), 4);   // header, two records, then nothing after the last CRLF
    QVERIFY(lines.at(0).startsWith("\xEF\xBB\xBF" "编号,时间,工作站,操作,卡号,"));
    // Rows start with the record id, newest first: id 3 (0A0B0C0D), then id 1 (1A2B3C4D).
    QVERIFY(lines.at(1).startsWith("3,") && lines.at(1).contains("0A0B0C0D"));
    QVERIFY(lines.at(2).startsWith("1,") && lines.at(2).contains("1A2B3C4D"));
    QTRY_COMPARE(w->CountLabel->text(), QStringLiteral("共 2 条记录"));

    // Cancelled: nothing written, no box.
    fx.dialogs->clear();
    fx.dialogs->fileAnswers << std::nullopt;
    QTest::mouseClick(w->ExportButton, Qt::LeftButton);
    QCOMPARE(fx.dialogs->shown.size(), 1);

    // A file that cannot be written: a warning that says why.
    fx.dialogs->clear();
    fx.dialogs->fileAnswers << fx.dir.file(QStringLiteral("no-such-folder/x.csv"));
    QTest::mouseClick(w->ExportButton, Qt::LeftButton);
    QTRY_COMPARE(fx.dialogs->shown.size(), 2);
    QVERIFY(fx.dialogs->shown.at(1).text.startsWith(QStringLiteral("导出失败:")));
    QCOMPARE(fx.dialogs->shown.at(1).icon, Dialogs::Icon::Warning);
}

void JournalWindowTest::exportShowsItsProgressAndCanBeCancelled()
{
    FormFixture fx(noReader());
    std::vector<JournalRecord> many;
    for (int i = 0; i < 60000; ++i)
        many.push_back(record(QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper(), "1号楼", journalSuccess()));
    QVERIFY(writeOlderJournal(fx.dir.file(QStringLiteral("journal.db")), many));
    fx.start();
    JournalWindow* w = openWindow(fx);
    QVERIFY(w);
    QCOMPARE(w->CountLabel->text(), QStringLiteral("共 60000 条记录"));

    fx.dialogs->fileAnswers << fx.dir.file(QStringLiteral("all.csv"));
    QTest::mouseClick(w->ExportButton, Qt::LeftButton);
    // The test waits until some rows have been written, so the cancel below hits an export that is
    // under way.
    QTRY_VERIFY(w->ExportProgress->value() > 0);
    QVERIFY(w->ExportProgress->isVisible());
    QCOMPARE(w->ExportProgress->maximum(), 60000);
    // The bar's text restates its current value, for example "已导出 1200 条" when the value is 1200.
    QCOMPARE(w->ExportProgress->format(), QStringLiteral("已导出 %1 条").arg(w->ExportProgress->value()));
    QTest::mouseClick(w->ExportCancelButton, Qt::LeftButton);
    QTRY_VERIFY(!w->isExporting());
    QCOMPARE(fx.dialogs->shown.size(), 1);   // the picker; a cancel asked for needs no box
    // The "all.csv*" pattern also matches any file that starts with that name, so no partial
    // output may remain after the cancel.
    QCOMPARE(QDir(fx.dir.path()).entryList({QStringLiteral("all.csv*")}), QStringList());
    QVERIFY(w->ExportButton->isEnabled() && !w->ExportCancelButton->isVisible());
}

void JournalWindowTest::unusableJournalIsReportedNotFatal()
{
    FormFixture fx(noReader());
    // A directory named journal.db keeps the journal from being opened, yet the window still opens
    // and stays empty.
    QVERIFY(QDir(fx.dir.path()).mkdir(QStringLiteral("journal.db")));
    fx.start();
    JournalWindow* w = openWindow(fx);
    QVERIFY(w);
    QCOMPARE(w->model().rowCount(), 0);
    // The count label reports the read error and names the file instead of showing a count.
    QVERIFY2(w->CountLabel->text().startsWith(QStringLiteral("发卡记录无法读取:")) &&
                 w->CountLabel->text().contains(QStringLiteral("journal.db")),
             qPrintable(w->CountLabel->text()));
    fx.dialogs->fileAnswers << fx.dir.file(QStringLiteral("out.csv"));
    QTest::mouseClick(w->ExportButton, Qt::LeftButton);
    // The export attempt ends in a second box that names journal.db, and no output file is
    // created.
    QTRY_COMPARE(fx.dialogs->shown.size(), 2);
    QVERIFY(fx.dialogs->shown.at(1).text.contains(QStringLiteral("journal.db")));
    QVERIFY(!QFile::exists(fx.dir.file(QStringLiteral("out.csv"))));
}

// `QTEST_MAIN` builds a `QApplication`, which the widgets in these tests need.
QTEST_MAIN(JournalWindowTest)
#include "tst_journal_window.moc"
