// WinMain run headless from start to close: input queued beforehand as a user
// would give it, the frames that follow, the exit code, and the start-up
// failures that end the program with one line and status 1.
#include <gtest/gtest.h>

#include <set>

#include "app/app.h"
#include "app/startup_failure.h"
#include "platform/d3d9/diagnostics.h"
#include "platform/d3dx9/d3dx9.h"
#include "platform/win32/headless.h"
#include "scene/program_state.h"
#include "tests/scene/direct3d_seam.h"
#include "tests/scene/recording_device.h"

namespace {

using Kind = win32::HeadlessInput::Kind;

// An afterPresents of n holds the input back until n frames have been shown, so Key(VK_F5, 2)
// first shows in the third frame, index 2.
win32::HeadlessInput Key(WPARAM key, std::uint64_t afterPresents) {
    return {Kind::KeyDown, key, 0, 0, afterPresents};
}
win32::HeadlessInput Resize(int width, int height, std::uint64_t afterPresents) {
    return {Kind::Resize, 0, width, height, afterPresents};
}
win32::HeadlessInput Close(std::uint64_t afterPresents) {
    return {Kind::Close, 0, 0, 0, afterPresents};
}

// Returns the program's exit code. WinMain runs inside the test process, so programState can be
// read once it returns. The command line is a local array because WinMain takes a pointer to
// writable characters, which a string literal cannot give.
int RunWinMain() {
    char commandLine[] = "";
    return WinMain(nullptr, nullptr, commandLine, SW_SHOWNORMAL);
}

// programState is a global that WinMain and the window procedure change, so it is reset on both
// sides of each test. Calling UseHeadlessWindows again in TearDown keeps a test's window options
// from reaching the next one.
class MainLoop : public ::testing::Test {
protected:
    void SetUp() override {
        win32::UseHeadlessWindows();
        programState = ProgramState{};
    }
    void TearDown() override {
        win32::UseHeadlessWindows();
        programState = ProgramState{};
    }
};

// The eye of each frame, read back from the view matrix: eye = -translation · rotation^T.
D3DXVECTOR3 EyeOf(const D3DMATRIX& view) {
    // Rows 0 to 2 of the view matrix hold the rotation and row 3 the translation. This works
    // because the rotation's inverse is its transpose. For an eye at (0, 10, -20) looking at the
    // origin, row 3 is about (0, 0, 22.36) and m[1][2] about -0.447, so y comes back as -(22.36 *
    // -0.447) = 10.
    D3DXVECTOR3 eye;
    float* out[3] = {&eye.x, &eye.y, &eye.z};
    for (int i = 0; i < 3; ++i) {
        double sum = 0;
        for (int k = 0; k < 3; ++k) sum -= static_cast<double>(view.m[3][k]) * view.m[i][k];
        *out[i] = static_cast<float>(sum);
    }
    return eye;
}

// The inputs must all be queued before RunWinMain, which comes back only when the program has
// ended; the checks then work from the recorded calls and the final programState.
TEST_F(MainLoop, KeysSizeAndCloseQueuedBeforeStartAreTakenBetweenFrames) {
    recording::RecordingDirect3D direct3d;
    direct3d.presentToWindow = true;
    // The lambda holds direct3d by reference, so direct3d is declared first: locals are destroyed
    // in reverse order, and the factory scope ends before the object it hands out.
    recording::Direct3DFactoryScope factory{[&](UINT) -> IDirect3D9* { return &direct3d; }};

    // After two frames: the camera moves and the window is resized; after
    // five: the user closes the window.
    for (const win32::HeadlessInput& input :
         {Key(VK_PRIOR, 2), Key(VK_PRIOR, 2), Key(VK_LEFT, 2), Key(VK_F5, 2), Resize(400, 100, 2), Close(5)}) {
        win32::QueueHeadlessInput(input);
    }

    EXPECT_EQ(RunWinMain(), 0);

    const recording::Log& log = direct3d.log();
    EXPECT_TRUE(log.misuses.empty());
    // Exactly five frames: none after the quit message.
    EXPECT_EQ(log.Find("Present").size(), 5u);
    // The angle grows by one each frame, so it ends equal to the number of presents. Two PageUps
    // give the Z offset 2 and one Left gives the X offset -1.
    EXPECT_EQ(programState.spinAngle, 5.0f);
    EXPECT_EQ(programState.camOffsetZ, 2.0f);
    EXPECT_EQ(programState.camOffsetX, -1.0f);

    // Start-up, the first projection for 800 x 600, then the frames.
    std::vector<D3DXVECTOR3> eyes;
    // Dividing _11 by _22 cancels the field of view and leaves height / width: 600 / 800 = 0.75
    // and 100 / 400 = 0.25.
    std::vector<float> projectionXScales;
    bool gouraud = false;
    std::vector<bool> gouraudAtFrame;
    for (const recording::Call& call : log.calls) {
        if (call.op == "SetTransform" && call.args[0] == D3DTS_VIEW) eyes.push_back(EyeOf(call.matrix));
        if (call.op == "SetTransform" && call.args[0] == D3DTS_PROJECTION)
            projectionXScales.push_back(call.matrix._11 / call.matrix._22);
        // F5 sets the shade mode once and it stays in force, so the latest value is carried along
        // and sampled at each Present. That gives one entry per frame, even for frames that set
        // nothing.
        if (call.op == "SetRenderState" && call.args[0] == D3DRS_SHADEMODE) gouraud = call.args[1] == D3DSHADE_GOURAUD;
        if (call.op == "Present") gouraudAtFrame.push_back(gouraud);
    }
    // Must stop the test on failure, as the loop below indexes five eyes.
    ASSERT_EQ(eyes.size(), 5u);
    for (int frame = 0; frame < 5; ++frame) {
        const bool moved = frame >= 2;
        // The eye is (0, 10, -20) plus the camera offsets, so the keys move it to (-1, 10, -18).
        // The tolerance covers rounding, since the eye is worked back from float matrix entries.
        EXPECT_NEAR(eyes[frame].x, moved ? -1.0f : 0.0f, 1e-4) << "frame " << frame;
        EXPECT_NEAR(eyes[frame].y, 10.0f, 1e-4) << "frame " << frame;
        EXPECT_NEAR(eyes[frame].z, moved ? -18.0f : -20.0f, 1e-4) << "frame " << frame;
        EXPECT_EQ(gouraudAtFrame[frame], moved) << "frame " << frame;
    }
    // One projection comes from start-up and one from the resize. A size message that arrives
    // before the device exists would add none.
    ASSERT_EQ(projectionXScales.size(), 2u);
    EXPECT_FLOAT_EQ(projectionXScales[0], 0.75f);  // 800 x 600
    EXPECT_FLOAT_EQ(projectionXScales[1], 0.25f);  // 400 x 100

    // The device was released, then the Direct3D object; nothing is left.
    const std::vector<std::string> texts = log.Texts();
    // Compares the last two log entries, so nothing may be called after the Direct3D object's
    // release and the device must go before it.
    EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
              (std::vector<std::string>{"Device.Release()", "Direct3D.Release()"}));
    EXPECT_EQ(direct3d.device()->LiveBuffers(), 0);
    EXPECT_EQ(programState.pDevice, nullptr);
    EXPECT_EQ(programState.pD3D, nullptr);
}

