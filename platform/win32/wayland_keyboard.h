// A Wayland seat's keyboard as the Win32 key translation wants it: the keymap,
// modifiers and NumLock through xkbcommon, and key repeat, which Wayland
// leaves to the client (wl_keyboard.repeat_info gives the rate and delay).
// No Wayland types: the window system feeds it the events' arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/win32/keys.h"

namespace win32::detail {

// When a held key repeats: first after the delay, then at the rate. Pure
// bookkeeping on the steady clock's time points.
class KeyRepeat {
public:
    using Clock = std::chrono::steady_clock;

    // `rate` repeats a second (0: keys do not repeat), after `delay` ms.
    void configure(std::int32_t rate, std::int32_t delay) {
        rate_ = rate < 0 ? 0 : rate;
        delay_ = std::chrono::milliseconds(delay < 0 ? 0 : delay);
        if (rate_ == 0) stop();
    }
    // A key went down at `now`: it repeats from now on, instead of any other.
    void press(std::uint32_t key, Clock::time_point now) {
        if (rate_ == 0) return;
        key_ = key;
        held_ = true;
        next_ = now + delay_;
    }
    // A key came up: the repeat stops if it was that key's.
    void release(std::uint32_t key) {
        if (held_ && key == key_) stop();
    }
    void stop() { held_ = false; }
    bool repeating() const { return held_; }
    std::uint32_t key() const { return key_; }
    // When the next repeat is due (only while repeating()).
    Clock::time_point next() const { return next_; }
    // Whether a repeat is due at `now`; if so it is taken. A caller that fell
    // behind by more than a few repeats gets one, and the rest are dropped
    // (as a keyboard's own repeat would not pile up either).
    bool take(Clock::time_point now) {
        if (!held_ || now < next_) return false;
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate_));
        next_ += period;
        if (next_ + 4 * period < now) next_ = now + period;
        return true;
    }

private:
    std::int32_t rate_ = 25;  // what a seat too old to say uses
    std::chrono::milliseconds delay_{600};
    std::uint32_t key_ = 0;
    bool held_ = false;
    Clock::time_point next_{};
};

// The keymap and modifier state of one keyboard (xkbcommon underneath).
class WaylandKeyboard {
public:
    WaylandKeyboard();
    ~WaylandKeyboard();
    WaylandKeyboard(const WaylandKeyboard&) = delete;
    WaylandKeyboard& operator=(const WaylandKeyboard&) = delete;

    // wl_keyboard.keymap: a text keymap of `size` bytes in `fd` (taken:
    // always closed). False, with the old keymap kept, when it cannot be read.
    bool setKeymap(std::uint32_t format, int fd, std::uint32_t size);
    // wl_keyboard.modifiers.
    void setModifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group);
    // The key event for evdev key `code` with the modifiers as they stand;
    // false for a key with no Win32 counterpart.
    bool event(std::uint32_t code, bool down, bool repeat, KeyEvent& out) const;
    // Whether the keymap lets `code` repeat (modifiers and locks do not).
    bool repeats(std::uint32_t code) const;

private:
    struct Xkb;
    std::unique_ptr<Xkb> xkb_;
};

}  // namespace win32::detail
