/*
 * Runs the program's non-window commands. takeDataDirOption must run first: it removes --data-dir
 * from argv, and runWithoutWindow looks only at argv[1] and argc, so a --data-dir left in place
 * would count as an unknown option. runWithoutWindow records the folder in g_dataDir, matches
 * argv[1] against the command table, checks the argument count, and creates a QCoreApplication
 * before running the command. Each command finds its folder through dataFolderInUse, writes
 * results to stdout and one-line reasons to stderr, and returns 0 or 1. Bad usage returns 2, and
 * nullopt lets the window open.
 */
#include "app/command_line.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

#include "app/app_settings.h"
#include "app/data_folder.h"
#include "holders/pg_holder_copy.h"
#include "holders/sqlite_holder_store.h"
#include "journal/journal.h"
#include "journal/journal_export.h"
#include "journal/pg_journal.h"
#include "journal/sqlite_journal_store.h"
#include "pgsql/pg_connection.h"
#include "registry/csv_export.h"
#include "registry/pg_register.h"
#include "registry/register_store.h"

namespace {

// Each line is flushed at once, so progress and results appear in order even when stdout and
// stderr go to different pipes.
void printLine(const QString& text, FILE* stream = stdout)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// One row of the table; the table drives both matching in runWithoutWindow and the usage lines in
// printHelp.
struct Command {
    const char* name;
    const char* argument;      // nullptr: the command takes none
    const char* description;
    // Runs with the command's argument (empty when it takes none).
    std::function<int(const QString& argument)> run;
};

// Declared ahead of its definition because printHelp lists the table, and the table refers back to
// printHelp.
const QList<Command>& commands();

// A reason on one line, for stderr.
QString oneLine(QString text)
{
    // Each CR and each LF becomes a space, so "a\r\nb" turns into "a  b" with two spaces.
    return text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// Set by runWithoutWindow before any command runs, and passed to chooseDataFolder.
QString g_dataDir;   // --data-dir, for the command that runs

// The data folder the commands use; nothing (and a reason on stderr) when
// this user may not use the installation's folder.
std::optional<QString> dataFolderInUse()
{
    // QCoreApplication::applicationDirPath needs an application object, which runWithoutWindow
    // creates before running a command.
    const DataFolderChoice choice = chooseDataFolder(QCoreApplication::applicationDirPath(), g_dataDir);
    if (choice.kind != DataFolderKind::Refused)
        return choice.folder;
    printLine(QStringLiteral("morvanta: ") + oneLine(choice.refusal), stderr);
    return std::nullopt;
}

// Lists the table's rows in order, with --data-dir added after them, and then the folder the
// commands would use.
int printHelp(const QString&)
{
    printLine(QStringLiteral("Usage: morvanta [OPTION]"));
    printLine(QStringLiteral("The card station of an elevator access-control installation."));
    printLine(QStringLiteral("Without an option the window opens."));
    printLine(QString());
    // leftJustified pads to 28 characters without cutting: "  --export-register FILE" is 24
    // characters and gets 4 spaces; a longer head would push its description right.
    for (const Command& c : commands()) {
        QString head = QStringLiteral("  ") + QLatin1String(c.name);
        if (c.argument)
            head += QLatin1Char(' ') + QLatin1String(c.argument);
        printLine(head.leftJustified(28) + QLatin1String(c.description));
    }
    // --data-dir is not in the table because takeDataDirOption removes it before matching, so its
    // line is written by hand in the same column.
    printLine(QStringLiteral("  --data-dir DIR").leftJustified(28)
              + QStringLiteral("keep the settings, the register and the journal in DIR"));
    printLine(QString());
    // The folder is chosen as a command would choose it, so help reports the folder the current
    // --data-dir leads to.
    const DataFolderChoice choice = chooseDataFolder(QCoreApplication::applicationDirPath(), g_dataDir);
    if (choice.kind == DataFolderKind::Refused)
        printLine(QStringLiteral("Data folder: %1 (needs group %2, or --data-dir DIR)")
                      .arg(choice.folder, sharedFolderGroup()));
    else
        printLine(QStringLiteral("Data folder: ") + choice.folder);
    printLine(QString());
    printLine(QStringLiteral("A database server shared by several stations: the key %1 in [%2] of\n"
                             "tk_config.ini in the data folder holds a PostgreSQL (libpq) connection\n"
                             "string or URI, such as\n"
                             "  postgresql://station@db.example/morvanta   or   service=morvanta\n"
                             "When it is absent or empty, the SQLite files in the data folder are used.\n"
                             "Never put a password in tk_config.ini: libpq reads it from ~/.pgpass or the\n"
                             "file PGPASSFILE names, from a service file (PGSERVICEFILE), or from the\n"
                             "environment. sslmode and connect_timeout are read from the connection string.\n"
                             "The server's tables and the role morvanta_station are made once with\n"
                             "--init-database, run by the database's owner; a station logs in as a\n"
                             "member of morvanta_station.")
                  .arg(kKeyDatabase, kSettingsSection));
    return 0;
}

int printVersion(const QString&)
{
    printLine(QStringLiteral("Morvanta ") + QStringLiteral(MORVANTA_VERSION));
    return 0;
}

// Raised by Ctrl+C (or a TERM) during an export, which then stops and leaves no file.
volatile std::sig_atomic_t g_interrupted = 0;

// The handler only sets the sig_atomic_t flag; the export's progress callback reads it and asks
// the export to stop.
extern "C" void onInterrupt(int)
{
    g_interrupted = 1;
}

bool stderrIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

// The whole journal as CSV, or a spreadsheet for a name ending in .xlsx, for a nightly backup. Run here, on this thread:
// there is no window to keep answering. A terminal sees the count grow.
int exportJournal(const QString& file)
{
    const std::optional<QString> folder = dataFolderInUse();
    if (!folder)
        return 1;
    // This export always reads the SQLite journal in the data folder; it does not look at the
    // database-server setting.
    SqliteJournalStore store(*folder);
    JournalCancel cancel;
    // The flag is cleared and the previous handlers are saved, then restored once the export
    // returns, whatever it returned.
    g_interrupted = 0;
    auto previousInt = std::signal(SIGINT, onInterrupt);
    auto previousTerm = std::signal(SIGTERM, onInterrupt);
    const bool terminal = stderrIsTerminal();
    // The flag is checked only when progress is reported, so a Ctrl+C takes effect at the next
    // report; "\r" rewrites the count on the same line.
    const JournalExport result = exportJournal(store, file, QString(), cancel, [&](qint64 rows) {
        if (g_interrupted)
            cancel.cancel();
        if (terminal)
            std::fprintf(stderr, "\r%lld records written...", static_cast<long long>(rows));
    });
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    // The carriage return and erase-line sequence wipe the progress count, so the result line
    // starts clean.
    if (terminal)
        std::fputs("\r\033[K", stderr);
    // Cancellation is checked before ok(), so an interrupted run reports the cancel rather than a
    // general error.
    if (result.status.cancelled) {
        printLine(QStringLiteral("morvanta: journal export cancelled; %1 not written").arg(file), stderr);
        return 1;
    }
    if (!result.ok()) {
        printLine(QStringLiteral("morvanta: cannot export the journal: ") + oneLine(result.status.error), stderr);
        return 1;
    }
    printLine(QStringLiteral("%1 records written to %2").arg(result.rows).arg(file));
    return 0;
}

// The whole register in the import's format, as CSV or, for a name ending in
// .xlsx, as a spreadsheet file. No window waits here: the store is called directly.
int exportRegister(const QString& path)
{
    const std::optional<QString> folder = dataFolderInUse();
    if (!folder)
        return 1;
    // The qualified ::exportRegister calls the two-argument library function, not this one of the
    // same name.
    const std::unique_ptr<RegisterStore> store = openRegisterStore(*folder);
    const CsvExportResult result = ::exportRegister(*store, path);
    const QString reason = oneLine(result.reason);
    // Each failure prints a reason naming either the register's location or the output file, then
    // reaches the return 1.
    switch (result.failure) {
    case CsvExportResult::Failure::None:
        printLine(QStringLiteral("%1 elevators written to %2").arg(result.count).arg(path));
        return 0;
    case CsvExportResult::Failure::Register:
        printLine(QStringLiteral("morvanta: cannot read the register %1: %2")
                      .arg(store->location(), reason), stderr);
        break;
    case CsvExportResult::Failure::File:
        printLine(QStringLiteral("morvanta: cannot write %1: %2").arg(path, reason), stderr);
        break;
    }
    return 1;
}

// The configured server's tables, made or brought up to date.
int initDatabase(const QString&)
{
    const std::optional<QString> folder = dataFolderInUse();
    if (!folder)
        return 1;
    // The connection string comes from the settings file in the chosen folder.
    const AppSettings settings(*folder);
    const QString conninfo = configuredDatabase(settings);
    if (conninfo.isEmpty()) {
        printLine(QStringLiteral("morvanta: no database server is set: the key %1 in [%2] of %3 is empty")
                      .arg(kKeyDatabase, kSettingsSection, settings.filePath()), stderr);
        return 1;
    }
    pgsql::Connection server;
    if (!server.open(conninfo)) {
        printLine(QStringLiteral("morvanta: cannot connect to the database: ") + oneLine(server.error()), stderr);
        return 1;
    }
    // An empty string from initServerDatabase means the tables were made or updated.
    const QString error = initServerDatabase(server);
    if (!error.isEmpty()) {
        printLine(QStringLiteral("morvanta: cannot make the database's tables: ") + oneLine(error), stderr);
        return 1;
    }
    printLine(QStringLiteral("The database is ready (schema version %1).").arg(kServerSchemaVersion));
    return 0;
}

// This folder's register and journal, added to a server's.
int copyDataTo(const QString& conninfo)
{
    // The server connection is tried first, so a bad CONNINFO fails before the data folder is even
    // checked.
    pgsql::Connection server;
    if (!server.open(conninfo)) {
        printLine(QStringLiteral("morvanta: cannot connect to the database: ") + oneLine(server.error()), stderr);
        return 1;
    }
    const std::optional<QString> folder = dataFolderInUse();
    if (!folder)
        return 1;
    const QString data = *folder;
    const std::unique_ptr<RegisterStore> store = openRegisterStore(data);
    // The three copies run one after another whether or not an earlier one failed; each failure
    // prints its own reason.
    const ServerCopy elevators = copyRegisterToServer(*store, server);
    if (!elevators.ok())
        printLine(QStringLiteral("morvanta: cannot copy the register: ") + oneLine(elevators.error), stderr);
    // The holders go first: the journal names them by the server's ids. A
    // register from before holders were kept has none to copy.
    HolderRegisterContents holderRegister;
    // The read's reason is stored first; the copy replaces the holder result only when the read
    // succeeded.
    const HolderStatus read = readHolderRegister(data + QStringLiteral("kavrolin.db"), holderRegister);
    ServerHolderCopy holders;
    holders.error = read.reason;
    if (read.ok())
        holders = copyHoldersToServer(holderRegister, server);
    if (!holders.ok())
        printLine(QStringLiteral("morvanta: cannot copy the card holders: ") + oneLine(holders.error), stderr);
    // The holder copy's server ids go to the journal copy; when the holder read failed, these are
    // the ids of a default ServerHolderCopy.
    const ServerJournalCopy records = copyJournalToServer(data + Journal::fileName(), server, holders.serverIds);
    if (!records.ok())
        printLine(QStringLiteral("morvanta: cannot copy the journal: ") + oneLine(records.error), stderr);
    // Counts below zero print as 0, and the skipped-card count is printed only when the holder
    // copy succeeded.
    printLine(QStringLiteral("Copied %1 elevators and %2 journal records, %3 card holders and %4 cards"
                             " (%5 cards skipped: already on the server).")
                  .arg(qMax<qint64>(elevators.copied, 0))
                  .arg(qMax<qint64>(records.copied, 0))
                  .arg(qMax<qint64>(holders.holders, 0))
                  .arg(qMax<qint64>(holders.cards, 0))
                  .arg(holders.ok() ? holders.cardsSkipped : 0));
    // The exit code is 1 if any of the three copies failed, even when the others copied their
    // data.
    return elevators.ok() && records.ok() && holders.ok() ? 0 : 1;
}

const QList<Command>& commands()
{
    // The table is built on the first call and reused; its order is the order of the usage lines.
    static const QList<Command> table = {
        {"--help", nullptr, "print this help and exit", printHelp},
        {"--version", nullptr, "print the version and exit", printVersion},
        {"--export-journal", "FILE", "write the issuance journal to FILE (.csv, or .xlsx for a spreadsheet) and exit",
         exportJournal},
        {"--export-register", "FILE", "write the elevator register to FILE (.csv, or .xlsx for a spreadsheet) and exit",
         exportRegister},
        {"--init-database", nullptr, "make the tables on the database server set in the settings and exit",
         initDatabase},
        {"--copy-data-to", "CONNINFO",
         "add this folder's register, journal and card holders to the database server CONNINFO and exit",
         copyDataTo},
    };
    return table;
}

} // namespace

// Removes "--data-dir DIR" and "--data-dir=DIR" from argv, moving the remaining arguments down in
// place. For example, {prog, --data-dir, d, --help} becomes {prog, --help} with argc 2. When the
// option is given more than once, the last one wins, and a relative DIR is made absolute against
// the current directory.
bool takeDataDirOption(int& argc, char* argv[], QString& dir)
{
    const QLatin1String option("--data-dir");
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        QString value;
        if (arg == option) {
            // The option is the last argument, so no DIR follows; argc is left unchanged.
            if (i + 1 == argc) {
                printLine(QStringLiteral("morvanta: --data-dir takes DIR"), stderr);
                return false;
            }
            value = QString::fromLocal8Bit(argv[++i]);
        } else if (arg.startsWith(option + QLatin1Char('='))) {
            value = arg.mid(option.size() + 1);
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        if (value.isEmpty()) {
            printLine(QStringLiteral("morvanta: --data-dir takes DIR"), stderr);
            return false;
        }
        dir = QFileInfo(value).absoluteFilePath();
    }
    // argv[argc] is set to a null pointer again, as main's argv has one, because removing
    // arguments shortened the array.
    argv[kept] = nullptr;
    argc = kept;
    return true;
}

std::optional<int> runWithoutWindow(int argc, char* argv[], const QString& dataDir)
{
    g_dataDir = dataDir;
    // With no argument, nullopt lets the window open.
    if (argc < 2)
        return std::nullopt;
    // Only a known command or an unknown option stops the window from opening;
    // the toolkit's own arguments (-platform …) are left to it.
    const QString first = QString::fromLocal8Bit(argv[1]);
    for (const Command& c : commands()) {
        if (first != QLatin1String(c.name))
            continue;
        // The count includes the program name: a command with an argument needs exactly 3 entries,
        // so extra arguments are refused too.
        const int needed = c.argument ? 3 : 2;
        if (argc != needed) {
            printLine(QStringLiteral("morvanta: %1 %2").arg(first,
                          c.argument ? QStringLiteral("takes %1").arg(QLatin1String(c.argument))
                                     : QStringLiteral("takes no argument")), stderr);
            return 2;
        }
        // A console-only application object is made just for a matched command; the command's
        // folder lookup needs it for the program's directory.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        return c.run(c.argument ? QString::fromLocal8Bit(argv[2]) : QString());
    }
    // Only an option starting with "--" is refused; single-dash toolkit options fall through to
    // the window.
    if (first.startsWith(QLatin1String("--"))) {
        printLine(QStringLiteral("morvanta: unknown option %1 (try --help)").arg(first), stderr);
        return 2;
    }
    return std::nullopt;
}
