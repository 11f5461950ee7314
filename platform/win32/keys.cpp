// Desktop key events to Win32 key messages (see keys.h).

#include "platform/win32/keys.h"

#include <initializer_list>

namespace win32::detail {
namespace {

// A key's place: its virtual key on a US layout, and the PC (set 1) scan code
// Windows reports for it, with the extended flag.
struct KeyPlace {
    std::uint32_t usage;
    WPARAM virtualKey;
    std::uint32_t scanCode;
    bool extended;
};

// USB HID usage ids of the keys that need one by name.
constexpr std::uint32_t kUsageA = 4;
constexpr std::uint32_t kUsageZ = 29;
constexpr std::uint32_t kUsage1 = 30;
constexpr std::uint32_t kUsage0 = 39;
constexpr std::uint32_t kUsageF1 = 58;
constexpr std::uint32_t kUsageF12 = 69;
constexpr std::uint32_t kUsageF13 = 104;
constexpr std::uint32_t kUsageF24 = 115;
constexpr std::uint32_t kUsageKeypad1 = 89;
constexpr std::uint32_t kUsageKeypad0 = 98;
constexpr std::uint32_t kUsageKeypadPeriod = 99;
constexpr std::uint32_t kUsageLeftAlt = 226;
constexpr std::uint32_t kUsageRightAlt = 230;

// Everything but letters, digits and function keys, which follow a rule.
constexpr KeyPlace kPlaces[] = {
    {40, VK_RETURN, 0x1C, false},    {41, VK_ESCAPE, 0x01, false},     {42, VK_BACK, 0x0E, false},
    {43, VK_TAB, 0x0F, false},       {44, VK_SPACE, 0x39, false},      {45, VK_OEM_MINUS, 0x0C, false},
    {46, VK_OEM_PLUS, 0x0D, false},  {47, VK_OEM_4, 0x1A, false},      {48, VK_OEM_6, 0x1B, false},
    {49, VK_OEM_5, 0x2B, false},     {50, VK_OEM_5, 0x2B, false},  // the ISO keyboard's key beside Enter sits where US has '\'
    {51, VK_OEM_1, 0x27, false},     {52, VK_OEM_7, 0x28, false},      {53, VK_OEM_3, 0x29, false},
    {54, VK_OEM_COMMA, 0x33, false}, {55, VK_OEM_PERIOD, 0x34, false}, {56, VK_OEM_2, 0x35, false},
    {57, VK_CAPITAL, 0x3A, false},   {70, VK_SNAPSHOT, 0x37, true},    {71, VK_SCROLL, 0x46, false},
    {72, VK_PAUSE, 0x45, false},  // Pause and NumLock share 0x45; NumLock is the extended one
    {73, VK_INSERT, 0x52, true},     {74, VK_HOME, 0x47, true},        {75, VK_PRIOR, 0x49, true},
    {76, VK_DELETE, 0x53, true},     {77, VK_END, 0x4F, true},         {78, VK_NEXT, 0x51, true},
    {79, VK_RIGHT, 0x4D, true},      {80, VK_LEFT, 0x4B, true},        {81, VK_DOWN, 0x50, true},
    {82, VK_UP, 0x48, true},         {83, VK_NUMLOCK, 0x45, true},     {84, VK_DIVIDE, 0x35, true},
    {85, VK_MULTIPLY, 0x37, false},  {86, VK_SUBTRACT, 0x4A, false},   {87, VK_ADD, 0x4E, false},
    {88, VK_RETURN, 0x1C, true},  // numpad Enter
    {100, VK_OEM_102, 0x56, false},  {101, VK_APPS, 0x5D, true},       {224, VK_CONTROL, 0x1D, false},
    {225, VK_SHIFT, 0x2A, false},    {226, VK_MENU, 0x38, false},      {227, VK_LWIN, 0x5B, true},
    {228, VK_CONTROL, 0x1D, true},   {229, VK_SHIFT, 0x36, false},     {230, VK_MENU, 0x38, true},
    {231, VK_RWIN, 0x5C, true},
};

// Numpad 1…9, 0 and '.', NumLock off: the navigation keys they are printed
// with, on the numpad's own scan codes and without the extended flag.
constexpr WPARAM kKeypadNavigation[] = {VK_END,  VK_DOWN, VK_NEXT,  VK_LEFT,   VK_CLEAR, VK_RIGHT,
                                        VK_HOME, VK_UP,   VK_PRIOR, VK_INSERT, VK_DELETE};
constexpr std::uint32_t kKeypadScanCodes[] = {0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52, 0x53};

// Set 1 scan codes of the letters, A to Z, and of F13…F24.
constexpr std::uint32_t kLetterScanCodes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
constexpr std::uint32_t kF13ScanCodes[12] = {0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x76};

bool Place(std::uint32_t usage, bool numLock, KeyPlace& out) {
    if (usage >= kUsageA && usage <= kUsageZ) {
        out = {usage, 'A' + (usage - kUsageA), kLetterScanCodes[usage - kUsageA], false};
        return true;
    }
    if (usage >= kUsage1 && usage <= kUsage0) {
        const std::uint32_t index = usage - kUsage1;  // 1…9, then 0
        out = {usage, index == 9 ? WPARAM{'0'} : WPARAM{'1' + index}, 0x02 + index, false};
        return true;
    }
    if (usage >= kUsageF1 && usage <= kUsageF12) {
        const std::uint32_t index = usage - kUsageF1;
        out = {usage, VK_F1 + index, index < 10 ? 0x3B + index : 0x57 + (index - 10), false};
        return true;
    }
    if (usage >= kUsageF13 && usage <= kUsageF24) {
        out = {usage, VK_F13 + (usage - kUsageF13), kF13ScanCodes[usage - kUsageF13], false};
        return true;
    }
    if (usage >= kUsageKeypad1 && usage <= kUsageKeypadPeriod) {
        const std::uint32_t index = usage - kUsageKeypad1;  // 1…9, 0, '.'
        WPARAM vk = kKeypadNavigation[index];
        if (numLock)
            vk = usage == kUsageKeypadPeriod ? VK_DECIMAL : (usage == kUsageKeypad0 ? 0 : index + 1) + VK_NUMPAD0;
        out = {usage, vk, kKeypadScanCodes[index], false};
        return true;
    }
    for (const KeyPlace& p : kPlaces) {
        if (p.usage == usage) {
            out = p;
            return true;
        }
    }
    return false;
}

// Keys whose virtual key follows the layout's character rather than the place.
bool IsCharacterKey(std::uint32_t usage) {
    return (usage >= kUsageA && usage <= kUsage0) || (usage >= 45 && usage <= 56) || usage == 100;
}

// The virtual key a layout's character stands for, or 0.
WPARAM VirtualKeyOfCharacter(std::uint32_t c) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    switch (c) {
        case ';': return VK_OEM_1;
        case '/': return VK_OEM_2;
        case '`': return VK_OEM_3;
        case '[': return VK_OEM_4;
        case '\\': return VK_OEM_5;
        case ']': return VK_OEM_6;
        case '\'': return VK_OEM_7;
        case '=':
        case '+': return VK_OEM_PLUS;
        case ',': return VK_OEM_COMMA;
        case '-': return VK_OEM_MINUS;
        case '.': return VK_OEM_PERIOD;
        default: return 0;
    }
}

// A key message's lParam: repeat count 1, the key's scan code and extended
// flag, and the state bits.
LPARAM KeyLParam(const KeyPlace& place, bool altDown, bool wasDown, bool released) {
    std::uint32_t bits = 1;  // repeat count
    bits |= place.scanCode << 16;
    if (place.extended) bits |= kKeyExtended;
    if (altDown) bits |= kKeyAltDown;
    if (wasDown) bits |= kKeyWasDown;
    if (released) bits |= kKeyReleased;
    return static_cast<LPARAM>(bits);  // a DWORD widened, as Windows does
}

// The highest usage id of a key with a virtual key.
constexpr std::uint32_t kLastUsage = 231;

}  // namespace

