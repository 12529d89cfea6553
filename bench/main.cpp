#include <QApplication>
#include <QStringList>

#include "bench/bench_util.h"

int main(int argc, char* argv[])
{
    // The benchmark drives real widgets but needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Names on the command line run only those parts: reader registry cards journal holders.
    const QStringList chosen = app.arguments().mid(1);
    auto run = [&chosen](const char* name, void (*bench)()) {
        if (chosen.isEmpty() || chosen.contains(QLatin1String(name)))
            bench();
    };
    run("reader", runReaderBench);
    run("registry", runRegistryBench);
    run("cards", runCardsBench);
    run("journal", runJournalBench);
    run("holders", runHoldersBench);
    return 0;
}
