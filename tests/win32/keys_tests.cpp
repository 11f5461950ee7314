// Desktop key events to Win32 key messages: virtual keys by layout and by
// place, the numpad with NumLock off and on, system keys, and the lParam bits.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/win32/keys.h"
#include "platform/win32/win32.h"

namespace {

using win32::detail::KeyEvent;
using win32::detail::KeyMessage;
using win32::detail::TranslateKey;

// USB HID usage ids (SDL's scancodes) of the keys the cases press.
enum Usage : std::uint32_t {
    // Letters run in alphabetical order from a = 4, whatever the layout prints on them: m is
    // twelve letters on, so 16, and q sixteen on, so 20.
    kA = 4,
    kM = 16,
    kQ = 20,
    // The digit row counts from 1 up to 9 and puts 0 last, so 0 is 39 and not 29. The numpad's
    // digits follow the same order, from 89 for 1 to 98 for 0.
    k1 = 30,
    k0 = 39,
    kMinus = 45,
    kEquals = 46,
    kLeftBracket = 47,
    kRightBracket = 48,
    kBackslash = 49,
    kSemicolon = 51,
    kApostrophe = 52,
    kGrave = 53,
    kComma = 54,
    kPeriod = 55,
    kSlash = 56,
    kCapsLock = 57,
    kF4 = 61,
    kF5 = 62,
    kF10 = 67,
    kF12 = 69,
    kScrollLock = 71,
    kPause = 72,
    kPageUp = 75,
    kNumLock = 83,
    kKpDivide = 84,
    kKpMultiply = 85,
    kKpMinus = 86,
    kKpPlus = 87,
    kKpEnter = 88,
    kKp1 = 89,
    kKp2 = 90,
    kKp3 = 91,
    kKp4 = 92,
    kKp5 = 93,
    kKp6 = 94,
    kKp7 = 95,
    kKp8 = 96,
    kKp9 = 97,
    kKp0 = 98,
    kKpPeriod = 99,
    kNonUsBackslash = 100,
    kApplication = 101,
    kVolumeUp = 128,
    // The four left modifiers come first and the right ones repeat their order, so each right key
    // is its left one plus 4: Ctrl 224 and 228, Alt 226 and 230.
    kLeftCtrl = 224,
    kLeftShift = 225,
    kLeftAlt = 226,
    kLeftGui = 227,
    kRightCtrl = 228,
    kRightShift = 229,
    kRightAlt = 230,
    kRightGui = 231,
};

// Bit 24 of lParam, which tells apart keys that share a scan code. Page Up and numpad 9 are both
// 0x49, NumLock and Pause both 0x45, and only this flag differs.
constexpr std::uint32_t kExtended = 1u << 24;

// The scan code sits in bits 16 to 23. For Page Up, 0x01490001 shifted right by 16 is 0x0149; the
// mask then drops the extended flag, which has landed on bit 8, and leaves 0x49.
std::uint32_t ScanCode(LPARAM lParam) {
    return (static_cast<std::uint32_t>(lParam) >> 16) & 0xFF;
}
bool Extended(LPARAM lParam) {
    return (static_cast<std::uint32_t>(lParam) & kExtended) != 0;
}

// Sets only the key's place and the character the layout gives it; 0 stands for no character. The
// other fields keep KeyEvent's defaults, and the cases below count on those meaning a first press
// with no modifier held and NumLock off.
KeyEvent Press(std::uint32_t usage, std::uint32_t character = 0) {
    KeyEvent e;
    e.usage = usage;
    e.character = character;
    return e;
}

// One press and what must come out of it. The message and the repeat count are the same for every
// row, so the loop checks them and the table leaves them out.
struct Case {
    const char* what;
    KeyEvent event;
    WPARAM virtualKey;
    std::uint32_t scanCode;
    bool extended;
};

// Plain presses, NumLock off, no modifier held: WM_KEYDOWN each.
TEST(TranslateKey, EveryKeyHasItsVirtualKeyScanCodeAndExtendedFlag) {
    // Takes the event by value, so it can wrap a Press() in the table and hand back the changed
    // copy.
    auto numLock = [](KeyEvent e) {
        e.numLock = true;
        return e;
    };
    // The scan code follows the key's place, while the virtual key follows the character where
    // that names one. Usage 20 typing 'a' gives 'A' with 0x10, the code of the US q. Where the
    // character names no virtual key, as with '&' or sharp s, or there is none, the place decides:
    // usage 30 typing '&' is still '1'.
    const Case cases[] = {
        {"a on US", Press(kA, 'a'), 'A', 0x1E, false},
        {"AZERTY's a, where US has q", Press(kQ, 'a'), 'A', 0x10, false},
        {"AZERTY's m, where US has ;", Press(kSemicolon, 'm'), 'M', 0x27, false},
        {"AZERTY's & on the digit row", Press(k1, '&'), '1', 0x02, false},
        {"0", Press(k0, '0'), '0', 0x0B, false},
        {"a letter key with no character", Press(kM), 'M', 0x32, false},
        {"German sharp s, where US has -", Press(kMinus, 0xDF), VK_OEM_MINUS, 0x0C, false},
        {"AZERTY's comma, where US has m", Press(kM, ','), VK_OEM_COMMA, 0x32, false},
        {";", Press(kSemicolon, ';'), VK_OEM_1, 0x27, false},
        {"/", Press(kSlash, '/'), VK_OEM_2, 0x35, false},
        {"`", Press(kGrave, '`'), VK_OEM_3, 0x29, false},
        {"[", Press(kLeftBracket, '['), VK_OEM_4, 0x1A, false},
        {"\\", Press(kBackslash, '\\'), VK_OEM_5, 0x2B, false},
        {"]", Press(kRightBracket, ']'), VK_OEM_6, 0x1B, false},
        {"'", Press(kApostrophe, '\''), VK_OEM_7, 0x28, false},
        {"=", Press(kEquals, '='), VK_OEM_PLUS, 0x0D, false},
        {",", Press(kComma, ','), VK_OEM_COMMA, 0x33, false},
        {"-", Press(kMinus, '-'), VK_OEM_MINUS, 0x0C, false},
        {".", Press(kPeriod, '.'), VK_OEM_PERIOD, 0x34, false},
        {"the ISO key beside left Shift", Press(kNonUsBackslash, '<'), VK_OEM_102, 0x56, false},
        {"CapsLock", Press(kCapsLock), VK_CAPITAL, 0x3A, false},
        {"Pause", Press(kPause), VK_PAUSE, 0x45, false},
        {"ScrollLock", Press(kScrollLock), VK_SCROLL, 0x46, false},
        {"NumLock", Press(kNumLock), VK_NUMLOCK, 0x45, true},
        {"left Windows", Press(kLeftGui), VK_LWIN, 0x5B, true},
        {"right Windows", Press(kRightGui), VK_RWIN, 0x5C, true},
        {"Menu", Press(kApplication), VK_APPS, 0x5D, true},
        {"left Shift", Press(kLeftShift), VK_SHIFT, 0x2A, false},
        {"right Shift", Press(kRightShift), VK_SHIFT, 0x36, false},
        {"left Ctrl", Press(kLeftCtrl), VK_CONTROL, 0x1D, false},
        {"right Ctrl", Press(kRightCtrl), VK_CONTROL, 0x1D, true},
        {"F12", Press(kF12), VK_F12, 0x58, false},
        {"Page Up", Press(kPageUp), VK_PRIOR, 0x49, true},
        // The numpad, NumLock off: navigation keys, extended flag clear.
        {"numpad 7", Press(kKp7), VK_HOME, 0x47, false},
        {"numpad 8", Press(kKp8), VK_UP, 0x48, false},
        {"numpad 9", Press(kKp9), VK_PRIOR, 0x49, false},
        {"numpad 4", Press(kKp4), VK_LEFT, 0x4B, false},
        {"numpad 5", Press(kKp5), VK_CLEAR, 0x4C, false},
        {"numpad 6", Press(kKp6), VK_RIGHT, 0x4D, false},
        {"numpad 1", Press(kKp1), VK_END, 0x4F, false},
        {"numpad 2", Press(kKp2), VK_DOWN, 0x50, false},
        {"numpad 3", Press(kKp3), VK_NEXT, 0x51, false},
        {"numpad 0", Press(kKp0), VK_INSERT, 0x52, false},
        {"numpad .", Press(kKpPeriod), VK_DELETE, 0x53, false},
        // NumLock on: digits and the decimal point.
        {"numpad 0, NumLock", numLock(Press(kKp0)), VK_NUMPAD0, 0x52, false},
        {"numpad 1, NumLock", numLock(Press(kKp1)), VK_NUMPAD1, 0x4F, false},
        {"numpad 5, NumLock", numLock(Press(kKp5)), VK_NUMPAD5, 0x4C, false},
        {"numpad 9, NumLock", numLock(Press(kKp9)), VK_NUMPAD9, 0x49, false},
        {"numpad ., NumLock", numLock(Press(kKpPeriod)), VK_DECIMAL, 0x53, false},
        // Either way.
        {"numpad *", Press(kKpMultiply), VK_MULTIPLY, 0x37, false},
        {"numpad +", numLock(Press(kKpPlus)), VK_ADD, 0x4E, false},
        {"numpad -", Press(kKpMinus), VK_SUBTRACT, 0x4A, false},
        {"numpad /", numLock(Press(kKpDivide)), VK_DIVIDE, 0x35, true},
        {"numpad Enter", Press(kKpEnter), VK_RETURN, 0x1C, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyMessage m;
        // A refused key ends the whole test here, as the message would have nothing worth
        // checking; the later rows then do not run.
        ASSERT_TRUE(TranslateKey(c.event, m));
        EXPECT_EQ(m.message, static_cast<UINT>(WM_KEYDOWN));
        EXPECT_EQ(m.virtualKey, c.virtualKey);
        EXPECT_EQ(ScanCode(m.lParam), c.scanCode);
        EXPECT_EQ(Extended(m.lParam), c.extended);
        EXPECT_EQ(m.lParam & 0xFFFF, 1);  // repeat count
    }
}

TEST(TranslateKey, KeysWindowsDoesNotKnowAreDropped) {
    KeyMessage m;
    // A real key that has no entry in the translation.
    EXPECT_FALSE(TranslateKey(Press(kVolumeUp), m));
    // Usage 0 is no key at all, the value UsageOfEvdevKey returns for codes it does not know.
    EXPECT_FALSE(TranslateKey(Press(0), m));
    // The largest usage must be refused without reading past any table, and the character 'a' must
    // not rescue it: a character counts only for a key whose place is known.
    EXPECT_FALSE(TranslateKey(Press(0xFFFFFFFFu, 'a'), m));
}

// Which message, and the context code (bit 29), transition (31) and previous
// state (30) bits.
TEST(TranslateKey, AltAndF10MakeSystemKeysAndTheStateBitsFollow) {
    // No character is set, so the virtual key comes from the place alone. The alt and ctrl
    // arguments are the modifiers reported with the event, not the key itself, which is why the
    // row for left Alt can pass alt as false.
    auto with = [](std::uint32_t usage, bool down, bool alt, bool ctrl = false, bool repeat = false) {
        KeyEvent e = Press(usage);
        e.down = down;
        e.alt = alt;
        e.ctrl = ctrl;
        e.repeat = repeat;
        return e;
    };
    // Alt without Ctrl makes a system key, and so do F10 and the Alt keys by themselves. With Ctrl
    // held too the message is a plain WM_KEYDOWN, yet the Alt bit stays set. The Alt bit tells
    // whether Alt is down at that event: set for Alt's own press, clear for its release and for
    // F10 alone. The wasDown column is true for repeats and for every release.
    const struct {
        const char* what;
        KeyEvent event;
        UINT message;
        bool altBit, wasDown, released;
    } cases[] = {
        {"F4", with(kF4, true, false), WM_KEYDOWN, false, false, false},
        {"Alt+F4", with(kF4, true, true), WM_SYSKEYDOWN, true, false, false},
        {"Alt+F5", with(kF5, true, true), WM_SYSKEYDOWN, true, false, false},
        {"Alt+F5 held", with(kF5, true, true, false, true), WM_SYSKEYDOWN, true, true, false},
        {"Alt+F5 released", with(kF5, false, true), WM_SYSKEYUP, true, true, true},
        {"F5 released after Alt", with(kF5, false, false), WM_KEYUP, false, true, true},
        {"left Alt pressed, modifiers not yet showing it", with(kLeftAlt, true, false), WM_SYSKEYDOWN, true, false,
         false},
        {"right Alt pressed", with(kRightAlt, true, true), WM_SYSKEYDOWN, true, false, false},
        {"left Alt released", with(kLeftAlt, false, false), WM_SYSKEYUP, false, true, true},
        {"F10", with(kF10, true, false), WM_SYSKEYDOWN, false, false, false},
        {"F10 released", with(kF10, false, false), WM_SYSKEYUP, false, true, true},
        {"Ctrl+Alt+F5 (AltGr)", with(kF5, true, true, true), WM_KEYDOWN, true, false, false},
        {"Page Up held", with(kPageUp, true, false, false, true), WM_KEYDOWN, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyMessage m;
        ASSERT_TRUE(TranslateKey(c.event, m));
        // The state is in the top three bits, so a held Alt+F5 starts with hex digit 6 (bits 29
        // and 30) and its release with E (all three).
        const auto bits = static_cast<std::uint32_t>(m.lParam);
        EXPECT_EQ(m.message, c.message);
        EXPECT_EQ((bits >> 29) & 1, c.altBit ? 1u : 0u);
        EXPECT_EQ((bits >> 30) & 1, c.wasDown ? 1u : 0u);
        EXPECT_EQ((bits >> 31) & 1, c.released ? 1u : 0u);
        // This matters for the release rows, where bit 31 is set. Passed through a signed 32-bit
        // value, 0xC0000001 would widen to a negative number in a 64-bit LPARAM.
        EXPECT_GE(m.lParam, 0);  // a DWORD widened, never sign-extended
    }
}

// Keys given by their virtual key (headless input) get the lParam of the key
// that gives it on a US keyboard: the dedicated key before the numpad's, the
// left one of a pair, the numpad's own where only it gives the key.
TEST(KeyDownOfVirtualKey, TakesTheUsualKeysScanCode) {
    // This goes the other way from TranslateKey, from a virtual key back to a place, where several
    // keys may give the same one. The last row shows that an unknown virtual key still makes a
    // message, with scan code 0, where TranslateKey would refuse.
    struct VkCase {
        const char* what;
        WPARAM vk;
        std::uint32_t scanCode;
        bool extended;
    } cases[] = {
        {"dedicated arrow, not numpad 4", VK_LEFT, 0x4B, true},
        {"dedicated Page Up, not numpad 9", VK_PRIOR, 0x49, true},
        {"main Enter, not numpad Enter", VK_RETURN, 0x1C, false},
        {"left Ctrl", VK_CONTROL, 0x1D, false},
        {"left Alt", VK_MENU, 0x38, false},
        {"a letter", 'Q', 0x10, false},
        {"a digit", '0', 0x0B, false},
        {"F10", VK_F10, 0x44, false},
        {"only the numpad gives it", VK_NUMPAD7, 0x47, false},
        {"numpad 5 with NumLock off", VK_CLEAR, 0x4C, false},
        {"no key gives it", 0xE8, 0, false},
    };
    for (const VkCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool repeat : {false, true}) {
            const KeyMessage m = win32::detail::KeyDownOfVirtualKey(c.vk, repeat);
            // WM_KEYDOWN holds even for the VK_MENU and VK_F10 rows, which TranslateKey would turn
            // into WM_SYSKEYDOWN.
            EXPECT_EQ(m.message, static_cast<UINT>(WM_KEYDOWN));
            EXPECT_EQ(m.virtualKey, c.vk);
            const auto bits = static_cast<std::uint32_t>(m.lParam);
            EXPECT_EQ(bits & 0xFFFF, 1u);  // one press
            EXPECT_EQ(ScanCode(m.lParam), c.scanCode);
            EXPECT_EQ(Extended(m.lParam), c.extended);
            // Reads bits 29 to 31 as one number, in which Alt counts 1, was down 2 and released 4.
            // A repeat must give exactly 2, so a stray Alt or release bit fails as well.
            EXPECT_EQ((bits >> 29) & 7, repeat ? 2u : 0u);  // no Alt; was down only when repeated; going down
        }
    }
}

}  // namespace
