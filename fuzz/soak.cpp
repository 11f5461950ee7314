// sphere-soak: the program's scene for many frames, headless, with random
// messages through its own window procedure between frames, the camera sent
// a million units away and back through the sphere. Passes when:
//  - the device objects alive after every frame are those alive after the
//    first (the last piece's buffer stays bound, so alive, between frames),
//    and nothing is alive once the device is stopped;
//  - peak resident memory after all frames is within 1 MB of that after the
//    first 1,000;
//  - every presented pixel is one the scene can draw: black, or red through
//    white (r = 255, g = b);
//  - nine in ten or more of the frames that must show the sphere (the eye
//    outside it, within the far plane, a projection that leaves it pixels
//    across) show both its red and its white cells;
//  - the close request ends the run with quit code 0.
//
//   sphere-soak --frames N [--seed S]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "app/app.h"
#include "app/startup_failure.h"
#include "device/device.h"
#include "platform/d3d9/diagnostics.h"
#include "platform/win32/headless.h"
#include "platform/win32/present.h"
#include "scene/program_state.h"
#include "scene/scene.h"

#if defined(__SANITIZE_ADDRESS__)
#define SOAK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_UNDER_ASAN 1
#endif
#endif

#ifdef SOAK_UNDER_ASAN
// AddressSanitizer holds freed blocks back (up to 256 MB by default) to catch
// use after free; the frame's short-lived vectors would then read as growth.
// A small quarantine keeps the catch and makes the memory figure mean something.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=1";
}
#endif

namespace {

constexpr const char* kName = "sphere-soak";
constexpr long kMemoryBaselineFrame = 1000;
constexpr long kAllowedGrowthKb = 1024;

// Peak resident set size so far, in kB (VmHWM in /proc/self/status).
long PeakResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

void PrintLive(const char* when, const d3d9::LiveObjects& live) {
    std::printf("live objects %s: direct3d %lld, devices %lld, vertex buffers %lld (%lld bytes)\n", when,
                static_cast<long long>(live.direct3d), static_cast<long long>(live.devices),
                static_cast<long long>(live.vertexBuffers), static_cast<long long>(live.vertexBufferBytes));
}

bool SameLive(const d3d9::LiveObjects& a, const d3d9::LiveObjects& b) {
    return a.direct3d == b.direct3d && a.devices == b.devices && a.vertexBuffers == b.vertexBuffers &&
           a.vertexBufferBytes == b.vertexBufferBytes;
}

// Takes every waiting message to the window procedure, as the main loop
// does; true when the quit message came.
// The client size the window procedure last handed to SetProjection: the
// picture's shape depends on it. Every WM_SIZE reaches the procedure either
// through the loop below or through the storm's own SendMessageW, and each
// is noted on the way.
struct ProjectionSize {
    int width = 0;
    int height = 0;
};
ProjectionSize lastProjection;

void NoteSize(UINT message, LPARAM lParam) {
    if (message == WM_SIZE) lastProjection = ProjectionSize{LOWORD(lParam), HIWORD(lParam)};
}

bool TakeMessages(int* quitCode) {
    MSG msg = {};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            *quitCode = static_cast<int>(msg.wParam);
            return true;
        }
        NoteSize(msg.message, msg.lParam);
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return false;
}

class Storm {
public:
    Storm(HWND window, std::uint64_t seed) : window_(window), rng_(seed) {}

    // Some messages before the next frame, and now and then a new place for the camera.
    void BetweenFrames(long frame) {
        if (frame % 50 == 0) MoveCamera();
        const unsigned events = Below(4);
        for (unsigned i = 0; i < events; ++i) OneEvent();
    }

private:
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
    float Offset(float reach) {
        return static_cast<float>(static_cast<double>(rng_() % 2000001) / 1000000.0 - 1.0) * reach;
    }

    void Deliver(UINT message, WPARAM wParam, LPARAM lParam) {
        // Half sent straight to the procedure, half posted and taken by the loop.
        if (Below(2) == 0) {
            NoteSize(message, lParam);
            SendMessageW(window_, message, wParam, lParam);
        } else {
            PostMessageW(window_, message, wParam, lParam);
        }
    }

