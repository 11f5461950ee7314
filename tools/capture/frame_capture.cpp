/*
 * Runs the whole program headless from a scripted input queue and copies the draws of one chosen
 * frame. Keys, an optional resize and the closing message are queued before start-up, each tagged
 * with a present count, so the main loop plays them and ends by itself. The global programState is
 * reset before and after, so captures share it and must not overlap.
 */
#include "tools/capture/frame_capture.h"

#include <utility>

#include "app/app.h"
#include "device/device.h"
#include "platform/d3d9/diagnostics.h"
#include "platform/win32/headless.h"
#include "scene/program_state.h"

namespace capture {

namespace {

constexpr int kBackBufferWidth = 800;  // the program's fixed back buffer
constexpr int kBackBufferHeight = 600;

View Pressing(WPARAM key, int times) {
    View view;
    view.keys.assign(static_cast<std::size_t>(times), key);
    return view;
}

}  // namespace

Frame CaptureFrame(const View& view) {
    Frame frame;
    // A negative frame counts as 0; cast to unsigned unclamped, it would become a huge present
    // count.
    const int shown = view.frame < 0 ? 0 : view.frame;
    const auto before = static_cast<std::uint64_t>(shown);

    win32::UseHeadlessWindows();
    programState = ProgramState{};
    for (const WPARAM key : view.keys) {
        win32::HeadlessInput input;
        input.kind = win32::HeadlessInput::Kind::KeyDown;
        input.key = key;
        input.afterPresents = before;
        win32::QueueHeadlessInput(input);
    }
    if (view.clientWidth != kBackBufferWidth || view.clientHeight != kBackBufferHeight) {
        win32::HeadlessInput resize;
        resize.kind = win32::HeadlessInput::Kind::Resize;
        resize.width = view.clientWidth;
        resize.height = view.clientHeight;
        resize.afterPresents = before;
        win32::QueueHeadlessInput(resize);
    }
    win32::HeadlessInput close;
    close.kind = win32::HeadlessInput::Kind::Close;
    // One present later than the input: for frame 3, keys arrive after 3 presents, draws made at
    // count 3 are kept, and the close comes after 4.
    close.afterPresents = before + 1;
    win32::QueueHeadlessInput(close);

    HWND window = nullptr;
    StartupFailure failure = StartupFailure::NoWindow;
    if (!StartProgram(nullptr, SW_SHOWNORMAL, &window, &failure)) {
        win32::UseHeadlessWindows();
        return frame;
    }
    d3d9::ObserveCoreDraws(programState.pDevice, [&](const d3d9::CoreDraw& d) {
        if (d.presents != before) return;
        Draw draw;
        draw.transform = d.transform;
        draw.state = d.state;
        draw.topology = d.topology;
        const auto* bytes = d.stream.data;
        // The bytes are copied whole, so firstVertex still indexes them correctly and the draw
        // outlives the callback.
        draw.vertices.assign(bytes, bytes + d.stream.count * d.stream.stride);
        draw.stride = d.stream.stride;
        draw.firstVertex = d.firstVertex;
        draw.primitiveCount = d.primitiveCount;
        frame.draws.push_back(std::move(draw));
    });
    const WPARAM status = RunMainLoop();
    StopDevice();
    programState = ProgramState{};
    win32::UseHeadlessWindows();
    // A nonzero exit status discards even captured draws, leaving the size at 0 × 0.
    if (status != 0) frame.draws.clear();
    if (!frame.draws.empty()) {
        frame.width = kBackBufferWidth;
        frame.height = kBackBufferHeight;
    }
    return frame;
}

View DefaultView() {
    return View{};
}

View CloseView() {
    return Pressing(VK_PRIOR, 15);
}

View GouraudView() {
    return Pressing(VK_F5, 1);
}

View InsideView() {
    View view = Pressing(VK_DOWN, 8);
    // Eight Down presses lower the eye from y 10 to 2, then eighteen Page Up presses bring z from
    // -20 to -2.
    view.keys.insert(view.keys.end(), 18, VK_PRIOR);
    return view;
}

View AboveView() {
    return Pressing(VK_PRIOR, 20);
}

}  // namespace capture
