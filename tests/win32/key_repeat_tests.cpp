// Client-side key repeat as Wayland leaves it to the client: the first repeat
// after the delay, then at the rate, only for the key pressed last, never a
// burst to catch up.

#include <gtest/gtest.h>

#include <chrono>

#include "platform/win32/wayland_keyboard.h"

namespace {

using std::chrono::milliseconds;
using win32::detail::KeyRepeat;

const KeyRepeat::Clock::time_point t0{};

// How many repeats are taken when polled every millisecond over [from, to).
int TakenBetween(KeyRepeat& r, int from, int to) {
    int n = 0;
    for (int ms = from; ms < to; ++ms) n += r.take(t0 + milliseconds(ms)) ? 1 : 0;
    return n;
}

TEST(KeyRepeat, FirstAfterTheDelayThenAtTheRate) {
    KeyRepeat r;
    r.configure(25, 600);  // every 40 ms after 600 ms
    r.press(104, t0);
    EXPECT_EQ(TakenBetween(r, 0, 600), 0);
    EXPECT_TRUE(r.take(t0 + milliseconds(600)));
    EXPECT_EQ(TakenBetween(r, 601, 640), 0);
    EXPECT_EQ(TakenBetween(r, 640, 1000), 9);  // 640, 680, …, 960
    EXPECT_EQ(r.key(), 104u);
}

TEST(KeyRepeat, RateZeroMeansNoRepeat) {
    KeyRepeat r;
    r.configure(0, 200);
    r.press(104, t0);
    EXPECT_FALSE(r.repeating());
    EXPECT_EQ(TakenBetween(r, 0, 2000), 0);
}

TEST(KeyRepeat, OnlyTheLastKeyPressedRepeatsUntilItComesUp) {
    KeyRepeat r;
    r.configure(10, 100);
    r.press(104, t0);
    r.press(109, t0 + milliseconds(50));  // a second key: it repeats instead
    r.release(104);                       // the first coming up changes nothing
    EXPECT_TRUE(r.repeating());
    EXPECT_TRUE(r.take(t0 + milliseconds(150)));
    EXPECT_EQ(r.key(), 109u);
    r.release(109);
    EXPECT_FALSE(r.repeating());
    EXPECT_EQ(TakenBetween(r, 150, 1000), 0);
}

TEST(KeyRepeat, FallingFarBehindGivesOneRepeatNotABurst) {
    KeyRepeat r;
    r.configure(50, 100);  // every 20 ms
    r.press(104, t0);
    // Not polled for two seconds (a long frame): one repeat, then the rate again.
    EXPECT_TRUE(r.take(t0 + milliseconds(2000)));
    EXPECT_FALSE(r.take(t0 + milliseconds(2001)));
    EXPECT_EQ(TakenBetween(r, 2001, 2100), 4);  // 2020, 2040, 2060, 2080
}

}  // namespace