    void OneEvent() {
        static const WPARAM kListed[] = {VK_PRIOR, VK_NEXT, VK_LEFT, VK_UP, VK_RIGHT, VK_DOWN, VK_F1,
                                         VK_F2,    VK_F3,   VK_F4,   VK_F5, VK_F6,    VK_F7};
        switch (Below(10)) {
            case 0:
            case 1:
            case 2:
            case 3: Deliver(WM_KEYDOWN, kListed[Below(sizeof kListed / sizeof kListed[0])], 1); break;
            case 4:
                // Any virtual-key code, listed or not, and lParams of any shape.
                Deliver(WM_KEYDOWN, Below(256), static_cast<LPARAM>(rng_()));
                break;
            case 5: {
                static const WORD kSides[] = {0, 1, 65535, 800, 600, 2, 17};
                const WORD w = Below(2) == 0 ? kSides[Below(7)] : static_cast<WORD>(Below(65536));
                const WORD h = Below(2) == 0 ? kSides[Below(7)] : static_cast<WORD>(Below(65536));
                Deliver(WM_SIZE, Below(3), MAKELPARAM(w, h));
                break;
            }
            case 6: {
                // Through the window system, as a user at a desktop would.
                win32::HeadlessInput input;
                static const win32::HeadlessInput::Kind kKinds[] = {win32::HeadlessInput::Kind::Minimize,
                                                                    win32::HeadlessInput::Kind::Restore,
                                                                    win32::HeadlessInput::Kind::Resize};
                input.kind = kKinds[Below(3)];
                input.width = static_cast<int>(Below(2) == 0 ? Below(3) : Below(70000));
                input.height = static_cast<int>(Below(2) == 0 ? Below(3) : Below(70000));
                win32::QueueHeadlessInput(input);
                break;
            }
            case 7: {
                // A burst of held-key repeats: many moves in one go.
                const WPARAM key = kListed[Below(6)];
                const unsigned count = 1 + Below(60);
                for (unsigned i = 0; i < count; ++i) Deliver(WM_KEYDOWN, key, 1 | (1 << 30));
                break;
            }
            default: {
                // Any other message the window might get; those that end the
                // window or are owed a valid pointer are left out.
                const UINT message = Below(0x500);
                if (message == WM_DESTROY || message == WM_CLOSE || message == WM_QUIT || message == WM_CREATE) break;
                Deliver(message, static_cast<WPARAM>(rng_()), static_cast<LPARAM>(rng_()));
                break;
            }
        }
    }

    // The eye sits at (x, y + 10, z - 20) for offsets (x, y, z).
    void MoveCamera() {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        switch (Below(8)) {
            case 0:  // back to the start
                break;
            case 1:  // far away, up to a million units either way on each axis
                x = Offset(1e6f);
                y = Offset(1e6f);
                z = Offset(1e6f);
                break;
            case 2:  // inside the sphere (radius 5)
                x = Offset(2.0f);
                y = Offset(2.0f) - 10.0f;
                z = Offset(2.0f) + 20.0f;
                break;
            case 3:  // the eye at the origin, where it looks
                y = -10.0f;
                z = 20.0f;
                break;
            case 4:  // straight above the origin, or straight below
                y = Offset(1e3f);
                z = 20.0f;
                break;
            case 5:  // on the sphere's surface
                y = -10.0f;
                z = 25.0f;
                break;
            case 6:  // just beside the far plane and beyond it
                z = -80.0f - Offset(30.0f);
                break;
            default:  // wherever the keys have taken it
                return;
        }
        programState.camOffsetX = x;
        programState.camOffsetY = y;
        programState.camOffsetZ = z;
    }

    HWND window_;
    std::mt19937_64 rng_;
};

// Every pixel black, or red through white with green equal to blue. Sets
// redAndWhite when both halves of that range are there: the sphere's cells.
bool OnlySceneColours(const win32::Image& image, bool* redAndWhite) {
    bool red = false;
    bool white = false;
    for (std::uint32_t pixel : image.pixels) {
        if (pixel == 0xFF000000u) continue;
        const std::uint32_t r = (pixel >> 16) & 0xFF;
        const std::uint32_t g = (pixel >> 8) & 0xFF;
        const std::uint32_t b = pixel & 0xFF;
        if ((pixel >> 24) != 0xFF || r != 255 || g != b) return false;
        (g < 128 ? red : white) = true;
    }
    *redAndWhite = red && white;
    return true;
}

// The sphere the program draws: radius 5 about the origin; the eye sits at
// (x, y + 10, z - 20) for camera offsets (x, y, z) and looks at the origin,
// through a 45-degree field of view from 1 to 100 units.
constexpr double kSphereRadius = 5.0;
constexpr double kFarPlane = 100.0;
constexpr double kCotHalfFov = 2.414213562373095;

// Whether the frame must show the sphere's red and white cells: the eye
// outside it, its centre within the far plane, and the last projection's
// shape (the client size SetProjection last had) leaving it two pixels or
// more across each way on the 800 x 600 back buffer.
bool SphereInView() {
    if (lastProjection.width <= 0 || lastProjection.height <= 0) return false;
    const double x = static_cast<double>(programState.camOffsetX);
    const double y = static_cast<double>(programState.camOffsetY) + 10.0;
    const double z = static_cast<double>(programState.camOffsetZ) - 20.0;
    const double distance = std::sqrt(x * x + y * y + z * z);
    if (!(distance > kSphereRadius && distance < kFarPlane)) return false;
    const double aspect = static_cast<double>(lastProjection.width) / static_cast<double>(lastProjection.height);
    const double across = kSphereRadius / distance * kCotHalfFov;  // sphere radius over the half view height
    return across / aspect * 400.0 >= 2.0 && across * 300.0 >= 2.0;
}

bool ParseCount(const char* text, unsigned long long* out) {
    char* end = nullptr;
    *out = std::strtoull(text, &end, 10);
    return end != text && *end == '\0' && text[0] != '-';
}

