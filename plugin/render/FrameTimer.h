// A step timer over the performance counter that paces the capture loop: each tick
// runs the update once. Time is counted in ticks of 100 ns.
#pragma once

#include <cstdint>

namespace websurface {

class FrameTimer {
public:
    static constexpr std::uint64_t ticksPerSecond = 10'000'000;

    // Reads the counter; raises std::runtime_error named after a counter call that fails.
    FrameTimer();

    // Runs update once, on the calling thread, after accounting for the time since the
    // last tick.
    template <class Update>
    void tick(Update&& update) {
        std::uint32_t before = advance();
        update();
        if (stepCount != before) ++stepsThisSecond;
        closeSecond();
    }

    std::uint64_t getStepTicks() const { return stepTicks; }
    std::uint64_t getTotalTicks() const { return totalTicks; }
    std::uint32_t getStepCount() const { return stepCount; }
    std::uint32_t getStepsPerSecond() const { return stepsPerSecond; }

private:
    // Takes the elapsed time as one step; returns the step count from before it.
    std::uint32_t advance();
    void closeSecond();

    std::int64_t counterFrequency = 0;
    std::int64_t lastCounterValue = 0;
    std::int64_t maxCounterDelta = 0;
    std::uint64_t stepTicks = 0;
    std::uint64_t totalTicks = 0;
    std::uint64_t leftoverTicks = 0;
    std::uint32_t stepCount = 0;
    std::uint32_t stepsPerSecond = 0;
    std::uint32_t stepsThisSecond = 0;
    std::uint64_t secondCounter = 0;
    // Cutting time into fixed steps is not used: every tick is one step of its own length.
    bool fixedStepEnabled = false;
    std::uint64_t targetStepTicks = ticksPerSecond / 60;
};

}  // namespace websurface