bool TranslateKey(const KeyEvent& event, KeyMessage& out) {
    KeyPlace place{};
    if (!Place(event.usage, event.numLock, place)) return false;
    WPARAM vk = place.virtualKey;
    if (IsCharacterKey(event.usage)) {
        const WPARAM fromLayout = VirtualKeyOfCharacter(event.character);
        // The digit row stays digits whatever it prints (as on AZERTY).
        const bool digitRow = event.usage >= kUsage1 && event.usage <= kUsage0;
        if (fromLayout != 0 && !(digitRow && (fromLayout < '0' || fromLayout > '9'))) vk = fromLayout;
    }

    const bool isAlt = event.usage == kUsageLeftAlt || event.usage == kUsageRightAlt;
    // The Alt key's own press holds Alt, whatever the modifier state says.
    const bool altDown = isAlt ? event.down : event.alt;
    const bool system = (altDown && !event.ctrl) || (isAlt && !event.ctrl) || vk == VK_F10;

    if (event.down)
        out.message = system ? WM_SYSKEYDOWN : WM_KEYDOWN;
    else
        out.message = system ? WM_SYSKEYUP : WM_KEYUP;
    out.virtualKey = vk;
    out.lParam = KeyLParam(place, altDown, !event.down || event.repeat, !event.down);
    return true;
}