int Usage() {
    std::fprintf(stderr, "usage: %s --frames N [--seed S]\n", kName);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long frames = 0;
    unsigned long long seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames" && i + 1 < argc && ParseCount(argv[++i], &frames) && frames > 0) continue;
        if (arg == "--seed" && i + 1 < argc && ParseCount(argv[++i], &seed)) continue;
        return Usage();
    }
    if (frames == 0) return Usage();

    win32::UseHeadlessWindows();
    HWND window = nullptr;
    StartupFailure failure = StartupFailure::NoWindow;
    if (!StartProgram(nullptr, SW_SHOWNORMAL, &window, &failure)) return ReportStartupFailure(kName, failure);
    lastProjection = ProjectionSize{800, 600};  // start-up's own SetProjection

    std::printf("%s: %llu frames, seed %llu\n", kName, frames, seed);
    const d3d9::LiveObjects atStart = d3d9::CountLiveObjects();
    d3d9::LiveObjects before;
    unsigned long long framesWithOtherLive = 0;

    Storm storm(window, seed);
    win32::Image image;
    long peakAtBaseline = -1;
    unsigned long long badFrames = 0;
    unsigned long long sphereFrames = 0;
    unsigned long long inViewFrames = 0;
    int quitCode = 0;
    bool quitEarly = false;
    for (unsigned long long frame = 1; frame <= frames; ++frame) {
        storm.BetweenFrames(static_cast<long>(frame));
        if (TakeMessages(&quitCode)) {
            quitEarly = true;
            break;
        }
        DrawFrame();
        if (frame == 1) {
            before = d3d9::CountLiveObjects();
        } else if (!SameLive(before, d3d9::CountLiveObjects())) {
            ++framesWithOtherLive;
        }
        bool sphereSeen = false;
        if (!win32::LastPresentedImage(window, image) || image.width != 800 || image.height != 600 ||
            !OnlySceneColours(image, &sphereSeen)) {
            if (badFrames++ == 0) std::printf("frame %llu: the picture holds a colour the scene cannot draw\n", frame);
        }
        if (SphereInView()) {
            ++inViewFrames;
            sphereFrames += sphereSeen ? 1 : 0;
        }
        if (static_cast<long>(frame) == kMemoryBaselineFrame) peakAtBaseline = PeakResidentKb();
    }
    const long peakAtEnd = PeakResidentKb();
    const d3d9::LiveObjects after = d3d9::CountLiveObjects();

    // Closing as a user does: the close request, the quit message, the device released.
    PostMessageW(window, WM_CLOSE, 0, 0);
    bool quit = quitEarly;
    for (int i = 0; i < 100 && !quit; ++i) quit = TakeMessages(&quitCode);
    StopDevice();
    const d3d9::LiveObjects afterStop = d3d9::CountLiveObjects();

    PrintLive("at start", atStart);
    PrintLive("after frame 1", before);
    PrintLive("after the last frame", after);
    PrintLive("after StopDevice", afterStop);
    std::printf(
        "frames with the sphere in view showing red and white: %llu of %llu (of %llu frames); frames with a "
        "foreign colour: %llu\n",
        sphereFrames, inViewFrames, frames, badFrames);
    bool ok = true;
    if (peakAtBaseline >= 0) {
        std::printf("peak resident memory (VmHWM): %ld kB after %ld frames, %ld kB after %llu frames (%+ld kB)\n",
                    peakAtBaseline, kMemoryBaselineFrame, peakAtEnd, frames, peakAtEnd - peakAtBaseline);
        if (peakAtEnd - peakAtBaseline > kAllowedGrowthKb) {
            std::printf("FAIL: peak resident memory grew by more than %ld kB\n", kAllowedGrowthKb);
            ok = false;
        }
    } else {
        std::printf("peak resident memory (VmHWM): %ld kB after %llu frames (fewer than %ld frames: no comparison)\n",
                    peakAtEnd, frames, kMemoryBaselineFrame);
    }
    if (!SameLive(before, after) || framesWithOtherLive > 0) {
        std::printf("FAIL: live device objects changed after %llu frames\n", framesWithOtherLive);
        ok = false;
    }
    if (!SameLive(afterStop, d3d9::LiveObjects{})) {
        std::printf("FAIL: objects left alive after StopDevice\n");
        ok = false;
    }
    // A blank run (nothing drawn, or drawn off screen) must not pass. Tiny or
    // extreme window shapes can squeeze the sphere out of a few frames.
    if (sphereFrames * 10 < inViewFrames * 9 || inViewFrames == 0) {
        std::printf("FAIL: fewer than nine in ten frames with the sphere in view showed red and white\n");
        ok = false;
    }
    if (badFrames > 0) {
        std::printf("FAIL: %llu frames showed colours the scene cannot draw\n", badFrames);
        ok = false;
    }
    if (quitEarly || !quit || quitCode != 0) {
        std::printf("FAIL: the close request did not end the run with quit code 0\n");
        ok = false;
    }
    std::printf("%s\n", ok ? "soak: ok" : "soak: FAILED");
    return ok ? 0 : 1;
}