// No factory scope is set here, so WinMain creates its own Direct3D object. There is no call log
// to read either, which is why clean-up is judged by the counts of live objects.
TEST_F(MainLoop, RunsOnTheSoftwareDeviceUntilClosedAndLeavesNothingBehind) {
    for (const win32::HeadlessInput& input : {Key(VK_UP, 1), Key(VK_F3, 1), Close(3)}) win32::QueueHeadlessInput(input);

    EXPECT_EQ(RunWinMain(), 0);

    EXPECT_EQ(programState.spinAngle, 3.0f);
    EXPECT_EQ(programState.camOffsetY, 1.0f);
    const d3d9::LiveObjects live = d3d9::CountLiveObjects();
    EXPECT_EQ(live.direct3d, 0);
    EXPECT_EQ(live.devices, 0);
    EXPECT_EQ(live.vertexBuffers, 0);
}

// In each case used below exactly one of the three flags is set, so the expected failure has a
// single cause.
struct FailureCase {
    const char* name;
    bool noWindow;
    bool noDirect3D;
    bool noDevice;
    StartupFailure expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name; otherwise it would
// dump the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// MainLoop already derives from testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class StartupFailureRun : public MainLoop, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartupFailureRun, EndsWithItsOneLineAndStatusOne) {
    const FailureCase c = GetParam();
    recording::RecordingDirect3D direct3d;
    direct3d.failCreateDevice = c.noDevice;
    recording::Direct3DFactoryScope factory{[&](UINT) -> IDirect3D9* { return c.noDirect3D ? nullptr : &direct3d; }};
    // Replaces the default set-up made in SetUp, so it has to come after that and before WinMain
    // runs.
    win32::UseHeadlessWindows({.refuseWindows = c.noWindow});

