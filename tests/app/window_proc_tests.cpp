// MainWindowProc as a table: each key's effect on the camera offsets or on the
// device's render states, what reaches DefWindowProcW (noted by the tests'
// own, which answers kAnswer) and that its answer is returned, size messages
// with and without a device, and the quit on destruction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/app.h"
#include "platform/d3dx9/d3dx9.h"
#include "platform/win32/headless.h"
#include "scene/program_state.h"
#include "scene/scene.h"
#include "tests/app/recording_default_procedure.h"
#include "tests/scene/recording_device.h"

namespace {

// A non-null handle that no window stands behind, enough where it is only passed on and compared.
// The close test needs a real window and creates one.
HWND FakeWindow() {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7070));
}

// The device belongs to the fixture while programState only points at it, so TearDown clears the
// pointer before the device is destroyed.
class WindowProcedure : public ::testing::Test {
protected:
    void SetUp() override {
        win32::UseHeadlessWindows();
        default_procedure::Forget();
        // The reset comes before the device is attached, as it would wipe the pointer.
        programState = ProgramState{};
        programState.pDevice = &device;
    }
    void TearDown() override {
        win32::UseHeadlessWindows();
        programState = ProgramState{};
    }
    recording::RecordingDevice device;
};

// dx, dy and dz are changes to the offsets, not final values. Zero can mean "no render state"
// because the D3DRS values start above it.
struct KeyCase {
    const char* name;
    WPARAM key;
    float dx, dy, dz;
    DWORD state;  // 0: the key sets no render state
    DWORD value;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyTable : public WindowProcedure, public ::testing::WithParamInterface<KeyCase> {};

// The offsets start at three different non-zero values, so a key that assigns instead of adding,
// or moves the wrong axis, is caught: Left must give 1, -3, 4.
TEST_P(KeyTable, KeyDownActsThenGoesToTheDefaultProcedure) {
    const KeyCase c = GetParam();
    programState.camOffsetX = 2.0f;
    programState.camOffsetY = -3.0f;
    programState.camOffsetZ = 4.0f;
    const LPARAM lParam = 0x00480001;

    EXPECT_EQ(MainWindowProc(FakeWindow(), WM_KEYDOWN, c.key, lParam), default_procedure::kAnswer);

    EXPECT_EQ(programState.camOffsetX, 2.0f + c.dx);
    EXPECT_EQ(programState.camOffsetY, -3.0f + c.dy);
    EXPECT_EQ(programState.camOffsetZ, 4.0f + c.dz);
    if (c.state != 0) {
        // The whole log is compared, so the key must make this one call and no other. For F1 the
        // text is "SetRenderState(22, 1)".
        EXPECT_EQ(device.log().Texts(), std::vector<std::string>{"SetRenderState(" + std::to_string(c.state) + ", " +
                                                                 std::to_string(c.value) + ")"});
    } else {
        EXPECT_TRUE(device.log().calls.empty());
    }
    const std::vector<default_procedure::Call>& calls = default_procedure::Calls();
    // Guards the access to calls[0], and also shows that the key is passed on once only.
    ASSERT_EQ(calls.size(), 1u);
    const default_procedure::Call& call = calls[0];
    EXPECT_EQ(call.window, FakeWindow());
    EXPECT_EQ(call.message, WM_KEYDOWN);
    EXPECT_EQ(call.wParam, c.key);
    EXPECT_EQ(call.lParam, lParam);
}

// Without a device (window creation and the first showing run before it
// exists) the render-state keys change nothing, and still go on.
TEST_P(KeyTable, WithoutADeviceOnlyTheOffsetsMove) {
    // SetUp leaves the offsets at zero, so the expected values are the changes themselves.
    const KeyCase c = GetParam();
    // Only the pointer is cleared. The fixture's device still exists, so its empty log shows that
    // nothing reached it by another way.
    programState.pDevice = nullptr;
    EXPECT_EQ(MainWindowProc(FakeWindow(), WM_KEYDOWN, c.key, 0), default_procedure::kAnswer);
    EXPECT_EQ(programState.camOffsetX, c.dx);
    EXPECT_EQ(programState.camOffsetY, c.dy);
    EXPECT_EQ(programState.camOffsetZ, c.dz);
    EXPECT_TRUE(device.log().calls.empty());
    EXPECT_EQ(default_procedure::Calls().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTable,
    ::testing::Values(KeyCase{"PageUp", VK_PRIOR, 0, 0, +1, 0, 0}, KeyCase{"PageDown", VK_NEXT, 0, 0, -1, 0, 0},
                      KeyCase{"Left", VK_LEFT, -1, 0, 0, 0, 0}, KeyCase{"Up", VK_UP, 0, +1, 0, 0, 0},
                      KeyCase{"Right", VK_RIGHT, +1, 0, 0, 0, 0}, KeyCase{"Down", VK_DOWN, 0, -1, 0, 0, 0},
                      KeyCase{"F1", VK_F1, 0, 0, 0, D3DRS_CULLMODE, D3DCULL_NONE},
                      KeyCase{"F2", VK_F2, 0, 0, 0, D3DRS_CULLMODE, D3DCULL_CCW},
                      KeyCase{"F3", VK_F3, 0, 0, 0, D3DRS_CULLMODE, D3DCULL_CW},
                      KeyCase{"F4", VK_F4, 0, 0, 0, D3DRS_SHADEMODE, D3DSHADE_FLAT},
                      KeyCase{"F5", VK_F5, 0, 0, 0, D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
                      KeyCase{"F6", VK_F6, 0, 0, 0, D3DRS_ZENABLE, D3DZB_TRUE},
                      KeyCase{"F7", VK_F7, 0, 0, 0, D3DRS_ZENABLE, D3DZB_FALSE},
                      // Keys outside the table: no effect of their own.
                      KeyCase{"Home", VK_HOME, 0, 0, 0, 0, 0}, KeyCase{"F8", VK_F8, 0, 0, 0, 0, 0},
                      KeyCase{"Escape", VK_ESCAPE, 0, 0, 0, 0, 0}, KeyCase{"Space", VK_SPACE, 0, 0, 0, 0, 0},
                      KeyCase{"LetterA", 'A', 0, 0, 0, 0, 0}, KeyCase{"Digit1", '1', 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Twenty steps bring the eye from z = -20 to 0, at (0, 10, 0). It then looks straight down,
// parallel to the up vector, so their cross product has zero length and gives no sideways axis.
TEST_F(WindowProcedure, TwentyPageUpsPutTheEyeStraightAboveTheOrigin) {
    for (int i = 0; i < 20; ++i) MainWindowProc(FakeWindow(), WM_KEYDOWN, VK_PRIOR, 0);
    EXPECT_EQ(programState.camOffsetZ, 20.0f);

    device.log().calls.clear();
    DrawFrame();
    D3DXMATRIX expected;
    const D3DXVECTOR3 eye(0, 10, 0);
    const D3DXVECTOR3 at(0, 0, 0);
    const D3DXVECTOR3 up(0, 1, 0);
    D3DXMatrixLookAtLH(&expected, &eye, &at, &up);
    const D3DMATRIX& view = device.transforms.at(D3DTS_VIEW);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Exact equality is fair because both matrices should come from the same call with the
            // same inputs. NaN never equals itself, so it would fail here too.
            EXPECT_EQ(view.m[r][c], expected.m[r][c]) << r << c;
            EXPECT_TRUE(std::isfinite(view.m[r][c]));
        }
    }
}

// xScale is height / width, as in 250 / 1000 = 0.25. The sizes are WORDs because WM_SIZE packs
// both into one lParam, width in the low word and height in the high one.
struct SizeCase {
    const char* name;
    WORD width;
    WORD height;
    float xScale;  // the projection's _11, relative to its _22
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class SizeMessage : public WindowProcedure, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeMessage, RebuildsTheProjectionFromTheNewClientSize) {
    const SizeCase c = GetParam();
    EXPECT_EQ(MainWindowProc(FakeWindow(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.width, c.height)), 0);
    EXPECT_TRUE(default_procedure::Calls().empty());
    // 3 is D3DTS_PROJECTION. Comparing the full log shows that a resize sets the projection once
    // and touches nothing else.
    ASSERT_EQ(device.log().Texts(), std::vector<std::string>{"SetTransform(3, ptr)"});
    const D3DMATRIX& projection = device.transforms.at(D3DTS_PROJECTION);
    // NaN compares unequal to everything, so the 0 x 0 case (0 / 0) needs its own branch. 800 x 0
    // does not: 0 / 800 is a plain 0.
    if (std::isnan(c.xScale)) {
        EXPECT_TRUE(std::isnan(projection._11));
    } else {
        EXPECT_FLOAT_EQ(projection._11, projection._22 * c.xScale);
    }
}

// TallAndNarrow tells unsigned from signed words: 65535 / 1 is 65535, where a height read as -1
// would give -1.
INSTANTIATE_TEST_SUITE_P(Sizes, SizeMessage,
                         ::testing::Values(SizeCase{"Start", 800, 600, 0.75f}, SizeCase{"Wide", 1000, 250, 0.25f},
                                           // Each word is unsigned: 65535 is not -1.
                                           SizeCase{"LargestWords", 0xFFFF, 0xFFFF, 1.0f},
                                           SizeCase{"TallAndNarrow", 1, 0xFFFF, 65535.0f},
                                           // Minimised: 0 x 0 goes through like any other size.
                                           SizeCase{"Minimised", 0, 0, NAN}, SizeCase{"NoHeight", 800, 0, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowProcedure, ASizeMessageBeforeTheDeviceExistsChangesNothing) {
    programState.pDevice = nullptr;
    // Copied after the device pointer is cleared, so the byte comparison covers just what the
    // message itself might change.
    const ProgramState before = programState;
    EXPECT_EQ(MainWindowProc(FakeWindow(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(640, 480)), 0);
    EXPECT_EQ(std::memcmp(&before, &programState, sizeof(ProgramState)), 0);
    EXPECT_TRUE(default_procedure::Calls().empty());
    EXPECT_TRUE(device.log().calls.empty());
}

TEST_F(WindowProcedure, DestroyPostsTheQuitMessageWithCodeZero) {
    EXPECT_EQ(MainWindowProc(FakeWindow(), WM_DESTROY, 0, 0), 0);
    EXPECT_TRUE(default_procedure::Calls().empty());
    // The null window and zero range let any message through, so the quit must be the first one
    // waiting. PM_REMOVE takes it off the queue.
    MSG msg = {};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 0u);
}

TEST_F(WindowProcedure, EveryOtherMessageGoesToTheDefaultProcedure) {
    // Key-up and character messages are in the list to show that only WM_KEYDOWN moves the camera.
    // The arguments 12 and 34 differ so that swapped parameters would show.
    const std::vector<UINT> messages = {WM_NULL, WM_CREATE, WM_KEYUP, WM_CHAR, 0x0113u, 0x8000u};
    for (const UINT message : messages) {
        EXPECT_EQ(MainWindowProc(FakeWindow(), message, 12, 34), default_procedure::kAnswer) << message;
    }
    const std::vector<default_procedure::Call>& calls = default_procedure::Calls();
    // Equal sizes make the indexing below valid, and the loop then checks that the messages were
    // passed on in the order they came.
    ASSERT_EQ(calls.size(), messages.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].window, FakeWindow());
        EXPECT_EQ(calls[i].message, messages[i]);
        EXPECT_EQ(calls[i].wParam, 12u);
        EXPECT_EQ(calls[i].lParam, 34);
    }
    EXPECT_TRUE(device.log().calls.empty());
    EXPECT_EQ(programState.camOffsetX, 0.0f);
    EXPECT_EQ(programState.camOffsetY, 0.0f);
    EXPECT_EQ(programState.camOffsetZ, 0.0f);
}

// The close request goes on too, and the default procedure's answer to it
// (destroying the window) reaches the program as WM_DESTROY and the quit.
TEST_F(WindowProcedure, TheCloseRequestEndsInTheQuitMessage) {
    // Creating a window can itself send messages, such as a size; without a device these set no
    // projection.
    programState.pDevice = nullptr;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    // Ties the window to MainWindowProc, so the WM_DESTROY sent while it is being destroyed comes
    // back to the procedure under test.
    wc.lpfnWndProc = MainWindowProc;
    wc.lpszClassName = L"CloseTest";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    const HWND window =
        CreateWindowExW(0, L"CloseTest", L"", WS_OVERLAPPEDWINDOW, 0, 0, 80, 60, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);

    // The 0 is the recording procedure's answer to WM_CLOSE, the one message it does not answer
    // with kAnswer. By the time it returns, the window is destroyed and WM_DESTROY has posted the
    // quit.
    EXPECT_EQ(MainWindowProc(window, WM_CLOSE, 0, 0), 0);

    EXPECT_FALSE(IsWindow(window));
    MSG msg = {};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
}

}  // namespace
