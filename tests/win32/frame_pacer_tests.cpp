// The frame pacer on a clock of the test's own: where on the refresh grid
// each present returns, how a late caller catches up or starts again, and
// the rate taken when the display reports none.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/win32/frame_pacer.h"

namespace {

using namespace std::chrono_literals;
using win32::detail::FramePacer;
using win32::detail::PacerClock;

// Time moves only by what the test spends and the pacer sleeps.
class TestClock final : public PacerClock {
public:
    time_point now() override { return now_; }
    void sleepUntil(time_point when) override {
        if (when > now_) now_ = when;
    }
    void spend(std::chrono::nanoseconds d) { now_ += d; }
    std::chrono::nanoseconds since(time_point start) const { return now_ - start; }

private:
    time_point now_{std::chrono::seconds(1000)};
};

struct Step {
    std::chrono::nanoseconds work;  // the caller's time before this present
    std::chrono::nanoseconds at;    // when the present returns, from the first's return
};

struct PacerCase {
    const char* name;
    int refreshHz;
    std::vector<Step> steps;
};

void PrintTo(const PacerCase& c, std::ostream* os) {
    *os << c.name;
}

class PacerGrid : public ::testing::TestWithParam<PacerCase> {};

TEST_P(PacerGrid, PresentsReturnOnTheRefreshGrid) {
    const PacerCase& c = GetParam();
    TestClock clock;
    FramePacer pacer(clock);
    pacer.wait(c.refreshHz);
    const PacerClock::time_point start = clock.now();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE(i);
        clock.spend(c.steps[i].work);
        pacer.wait(c.refreshHz);
        EXPECT_EQ(clock.since(start), c.steps[i].at);
    }
}

// A period of 1/50 s is 20 ms, of 1/60 s 16,666,666 ns (rounded down once).
constexpr std::chrono::nanoseconds k60 = 16666666ns;

INSTANTIATE_TEST_SUITE_P(Cases, PacerGrid,
                         ::testing::Values(
                             // A caller with no work of its own is held to the display's rate.
                             PacerCase{"FastCallerHeldToTheRate", 50, {{0ms, 20ms}, {0ms, 40ms}, {1ms, 60ms}}},
                             // Slower than a tick by less than one: the next present returns at
                             // once, on the same grid, and the one after is on time again.
                             PacerCase{"LateByLessThanATickCatchesUp", 50, {{25ms, 25ms}, {0ms, 40ms}, {5ms, 60ms}}},
                             // More than a tick behind: a new grid from that moment, no burst.
                             PacerCase{"FarBehindStartsANewGrid", 50, {{55ms, 55ms}, {0ms, 75ms}, {0ms, 95ms}}},
                             // No rate reported: 60 Hz.
                             PacerCase{"NoRateIsSixtyHertz", 0, {{0ms, k60}, {0ms, 2 * k60}}},
                             PacerCase{"ANegativeRateIsSixtyHertz", -1, {{0ms, k60}}},
                             PacerCase{"AFastDisplay", 240, {{0ms, 4166666ns}, {1ms, 2 * 4166666ns}}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