    // The capture spans only the run, so the comparison below sees all that WinMain wrote to
    // stderr and nothing else.
    testing::internal::CaptureStderr();
    const int status = RunWinMain();
    const std::string printed = testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, 1);
    // The expected text comes from the same function the program's line is compared with, so this
    // pins down which failure was reported and that it was printed once. The wording has its own
    // tests below.
    EXPECT_EQ(printed, StartupFailureLine("checkered-sphere", c.expected) + "\n");
    EXPECT_TRUE(direct3d.log().Find("Present").empty());
    EXPECT_EQ(programState.pDevice, nullptr);
    EXPECT_EQ(programState.pD3D, nullptr);
    // With no Direct3D object the factory hands out null, and the no-window case is left out as
    // well, so the count is checked just where device creation fails.
    if (!c.noWindow && !c.noDirect3D) {
        EXPECT_EQ(direct3d.references(), 0u) << "the Direct3D object is released";
    }

    // Nothing is left waiting: a start after it runs normally until closed.
    win32::UseHeadlessWindows();
    // A quit message left over from the failed start would end this run before its first frame, so
    // one Present shows that the queue was empty.
    win32::QueueHeadlessInput(Close(1));
    recording::RecordingDirect3D working;
    working.presentToWindow = true;
    recording::Direct3DFactoryScope again{[&](UINT) -> IDirect3D9* { return &working; }};
    EXPECT_EQ(RunWinMain(), 0);
    EXPECT_EQ(working.log().Find("Present").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Failures, StartupFailureRun,
                         ::testing::Values(FailureCase{"NoWindow", true, false, false, StartupFailure::NoWindow},
                                           FailureCase{"NoDirect3D", false, true, false, StartupFailure::NoDirect3D},
                                           FailureCase{"NoDevice", false, false, true, StartupFailure::NoDevice}),
                         [](const auto& info) { return std::string(info.param.name); });

// The reason passed in has a line break in it, so the checks for '\r' and '\n' show that it is
// flattened. Lines go into a set, where two failures with the same text would collapse and make
// the size fall short.
TEST(StartupFailureLines, EachIsOneLineOfItsOwnNamingTheProgram) {
    std::set<std::string> lines;
    const StartupFailure all[] = {StartupFailure::NoDisplay, StartupFailure::NoWindow, StartupFailure::NoDirect3D,
                                  StartupFailure::NoDevice,  StartupFailure::NoMemory, StartupFailure::DisplayLost,
                                  StartupFailure::WindowLost};
    for (const StartupFailure failure : all) {
        const std::string line = StartupFailureLine("checkered-sphere", failure, "reason\r\non two lines");
        // rfind with position 0 can match only at the start, so this means "begins with".
        EXPECT_EQ(line.rfind("checkered-sphere: ", 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        EXPECT_NE(line.find("reason"), std::string::npos) << line;
        EXPECT_NE(line.find("; "), std::string::npos) << "says what to do: " << line;
        lines.insert(line);
    }
    EXPECT_EQ(lines.size(), std::size(all));
    EXPECT_NE(StartupFailureLine("checkered-sphere", StartupFailure::NoDisplay).find("DISPLAY"), std::string::npos);
}

TEST(StartupFailureLines, TheWindowSystemsReasonIsShownEscaped) {
    // The reason can quote $DISPLAY as it was set: bytes that are not UTF-8,
    // a terminal escape, a backslash; line breaks still read as spaces.
    const std::string line = StartupFailureLine("checkered-sphere", StartupFailure::NoDisplay,
                                                "X11 display \":\xFF\x1B[31m\\\": \xC3\xA9\nnot available");
    // The line break has to become a space before the escaping, which would otherwise turn it into
    // \x0A. The bytes FF and 1B come out as \xFF and \x1B, the single backslash is doubled, and
    // the valid two-byte C3 A9 passes unchanged.
    EXPECT_EQ(line,
              "checkered-sphere: no display: cannot open a window (X11 display \":\\xFF\\x1B[31m\\\\\": "
              "\xC3\xA9 not available); set DISPLAY or run under xvfb-run");
}

}  // namespace
