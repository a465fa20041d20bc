#include "render/FrameTimer.h"

#include <stdexcept>

#include "platform/abi.h"

namespace websurface {

namespace {
std::int64_t readCounter() {
    INT64 now = 0;
    if (!QueryPerformanceCounter(&now)) throw std::runtime_error("QueryPerformanceCounter");
    return now;
}
}  // namespace

FrameTimer::FrameTimer() {
    INT64 frequency = 0;
    if (!QueryPerformanceFrequency(&frequency) || frequency <= 0) throw std::runtime_error("QueryPerformanceFrequency");
    counterFrequency = frequency;
    lastCounterValue = readCounter();
    maxCounterDelta = counterFrequency / 10;
}

std::uint32_t FrameTimer::advance() {
    std::int64_t now = readCounter();
    auto delta = static_cast<std::uint64_t>(now - lastCounterValue);
    lastCounterValue = now;
    secondCounter += delta;
    // A long pause (a debugger, a suspended app) counts as a tenth of a second at most.
    if (delta > static_cast<std::uint64_t>(maxCounterDelta)) delta = static_cast<std::uint64_t>(maxCounterDelta);
    delta = delta * ticksPerSecond / static_cast<std::uint64_t>(counterFrequency);
    std::uint32_t before = stepCount;
    stepTicks = delta;
    totalTicks += delta;
    leftoverTicks = 0;
    ++stepCount;
    return before;
}

void FrameTimer::closeSecond() {
    if (secondCounter >= static_cast<std::uint64_t>(counterFrequency)) {
        stepsPerSecond = stepsThisSecond;
        stepsThisSecond = 0;
        secondCounter %= static_cast<std::uint64_t>(counterFrequency);
    }
}

}  // namespace websurface
