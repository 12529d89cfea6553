#include <QApplication>

#include "bench/bench_util.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    runReaderBench();
    runRegistryBench();
    runCardsBench();
    return 0;
}
