#include <QCoreApplication>
#include "reader/sim/reader_simulator.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    ReaderSimulator sim;
    if (!sim.start())
        return 1;
    return app.exec();
}
