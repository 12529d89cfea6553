// The window on a shared database server: other stations' changes reload the
// list, a server away is said under the list and refuses register edits, and
// the journal records waiting for the server are counted there and at close.
#include <QLabel>
#include <QTableView>

#include "app/main_form.h"
#include "app/server_link.h"
#include "journal/journal.h"
#include "journal/journal_record.h"
#include "registry/pg_register_store.h"

void MainForm::startServerLink()
{
    DatabaseStatusLabel = new QLabel(this);
    DatabaseStatusLabel->setObjectName(QStringLiteral("DatabaseStatusLabel"));
    DatabaseStatusLabel->setAccessibleName(QStringLiteral("数据库状态"));
    DatabaseStatusLabel->setStyleSheet(QStringLiteral("color: #b00000;"));
    DatabaseStatusLabel->hide();
    if (!usesDatabaseServer())
        return;
    // The register's own session: its changes are known here already.
    auto* store = qobject_cast<PgRegisterStore*>(register_);
    std::function<int()> ownSession;
    if (store)
        ownSession = [store]() { return store->sessionProcessId(); };
    serverLink_ = new ServerLink(databaseConninfo_, programDir_ + Journal::fileName(), journalStation(),
                                 std::move(ownSession), this);
    connect(serverLink_, &ServerLink::registerChanged, this, &MainForm::refreshElevatorList);
    // Back after a break, or just started: what changed meanwhile was not heard of.
    connect(serverLink_, &ServerLink::registerListening, this, &MainForm::refreshElevatorList);
    connect(serverLink_, &ServerLink::registerLost, this,
            [this](const QString& reason) { setDatabaseAway(true, reason); });
    connect(serverLink_, &ServerLink::journalWaiting, this, [this](qint64 records) {
        if (records < journalWaiting_ || records == 0)
            journalNotSentReason_.clear();
        journalWaiting_ = records;
        showDatabaseStatus();
    });
    connect(serverLink_, &ServerLink::journalNotSent, this, [this](const QString& reason) {
        journalNotSentReason_ = reason;
        showDatabaseStatus();
    });
    // Every card's record is in journal.db by the time its outcome is told.
    connect(this, &MainForm::cardOperationFinished, serverLink_, &ServerLink::journalStored);
    serverLink_->start();
}

void MainForm::refreshElevatorList()
{
    if (refreshRunning_) {
        refreshAgain_ = true;
        return;
    }
    refreshRunning_ = true;
    loadElevatorList(
        [this]() {
            refreshRunning_ = false;
            if (refreshAgain_) {
                refreshAgain_ = false;
                refreshElevatorList();
            }
        },
        true);
}

void MainForm::setDatabaseAway(bool away, const QString& reason)
{
    if (away == databaseAway_ && (!away || reason == databaseAwayReason_))
        return;
    databaseAway_ = away;
    databaseAwayReason_ = away ? reason : QString();
    showDatabaseStatus();
}

QString MainForm::databaseAwayText(const QString& reason)
{
    return QStringLiteral("无法连接数据库:") + reason;
}

void MainForm::showDatabaseStatus()
{
    if (!DatabaseStatusLabel)
        return;
    QStringList said;
    if (databaseAway_)
        said << QStringLiteral("无法连接数据库,电梯列表可能不是最新的");
    QString waiting;
    if (journalWaiting_ > 0) {
        waiting = QStringLiteral("%1条发卡记录等待上传到数据库").arg(journalWaiting_);
        // Said in full when the server answers and still takes no record
        // (two stations with one name, say): waiting alone would not get better.
        if (!databaseAway_ && !journalNotSentReason_.isEmpty())
            waiting += QStringLiteral(":") + journalNotSentReason_.section(QLatin1Char('\n'), 0, 0);
        said << waiting;
    }
    DatabaseStatusLabel->setText(said.join(QStringLiteral("；")));
    QStringList tips;
    if (databaseAway_)
        tips << databaseAwayText(databaseAwayReason_);
    if (journalWaiting_ > 0 && !journalNotSentReason_.isEmpty())
        tips << QStringLiteral("发卡记录上传失败:") + journalNotSentReason_;
    DatabaseStatusLabel->setToolTip(tips.join(QLatin1Char('\n')));
    DatabaseStatusLabel->setVisible(!said.isEmpty());
}

void MainForm::placeDatabaseStatus()
{
    if (!DatabaseStatusLabel || !ElevatorList)
        return;
    // The strip between the list's foot and the window's edge.
    const int top = ElevatorList->y() + ElevatorList->height() + 2;
    DatabaseStatusLabel->setGeometry(ElevatorList->x(), top, ElevatorList->width(),
                                     std::max(0, std::min(24, height() - top)));
}

bool MainForm::confirmCloseWithRecordsWaiting()
{
    if (!serverLink_ || journalWaiting_ <= 0 || closeWithRecordsWaiting_)
        return true;
    const Dialogs::Answer answer = dialogs().messageBox(
        QStringLiteral("还有%1条发卡记录尚未上传到数据库。\n"
                       "这些记录保存在本机的发卡记录中,不会丢失,下次启动程序后会继续上传。\n"
                       "仍要关闭程序吗?")
            .arg(journalWaiting_),
        QStringLiteral("信息:"), Dialogs::Icon::Warning, Dialogs::Buttons::YesNo);
    if (answer != Dialogs::Answer::Yes)
        return false;
    closeWithRecordsWaiting_ = true;
    return true;
}
