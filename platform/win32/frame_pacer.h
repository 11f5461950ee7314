// Holding presents to the display's refresh, for window systems whose
// surfaces offer no wait for the vertical retrace.
#pragma once

#include <chrono>

namespace win32::detail {

// What the pacer reads the time from and sleeps on: the steady clock, or a
// test's own.
class PacerClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~PacerClock() = default;
    virtual time_point now() = 0;
    virtual void sleepUntil(time_point when) = 0;
};

// The steady clock and a real sleep.
PacerClock& SteadyPacerClock();

// The rate a display that reports none is taken to have.
inline constexpr int kFallbackRefreshHz = 60;

// Each wait returns on the next tick of a fixed grid of the refresh period,
// never sooner: a caller faster than the display is held to its rate, and
// one that falls behind by less than a tick catches up on the same grid. A
// caller that falls more than a tick behind starts a new grid at once
// instead of rushing through the ticks it missed.
class FramePacer {
public:
    explicit FramePacer(PacerClock& clock = SteadyPacerClock()) : clock_(&clock) {}

    // `refreshHz` <= 0: the display reports no rate (kFallbackRefreshHz).
    void wait(int refreshHz);

private:
    PacerClock* clock_;
    PacerClock::time_point last_{};
    bool started_ = false;
};

}  // namespace win32::detail
