// morvanta-reader-sim: a card reader/writer on a pseudo-terminal. Prints the
// serial side's path on the first line, then one line per frame received
// ("<- HEX") and sent ("-> HEX").
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "reader/sim/reader_simulator.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    ReaderSimulator sim;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--no-card")) {
            sim.setCardPresent(false);
        } else if (arg == QLatin1String("--card-number") && i + 1 < args.size()) {
            const QString number = args.at(++i);
            sim.setCardNumber(number);
            if (sim.cardNumber() != number.toUpper()) {
                std::fprintf(stderr, "--card-number takes 8 hexadecimal digits\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: morvanta-reader-sim [--no-card] [--card-number HEX8]\n");
            return 2;
        }
    }
    if (!sim.start()) {
        std::fprintf(stderr, "cannot create a pseudo-terminal\n");
        return 1;
    }
    std::printf("%s\n", sim.portPath().toLocal8Bit().constData());
    std::fflush(stdout);
    QObject::connect(&sim, &ReaderSimulator::frameReceived, [](const QString& hex) {
        std::printf("<- %s\n", hex.toLatin1().constData());
        std::fflush(stdout);
    });
    QObject::connect(&sim, &ReaderSimulator::frameSent, [](const QString& hex) {
        std::printf("-> %s\n", hex.toLatin1().constData());
        std::fflush(stdout);
    });
    return app.exec();
}
