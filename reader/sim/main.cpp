// morvanta-reader-sim: a card reader/writer on a pseudo-terminal that a
// trainer drives from its standard input. Prints the serial side's path on
// the first line, then one line per frame and per command.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "reader/sim/reader_simulator.h"
#include "reader/sim/simulator_console.h"

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

void print(const QString& text)
{
    if (text.isEmpty())
        return;
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// 2 for what the user gave, 1 for what the machine refused.
int fail(const QString& text, int code = 2)
{
    std::fprintf(stderr, "morvanta-reader-sim: %s\n", text.toUtf8().constData());
    return code;
}

QString linkTarget(const QString& path)
{
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(target, int(n)));
}

// PATH becomes a symbolic link to the port; an older link there is replaced,
// anything else is left alone.
bool makeLink(const QString& path, const QString& port, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            *error = QStringLiteral("%1 exists and is not a symbolic link; it is left as it is").arg(path);
            return false;
        }
        ::unlink(name.constData());
    }
    if (::symlink(QFile::encodeName(port).constData(), name.constData()) != 0) {
        *error = QStringLiteral("cannot make the link %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("morvanta-reader-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated card reader/writer on a pseudo-terminal, for trying and training the card station\n"
        "without a reader. It prints the serial path it serves on its first line, then one line per frame:\n"
        "\"<- 写入卡片 block 09 HEX\" for a frame received, \"-> 写入卡片 block 09 HEX\" for a frame sent,\n"
        "each named by the command of the reader it belongs to. It starts with a blank card numbered\n"
        "1A2B3C4D on the reader (or with the cards of --card-file) and takes commands on its standard\n"
        "input, one a line. Ctrl-C ends it."));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption linkOption(QStringLiteral("link"),
        QStringLiteral("Also make PATH a symbolic link to the serial path, so the program's 读写器串口 can stay "
                       "PATH across runs. An older link at PATH is replaced, any other file is refused; the link "
                       "is removed at the end."),
        QStringLiteral("PATH"));
    const QCommandLineOption cardFileOption(QStringLiteral("card-file"),
        QStringLiteral("Keep the cards and their blocks in FILE across runs: read at the start when it exists, "
                       "created when it does not, written after every change. A file that is not a card "
                       "file is refused."),
        QStringLiteral("FILE"));
    const QCommandLineOption numberOption(QStringLiteral("card-number"),
        QStringLiteral("Start with the card numbered HEX8 on the reader, as \"insert HEX8\" does."),
        QStringLiteral("HEX8"));
    const QCommandLineOption noCardOption(QStringLiteral("no-card"), QStringLiteral("Start with no card on the reader."));
    parser.addOptions({helpOption, linkOption, cardFileOption, numberOption, noCardOption});

    if (!parser.parse(app.arguments()))
        return fail(parser.errorText() + QStringLiteral(" (see --help)"));
    if (parser.isSet(helpOption)) {
        print(parser.helpText() + QStringLiteral("\nCommands on standard input, one a line:\n") + consoleHelp());
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1 (see --help)").arg(parser.positionalArguments().first()));

    ReaderSimulator sim;
    SimulatorConsole console(sim);
    QString error;
    if (parser.isSet(cardFileOption) && !console.openCardFile(parser.value(cardFileOption), &error))
        return fail(error);
    if (parser.isSet(numberOption) && !console.insert(parser.value(numberOption)))
        return fail(QStringLiteral("--card-number takes 8 hexadecimal digits"));
    if (parser.isSet(noCardOption))
        console.remove();

    if (!sim.start())
        return fail(QStringLiteral("cannot create a pseudo-terminal"), 1);
    const QString port = sim.portPath();
    const QString link = parser.isSet(linkOption) ? QDir::current().absoluteFilePath(parser.value(linkOption)) : QString();
    if (!link.isEmpty() && !makeLink(link, port, &error))
        return fail(error);

    print(port);
    if (!link.isEmpty())
        print(QStringLiteral("link %1 -> %2").arg(link, port));
    print(console.execute(QStringLiteral("show")).section(QLatin1Char('\n'), 0, 0)
          + QStringLiteral("; type help for the commands"));

    QObject::connect(&sim, &ReaderSimulator::frameReceived, [](const QString& hex) { print(receivedLogLine(hex)); });
    QObject::connect(&sim, &ReaderSimulator::frameSent,
                     [](const QString& hex, const QString& request) { print(sentLogLine(hex, request)); });

    // Commands arrive on standard input; read only what is there, so the loop never blocks.
    QByteArray typed;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[1024];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {   // end of input: keep serving the program until a signal ends the run
            input.setEnabled(false);
            return;
        }
        typed.append(chunk, int(n));
        for (int end = typed.indexOf('\n'); end >= 0; end = typed.indexOf('\n')) {
            print(console.execute(QString::fromUtf8(typed.left(end))));
            typed.remove(0, end + 1);
        }
    });

    // Ctrl-C, kill and a closed terminal end the run through the event loop, so the link goes away.
    std::unique_ptr<QSocketNotifier> signalled;
    if (::pipe(signalPipe) == 0) {
        signalled = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalled.get(), &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(sig, &action, nullptr);
    }

    const int code = app.exec();
    // Only our own link: a later run may have taken PATH over.
    if (!link.isEmpty() && linkTarget(link) == port)
        ::unlink(QFile::encodeName(link).constData());
    if (parser.isSet(cardFileOption) && !console.saveCardFile(&error))
        return fail(error);
    return code;
}
