// The keyboard: what a key event becomes in Win32 (the key message, its
// virtual-key code and its lParam). Pure functions, with no window system's
// type in them: keys are named by their USB HID usage id, which is how SDL
// numbers its scancodes; one table holds every key's virtual key and scan code.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

namespace win32::detail {

// lParam bits of the key messages.
inline constexpr std::uint32_t kKeyExtended = 1u << 24;
inline constexpr std::uint32_t kKeyAltDown = 1u << 29;  // the context code
inline constexpr std::uint32_t kKeyWasDown = 1u << 30;
inline constexpr std::uint32_t kKeyReleased = 1u << 31;

struct KeyEvent {
    std::uint32_t usage = 0;      // the key's place on the keyboard (USB HID usage id, SDL_Scancode)
    std::uint32_t character = 0;  // what the key gives unshifted in the active layout, or 0 when no character
    bool down = true;
    bool repeat = false;   // an auto-repeated press
    bool alt = false;      // an Alt key is held
    bool ctrl = false;     // a Ctrl key is held
    bool numLock = false;  // NumLock is on
};

struct KeyMessage {
    UINT message = 0;  // WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN or WM_SYSKEYUP
    WPARAM virtualKey = 0;
    LPARAM lParam = 0;
};

// False for a key Windows has no virtual key for (e.g. media keys).
//
// Letters and digits take the upper-case character the layout gives, and
// punctuation its OEM code, as Windows' layouts do; any other key is named by
// its place (a digit-row key giving '&' is still '1'). With Alt held (and not
// Ctrl: Ctrl+Alt is AltGr, a character key), and always for F10, the message
// is WM_SYSKEYDOWN / WM_SYSKEYUP; the Alt key's own release is WM_SYSKEYUP.
bool TranslateKey(const KeyEvent& event, KeyMessage& out);

// The WM_KEYDOWN a press of `virtualKey` makes when the key is given by its
// virtual key rather than its place (input for headless windows): the lParam
// of the key that gives it on a US keyboard with NumLock off (the dedicated
// key, not the numpad's; the left one of a pair), or with no scan code for a
// virtual key no key gives. `repeat`: an auto-repeated press.
KeyMessage KeyDownOfVirtualKey(WPARAM virtualKey, bool repeat);

}  // namespace win32::detail

namespace win32::detail {

// The USB HID usage id (as KeyEvent::usage takes it) of a Linux evdev key
// code, which is what Wayland's wl_keyboard.key carries (its XKB keycode is
// the evdev code + 8); 0 for a key with no usage here.
std::uint32_t UsageOfEvdevKey(std::uint32_t evdevCode);

}  // namespace win32::detail
