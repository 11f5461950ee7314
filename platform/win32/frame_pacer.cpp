/*
 * Sleeps each caller until the next refresh tick, computed from the previous tick rather than from
 * when the sleep really ended, so late wake-ups do not add up.
 */
#include "platform/win32/frame_pacer.h"

#include <thread>

namespace win32::detail {
namespace {

class SteadyClock final : public PacerClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepUntil(time_point when) override { std::this_thread::sleep_until(when); }
};

}  // namespace

PacerClock& SteadyPacerClock() {
    static SteadyClock clock;
    return clock;
}

void FramePacer::wait(int refreshHz) {
    using Duration = PacerClock::time_point::duration;
    if (refreshHz <= 0) refreshHz = kFallbackRefreshHz;
    const auto period = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / refreshHz));
    const auto now = clock_->now();
    // At 50 Hz with the last tick at 100 ms, a call at 110 sleeps until 120, one at 130 returns at
    // once and keeps tick 120, and one at 145 starts a new grid there.
    auto next = started_ ? last_ + period : now;
    if (next + period < now) next = now;
    if (now < next) clock_->sleepUntil(next);
    last_ = next;
    started_ = true;
}

}  // namespace win32::detail
