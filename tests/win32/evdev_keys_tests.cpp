// Wayland's key codes (Linux evdev codes) to USB HID usages, checked through
// the whole key translation: the virtual key and the PC scan code a Wayland
// key ends up with must be those Windows gives the same physical key.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "platform/win32/keys.h"
#include "platform/win32/win32.h"

namespace {

using win32::detail::KeyEvent;
using win32::detail::KeyMessage;
using win32::detail::TranslateKey;
using win32::detail::UsageOfEvdevKey;

constexpr std::uint32_t kExtended = 1u << 24;

bool Translate(std::uint32_t evdev, KeyMessage& out, bool numLock = false) {
    KeyEvent event;
    event.usage = UsageOfEvdevKey(evdev);
    event.numLock = numLock;
    return event.usage != 0 && TranslateKey(event, out);
}

std::uint32_t ScanCode(const KeyMessage& m) {
    return (static_cast<std::uint32_t>(m.lParam) >> 16) & 0xFF;
}
bool Extended(const KeyMessage& m) {
    return (static_cast<std::uint32_t>(m.lParam) & kExtended) != 0;
}

// The main block's evdev codes are the PC set 1 scan codes of the same keys,
// so every key there that has a virtual key must come out with its own code
// as the scan code, not extended but for NumLock, as Windows has it. (84 and
// 85 are keys no US or ISO board has.)
TEST(EvdevKeys, MainBlockScanCodesAreTheEvdevCodes) {
    int mapped = 0;
    for (std::uint32_t evdev = 1; evdev <= 88; ++evdev) {
        if (evdev == 84 || evdev == 85) continue;
        KeyMessage m;
        ASSERT_TRUE(Translate(evdev, m)) << "evdev " << evdev;
        EXPECT_EQ(ScanCode(m), evdev) << "evdev " << evdev;
        EXPECT_EQ(Extended(m), evdev == 69) << "evdev " << evdev;
        ++mapped;
    }
    EXPECT_EQ(mapped, 86);
}

struct EvdevCase {
    const char* name;
    std::uint32_t evdev;
    WPARAM virtualKey;
    std::uint32_t scanCode;
    bool extended;
    bool numLock = false;
};

void PrintTo(const EvdevCase& c, std::ostream* os) {
    *os << c.name;
}

class EvdevKeyTable : public testing::TestWithParam<EvdevCase> {};

TEST_P(EvdevKeyTable, GivesTheWindowsKey) {
    const EvdevCase& c = GetParam();
    KeyMessage m;
    ASSERT_TRUE(Translate(c.evdev, m, c.numLock));
    // F10 and an Alt key's own press are system keys.
    EXPECT_EQ(m.message, c.virtualKey == VK_F10 || c.virtualKey == VK_MENU ? WM_SYSKEYDOWN : WM_KEYDOWN);
    EXPECT_EQ(m.virtualKey, c.virtualKey);
    EXPECT_EQ(ScanCode(m), c.scanCode);
    EXPECT_EQ(Extended(m), c.extended);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EvdevKeyTable,
    testing::Values(
        // The program's keys.
        EvdevCase{"PageUp", 104, VK_PRIOR, 0x49, true}, EvdevCase{"PageDown", 109, VK_NEXT, 0x51, true},
        EvdevCase{"Left", 105, VK_LEFT, 0x4B, true}, EvdevCase{"Right", 106, VK_RIGHT, 0x4D, true},
        EvdevCase{"Up", 103, VK_UP, 0x48, true}, EvdevCase{"Down", 108, VK_DOWN, 0x50, true},
        EvdevCase{"F1", 59, VK_F1, 0x3B, false}, EvdevCase{"F4", 62, VK_F4, 0x3E, false},
        EvdevCase{"F7", 65, VK_F7, 0x41, false}, EvdevCase{"F10", 68, VK_F10, 0x44, false},
        // The numpad: NumLock off gives the navigation keys on the numpad's own codes.
        EvdevCase{"Keypad9NumLockOff", 73, VK_PRIOR, 0x49, false},
        EvdevCase{"Keypad3NumLockOff", 81, VK_NEXT, 0x51, false},
        EvdevCase{"Keypad8NumLockOff", 72, VK_UP, 0x48, false},
        EvdevCase{"Keypad9NumLockOn", 73, VK_NUMPAD9, 0x49, false, true},
        EvdevCase{"Keypad0NumLockOn", 82, VK_NUMPAD0, 0x52, false, true},
        EvdevCase{"KeypadPeriodNumLockOn", 83, VK_DECIMAL, 0x53, false, true},
        EvdevCase{"KeypadEnter", 96, VK_RETURN, 0x1C, true}, EvdevCase{"KeypadSlash", 98, VK_DIVIDE, 0x35, true},
        EvdevCase{"KeypadAsterisk", 55, VK_MULTIPLY, 0x37, false},
        // The keys outside the main block, each with the extended flag.
        EvdevCase{"RightCtrl", 97, VK_CONTROL, 0x1D, true}, EvdevCase{"RightAlt", 100, VK_MENU, 0x38, true},
        EvdevCase{"Home", 102, VK_HOME, 0x47, true}, EvdevCase{"End", 107, VK_END, 0x4F, true},
        EvdevCase{"Insert", 110, VK_INSERT, 0x52, true}, EvdevCase{"Delete", 111, VK_DELETE, 0x53, true},
        EvdevCase{"PrintScreen", 99, VK_SNAPSHOT, 0x37, true}, EvdevCase{"Pause", 119, VK_PAUSE, 0x45, false},
        EvdevCase{"LeftMeta", 125, VK_LWIN, 0x5B, true}, EvdevCase{"RightMeta", 126, VK_RWIN, 0x5C, true},
        EvdevCase{"Menu", 127, VK_APPS, 0x5D, true},
        // Beside the main block's order: the ISO key, F11/F12 and the high function keys.
        EvdevCase{"IsoBackslash", 86, VK_OEM_102, 0x56, false}, EvdevCase{"F11", 87, VK_F11, 0x57, false},
        EvdevCase{"F12", 88, VK_F12, 0x58, false}, EvdevCase{"F13", 183, VK_F13, 0x64, false},
        EvdevCase{"F24", 194, VK_F24, 0x76, false}),
    [](const testing::TestParamInfo<EvdevCase>& info) { return std::string(info.param.name); });

// Codes with no Windows key, or no key at all, give no usage, and so no message.
TEST(EvdevKeys, UnknownCodesGiveNoUsage) {
    for (const std::uint32_t evdev : {0u, 84u, 113u /* mute */, 182u, 195u, 240u, 0x2FFu, 0xFFFFFFFFu})
        EXPECT_EQ(UsageOfEvdevKey(evdev), 0u) << "evdev " << evdev;
}

}  // namespace
