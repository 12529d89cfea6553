#include <QApplication>

#include "bench/bench_util.h"

int main(int argc, char* argv[])
{
    // The benchmark drives real widgets but needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    runReaderBench();
    runRegistryBench();
    runCardsBench();
    return 0;
}