KeyMessage KeyDownOfVirtualKey(WPARAM virtualKey, bool repeat) {
    // The first key in usage order that gives it, NumLock off: the dedicated
    // navigation keys come before the numpad's, the left modifiers before
    // the right ones; then with NumLock on, for the numpad's digits.
    KeyPlace found{0, virtualKey, 0, false};
    bool known = false;
    for (const bool numLock : {false, true}) {
        for (std::uint32_t usage = 0; usage <= kLastUsage && !known; ++usage) {
            KeyPlace place{};
            if (Place(usage, numLock, place) && place.virtualKey == virtualKey) {
                found = place;
                known = true;
            }
        }
    }
    return KeyMessage{WM_KEYDOWN, virtualKey, KeyLParam(found, false, repeat, false)};
}

}  // namespace win32::detail

namespace win32::detail {
namespace {

// Linux evdev key codes (linux/input-event-codes.h) of the keys with a usage
// here, beside their USB HID usage ids. The evdev codes run in the PC set 1
// order for the main block, so most of the table follows one keyboard row
// after another.
struct EvdevUsage {
    std::uint16_t evdev;
    std::uint8_t usage;
};

constexpr EvdevUsage kEvdevUsages[] = {
    {1, 41},    {2, 30},    {3, 31},    {4, 32},   {5, 33},    {6, 34},    {7, 35},    {8, 36},   {9, 37},   {10, 38},
    {11, 39},   {12, 45},   {13, 46},   {14, 42},  {15, 43},   {16, 20},   {17, 26},   {18, 8},   {19, 21},  {20, 23},
    {21, 28},   {22, 24},   {23, 12},   {24, 18},  {25, 19},   {26, 47},   {27, 48},   {28, 40},  {29, 224}, {30, 4},
    {31, 22},   {32, 7},    {33, 9},    {34, 10},  {35, 11},   {36, 13},   {37, 14},   {38, 15},  {39, 51},  {40, 52},
    {41, 53},   {42, 225},  {43, 49},   {44, 29},  {45, 27},   {46, 6},    {47, 25},   {48, 5},   {49, 17},  {50, 16},
    {51, 54},   {52, 55},   {53, 56},   {54, 229}, {55, 85},   {56, 226},  {57, 44},   {58, 57},  {59, 58},  {60, 59},
    {61, 60},   {62, 61},   {63, 62},   {64, 63},  {65, 64},   {66, 65},   {67, 66},   {68, 67},  {69, 83},  {70, 71},
    {71, 95},   {72, 96},   {73, 97},   {74, 86},  {75, 92},   {76, 93},   {77, 94},   {78, 87},  {79, 89},  {80, 90},
    {81, 91},   {82, 98},   {83, 99},   {86, 100}, {87, 68},   {88, 69},   {96, 88},   {97, 228}, {98, 84},  {99, 70},
    {100, 230}, {102, 74},  {103, 82},  {104, 75}, {105, 80},  {106, 79},  {107, 77},  {108, 81}, {109, 78}, {110, 73},
    {111, 76},  {116, 102}, {117, 103}, {119, 72}, {125, 227}, {126, 231}, {127, 101},
};

// F13…F24 are evdev 183…194 and usages 104…115.
constexpr std::uint32_t kEvdevF13 = 183;
constexpr std::uint32_t kEvdevF24 = 194;

}  // namespace

std::uint32_t UsageOfEvdevKey(std::uint32_t evdevCode) {
    if (evdevCode >= kEvdevF13 && evdevCode <= kEvdevF24) return kUsageF13 + (evdevCode - kEvdevF13);
    for (const EvdevUsage& e : kEvdevUsages)
        if (e.evdev == evdevCode) return e.usage;
    return 0;
}

}  // namespace win32::detail
