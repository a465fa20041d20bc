// The steady clock, in nanoseconds.
#include <time.h>

#include "platform/base.h"

extern "C" {

BOOL QueryPerformanceCounter(INT64* count) {
    if (!count) return 0;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    *count = INT64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return 1;
}

BOOL QueryPerformanceFrequency(INT64* frequency) {
    if (!frequency) return 0;
    *frequency = 1000000000;
    return 1;
}

}  // extern "C"
