#pragma once
#include <QElapsedTimer>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <vector>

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
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

inline void report(const char* what, double ms, const char* target)
{
    std::printf("%-50s median %9.3f ms   (target %s)\n", what, ms, target);
    std::fflush(stdout);
}

void runReaderBench();
void runRegistryBench();
void runCardsBench();
