#include "bench/bench_util.h"

void runCardsBench() {}
