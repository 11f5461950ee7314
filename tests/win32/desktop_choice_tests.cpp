// Which window system the desktop's environment picks.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/win32/desktop_windows.h"

namespace {

using win32::ChooseDesktop;
using win32::DesktopChoice;

// One environment and the choice it must give. The strings go to ChooseDesktop as arguments, so
// the table doesn't depend on the desktop running it; nullptr is an unset variable, "" one set but
// empty.
struct ChoiceCase {
    const char* name;
    const char* sdlVideoDriver;
    const char* waylandDisplay;
    const char* waylandSocket;
    const char* display;
    DesktopChoice expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class DesktopChoiceTable : public testing::TestWithParam<ChoiceCase> {};

TEST_P(DesktopChoiceTable, Picks) {
    const ChoiceCase& c = GetParam();
    // All four arguments are const char*, so a swapped pair would still compile; keep them in the
    // order of the fields. In DriverX11OverWayland, "x11" must outweigh "wayland-0" and give Sdl.
    EXPECT_EQ(ChooseDesktop(c.sdlVideoDriver, c.waylandDisplay, c.waylandSocket, c.display), c.expected);
}

// The last argument names each test after its row, so row names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Environments, DesktopChoiceTable,
    testing::Values(
        // Both offered: Wayland first; X11 is its fallback.
        ChoiceCase{"BothOffered", nullptr, "wayland-0", nullptr, ":0", DesktopChoice::Wayland},
        ChoiceCase{"OnlyWayland", nullptr, "wayland-1", nullptr, nullptr, DesktopChoice::Wayland},
        ChoiceCase{"OnlyX11", nullptr, nullptr, nullptr, ":1", DesktopChoice::Sdl},
        ChoiceCase{"WaylandSocketHandedOver", nullptr, nullptr, "5", nullptr, DesktopChoice::Wayland},
        ChoiceCase{"EmptyVariablesAreUnset", "", "", "", ":0", DesktopChoice::Sdl},
        ChoiceCase{"Neither", nullptr, nullptr, nullptr, nullptr, DesktopChoice::None},
        ChoiceCase{"NeitherButEmpty", "", "", nullptr, "", DesktopChoice::None},
        ChoiceCase{"DriverWaylandIsOurs", "wayland", nullptr, nullptr, ":0", DesktopChoice::Wayland},
        ChoiceCase{"DriverX11OverWayland", "x11", "wayland-0", nullptr, ":0", DesktopChoice::Sdl},
        // Any other driver name is SDL's to judge, even with no display offered.
        ChoiceCase{"DriverOfSdlsOwn", "offscreen", nullptr, nullptr, nullptr, DesktopChoice::Sdl}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

}  // namespace
