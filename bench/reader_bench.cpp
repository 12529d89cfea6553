// One reader exchange against the simulator in this process, compared with a
// bare write/read echo over a pseudo-terminal of the same kind.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "bench/bench_util.h"
#include "reader/reader_session.h"
#include "reader/reader_station.h"
#include "reader/sim/reader_simulator.h"

namespace {
// Number of timed rounds for both measurements; the reader loop runs 20 more exchanges before
// these as warm-up.
constexpr int kRuns = 200;

// Reads until count bytes have arrived, adding up partial reads; each wait allows 1 s, and a
// timeout, error or end of file gives false.
bool readExactly(int fd, char* buffer, int count)
{
    int got = 0;
    while (got < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            return false;
        const ssize_t n = ::read(fd, buffer + got, size_t(count - got));
        if (n <= 0)
            return false;
        got += int(n);
    }
    return true;
}

// A frame to the far side and the same frame back, with no program in between.
double bareEchoMs()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return -1;
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0)
        return -1;
    // Raw mode on the slave passes the frame's bytes unchanged, without line buffering or echo.
    termios tio {};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);

    const QByteArray frame = hexToBytes(QStringLiteral("1CEF030001010101010101010101010A0B0C0DC1"));
    char buffer[kFrameLength];
    bool ok = true;
    // Each round makes two crossings, slave to master and back, like a command and its reply; any
    // short write or failed read makes the whole result -1.
    const double ms = medianMs(kRuns, [&] {
        ok &= ::write(slave, frame.constData(), kFrameLength) == kFrameLength;
        ok &= readExactly(master, buffer, kFrameLength);
        ok &= ::write(master, buffer, kFrameLength) == kFrameLength;
        ok &= readExactly(slave, buffer, kFrameLength);
    });
    ::close(slave);
    ::close(master);
    return ok ? ms : -1;
}
} // namespace

void runReaderBench()
{
    ReaderSimulator sim;
    if (!sim.start()) {
        std::printf("reader: no pseudo-terminal, skipped\n");
        return;
    }
    const QString path = sim.portPath();
    // The port lister offers only the simulator's path, so the next port tried is the simulator.
    ReaderStation station([path] { return QStringList{path}; });
    station.tryNextPort();
    QElapsedTimer t;
    t.start();
    // The simulator is served on this thread, so events must run while waiting; the wait gives up
    // after 3 s.
    while (!station.isConnected() && t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!station.isConnected()) {
        std::printf("reader: the simulator did not answer, skipped\n");
        return;
    }

    // The exchanges run on the reader's thread, as a card operation's do; this
    // thread serves the simulator meanwhile.
    auto failures = std::make_shared<int>(0);
    auto times = std::make_shared<std::vector<double>>();
    bool done = false;
    station.run(
        [failures, times](ReaderSession& reader) {
            const QByteArray answer = hexToBytes(QStringLiteral("1CEF03"));
            // The first 20 exchanges are not recorded, so times ends with kRuns entries.
            for (int i = 0; i < 20 + kRuns; ++i) {
                QElapsedTimer e;
                e.start();
                reader.sendCommand(QStringLiteral("查询卡号"));
                // A failed reply is counted, but its time is still recorded.
                if (!reader.waitReply({answer}))
                    ++*failures;
                if (i >= 20)
                    times->push_back(e.nsecsElapsed() / 1e6);
            }
        },
        [&done] { done = true; });
    // done is set by the completion callback; until then events keep running so the simulator can
    // answer.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double exchangeMs = medianOf(*times);
    const double echoMs = bareEchoMs();

    report("reader: one exchange (sendCommand + waitReply)", exchangeMs, "-");
    report("reader: bare pty write/read echo", echoMs, "-");
    // For example, a 1.4 ms exchange against a 0.3 ms echo reports 1.1 ms.
    report("reader: own overhead per exchange", exchangeMs - echoMs, "< 2 ms");
    if (*failures)
        std::printf("reader: %d exchanges failed\n", *failures);
}
