/*
 * Shared helpers of the benchmarks. medianMs times a body several times with QElapsedTimer and
 * hands the samples to medianOf; report prints one aligned result line; benchElevatorCode gives
 * the codes the benchmarks store. The run functions declared at the end are each benchmark's
 * entry.
 */
#pragma once
#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

inline double medianOf(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    // Sorts its own copy and takes the upper middle for an even count: 4 samples give index 2.
    return times[times.size() / 2];
}

// Median of repeated runs, in milliseconds.
template <class F>
double medianMs(int runs, F&& body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        body();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    return medianOf(std::move(times));
}

// The elevator code of the i-th benchmark elevator: the 255 non-general codes in turn.
inline QString benchElevatorCode(int i)
{
    // i % 255 + 1 runs 1..255 as eight binary digits, so i = 0 gives "00000001", i = 250 gives
    // "11111011" and i = 255 starts over at "00000001".
    return QString::number(i % 255 + 1, 2).rightJustified(8, QLatin1Char('0'));
}

inline void report(const char* what, double ms, const char* target)
{
    std::printf("%-50s median %9.3f ms   (target %s)\n", what, ms, target);
    std::fflush(stdout);
}

void runReaderBench();
void runRegistryBench();
void runCardsBench();
void runJournalBench();
void runHoldersBench();
