// The desktop window system, on SDL2. The only source file that includes SDL.
//
// Presenting copies the picture into the window's own framebuffer surface
// (SDL_GetWindowSurface + SDL_UpdateWindowSurface). On X11 that surface is
// asked to be the native one (an XShm image) rather than SDL's default of a
// streaming texture behind an OpenGL renderer: with no GPU (a virtual X
// server), that renderer runs in llvmpipe and costs an order of magnitude
// more CPU for the same picture.

#include <SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/headless.h"
#include "platform/win32/sdl_windows.h"
#include "platform/win32/window_system.h"

namespace win32::detail {
namespace {

// X11 refuses windows past 32767 pixels a side; bigger asks are cut down
// (further, to the desktop's size, where the desktop tells it).
constexpr int kMaxSdlSide = 16384;

constexpr int kFallbackRefreshHz = 60;

// The virtual-key code of an SDL key, or 0 when it has none here.
WPARAM VirtualKeyOf(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) return static_cast<WPARAM>('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9) return static_cast<WPARAM>('0' + (key - SDLK_0));
    if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + static_cast<WPARAM>(key - SDLK_F1);
    switch (key) {
        case SDLK_LEFT: return VK_LEFT;
        case SDLK_UP: return VK_UP;
        case SDLK_RIGHT: return VK_RIGHT;
        case SDLK_DOWN: return VK_DOWN;
        case SDLK_PAGEUP: return VK_PRIOR;
        case SDLK_PAGEDOWN: return VK_NEXT;
        case SDLK_HOME: return VK_HOME;
        case SDLK_END: return VK_END;
        case SDLK_INSERT: return VK_INSERT;
        case SDLK_DELETE: return VK_DELETE;
        case SDLK_ESCAPE: return VK_ESCAPE;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return VK_RETURN;
        case SDLK_SPACE: return VK_SPACE;
        case SDLK_TAB: return VK_TAB;
        case SDLK_BACKSPACE: return VK_BACK;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT: return VK_SHIFT;
        case SDLK_LCTRL:
        case SDLK_RCTRL: return VK_CONTROL;
        case SDLK_LALT:
        case SDLK_RALT: return VK_MENU;
        default: return 0;
    }
}

bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

bool IsXrgb32(const SDL_Surface* s) {
    return s->format->BytesPerPixel == 4 && s->format->Rmask == 0x00FF0000 && s->format->Gmask == 0x0000FF00 &&
           s->format->Bmask == 0x000000FF;
}

// Nearest-neighbour stretch of an X8R8G8B8 picture over a 32-bit surface of
// the same channel order. Samples are taken under destination pixel centres.
// The column mapping is kept between frames as runs of consecutive source
// pixels: a frame a little smaller than the picture (a window frame took a
// few pixels) is then a few memcpy per row rather than a gather per pixel.
class Stretcher {
public:
    void draw(const PixelView& src, SDL_Surface* dst) {
        const int dw = dst->w;
        const int dh = dst->h;
        if (src.width != sourceWidth_ || dw != targetWidth_) Plan(src.width, dw);
        auto* base = static_cast<std::uint8_t*>(dst->pixels);
        int previousSy = -1;
        const std::uint32_t* previousRow = nullptr;
        for (int y = 0; y < dh; ++y) {
            const int sy = Sample(y, src.height, dh);
            auto* row = reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(y) * dst->pitch);
            if (sy == previousSy) {
                std::memcpy(row, previousRow, static_cast<std::size_t>(dw) * sizeof(std::uint32_t));
            } else {
                const std::uint32_t* in = src.pixels + static_cast<std::ptrdiff_t>(sy) * src.pitch;
                if (useRuns_) {
                    for (const Run& r : runs_)
                        std::memcpy(row + r.to, in + r.from,
                                    static_cast<std::size_t>(r.length) * sizeof(std::uint32_t));
                } else {
                    for (int x = 0; x < dw; ++x) row[x] = in[columns_[static_cast<std::size_t>(x)]];
                }
            }
            previousSy = sy;
            previousRow = row;
        }
    }

private:
    struct Run {
        int to, from, length;
    };

    // The source index under the centre of destination pixel i: (i + ½)·n/d.
    static int Sample(int i, int n, int d) {
        return static_cast<int>((2 * static_cast<std::int64_t>(i) + 1) * n / (2 * static_cast<std::int64_t>(d)));
    }

    void Plan(int sourceWidth, int targetWidth) {
        sourceWidth_ = sourceWidth;
        targetWidth_ = targetWidth;
        columns_.resize(static_cast<std::size_t>(targetWidth));
        runs_.clear();
        for (int x = 0; x < targetWidth; ++x) {
            const int sx = Sample(x, sourceWidth, targetWidth);
            columns_[static_cast<std::size_t>(x)] = sx;
            if (!runs_.empty() && runs_.back().from + runs_.back().length == sx)
                ++runs_.back().length;
            else
                runs_.push_back(Run{x, sx, 1});
        }
        // Short runs (enlarging, or shrinking by much) gather faster than they copy.
        useRuns_ = runs_.size() * 16 <= static_cast<std::size_t>(targetWidth);
    }

    int sourceWidth_ = -1;
    int targetWidth_ = -1;
    std::vector<int> columns_;
    std::vector<Run> runs_;
    bool useRuns_ = false;
};

// Holds presents to the display's refresh: each returns on the next tick of
// a fixed grid, never sooner. A caller that falls more than a tick behind
// starts a new grid instead of rushing to catch up.
class FramePacer {
public:
    void wait(int refreshHz) {
        using Clock = std::chrono::steady_clock;
        if (refreshHz <= 0) refreshHz = kFallbackRefreshHz;
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / refreshHz));
        const auto now = Clock::now();
        auto next = started_ ? last_ + period : now;
        if (next + period < now) next = now;
        if (now < next) std::this_thread::sleep_until(next);
        last_ = next;
        started_ = true;
    }

private:
    std::chrono::steady_clock::time_point last_{};
    bool started_ = false;
};

class SdlWindowSystem final : public WindowSystem {
public:
    SdlWindowSystem() = default;
    SdlWindowSystem(const SdlWindowSystem&) = delete;
    SdlWindowSystem& operator=(const SdlWindowSystem&) = delete;

    ~SdlWindowSystem() override {
        for (auto& [hwnd, w] : windows_) SDL_DestroyWindow(w.sdl);
        windows_.clear();
        if (initialised_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
    }

    bool open(std::string& whyNot) {
        // Ctrl+C keeps ending the process, and closing the last window is
        // WM_CLOSE for the program to judge, not an SDL_QUIT of its own.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        // Unless a driver was asked for by name, SDL falls back to drawing
        // off screen when no desktop answers: that is no display to us.
        const bool driverChosen = EnvSet("SDL_VIDEODRIVER");
        if (!driverChosen && !EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY")) {
            whyNot = "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
            return false;
        }
        // Only X11 is there to try: asking for it by name keeps a failed
        // Wayland probe from printing lines of its own.
        if (!driverChosen && !EnvSet("WAYLAND_DISPLAY")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            whyNot = "cannot open a display: ";
            if (!driverChosen && !EnvSet("WAYLAND_DISPLAY"))
                whyNot += std::string("X11 display \"") + std::getenv("DISPLAY") + "\": ";
            for (const char* p = SDL_GetError(); *p != '\0'; ++p) whyNot.push_back(*p == '\n' ? ' ' : *p);
            return false;
        }
        initialised_ = true;
        const char* driver = SDL_GetCurrentVideoDriver();
        if (!driverChosen && driver != nullptr &&
            (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
            whyNot = "cannot open a display: no X11 or Wayland server answered";
            return false;
        }
        if (driver != nullptr && std::strcmp(driver, "x11") == 0) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_StopTextInput();  // no input method: nothing here reads text
        return true;
    }

    bool createWindow(HWND window, const std::wstring& title, int x, int y, int width, int height,
                      ClientState& client) override {
        // As on Windows, no window starts larger than the desktop it is on
        // (a window far larger would only cost memory for its framebuffer).
        int maxWidth = kMaxSdlSide, maxHeight = kMaxSdlSide;
        SDL_Rect desktop{};
        if (SDL_GetDisplayBounds(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0) {
            maxWidth = std::min(maxWidth, desktop.w);
            maxHeight = std::min(maxHeight, desktop.h);
        }
        Window w;
        w.outerWidth = std::clamp(width, 1, maxWidth);
        w.outerHeight = std::clamp(height, 1, maxHeight);
        w.x = x;
        w.y = y;
        const std::string utf8 = WideToUtf8(title.c_str());
        w.sdl =
            SDL_CreateWindow(utf8.c_str(), x, y, w.outerWidth, w.outerHeight, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
        if (w.sdl == nullptr) return false;
        w.id = SDL_GetWindowID(w.sdl);
        int cw = 0, ch = 0;
        SDL_GetWindowSize(w.sdl, &cw, &ch);
        client = ClientState{cw, ch, false, false};
        windows_[window] = w;
        return true;
    }

    void destroyWindow(HWND window) override {
        auto it = windows_.find(window);
        if (it == windows_.end()) return;
        SDL_DestroyWindow(it->second.sdl);
        windows_.erase(it);
    }

    void showWindow(HWND window, int command, ClientState& state) override {
        auto it = windows_.find(window);
        if (it == windows_.end()) return;
        Window& w = it->second;
        if (command == SW_HIDE) {
            SDL_HideWindow(w.sdl);
            return;
        }
        if (!w.shown) {
            SDL_ShowWindow(w.sdl);
            w.shown = true;
            w.shownAt = SDL_GetTicks64();
            // A maximised window's size is the desktop's to choose.
            w.framePending = !state.maximized && !FitFrame(w);
        }
        if (state.minimized) {
            SDL_MinimizeWindow(w.sdl);
        } else if (state.maximized) {
            SDL_MaximizeWindow(w.sdl);
        } else if ((SDL_GetWindowFlags(w.sdl) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) != 0) {
            SDL_RestoreWindow(w.sdl);
        }
        SDL_ShowWindow(w.sdl);
        SDL_GetWindowSize(w.sdl, &state.width, &state.height);
    }

    void pump(WindowEvents& events) override {
        SDL_Event e;
        FitLateFrames();
        while (SDL_PollEvent(&e) != 0) {
            switch (e.type) {
                case SDL_KEYDOWN:
                case SDL_KEYUP: {
                    const HWND hwnd = HandleOf(e.key.windowID);
                    const WPARAM vk = VirtualKeyOf(e.key.keysym.sym);
                    if (hwnd == nullptr || vk == 0) break;
                    if (e.type == SDL_KEYDOWN)
                        events.post(hwnd, WM_KEYDOWN, vk, KeyDownLParam(vk, e.key.repeat != 0));
                    else
                        events.post(hwnd, WM_KEYUP, vk, KeyUpLParam(vk));
                    break;
                }
                case SDL_WINDOWEVENT: {
                    const HWND hwnd = HandleOf(e.window.windowID);
                    if (hwnd == nullptr) break;
                    switch (e.window.event) {
                        case SDL_WINDOWEVENT_CLOSE: events.post(hwnd, WM_CLOSE, 0, 0); break;
                        case SDL_WINDOWEVENT_SIZE_CHANGED:
                        case SDL_WINDOWEVENT_MINIMIZED:
                        case SDL_WINDOWEVENT_MAXIMIZED:
                        case SDL_WINDOWEVENT_RESTORED: Reconcile(events, hwnd, e.window.event); break;
                        default: break;
                    }
                    break;
                }
                default: break;
            }
        }
    }

    void present(HWND window, const PixelView& picture, const ClientState& state) override {
        auto it = windows_.find(window);
        if (it != windows_.end()) Draw(it->second, picture, state);
        // A minimised or hidden window still paces its caller: no busy loop.
        pacer_.wait(RefreshRate(it != windows_.end() ? it->second.sdl : nullptr));
    }

    // The client area as last drawn (the picture stretched), read back from
    // the window's framebuffer.
    bool lastPresentedImage(HWND window, Image& out) const override {
        auto it = windows_.find(window);
        if (it == windows_.end() || !it->second.drawn) return false;
        SDL_Surface* s = SDL_GetWindowSurface(it->second.sdl);
        if (s == nullptr || s->w <= 0 || s->h <= 0 || !IsXrgb32(s)) return false;
        if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return false;
        out.width = s->w;
        out.height = s->h;
        out.pixels.resize(static_cast<std::size_t>(s->w) * static_cast<std::size_t>(s->h));
        for (int y = 0; y < s->h; ++y)
            std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * s->w,
                        static_cast<const std::uint8_t*>(s->pixels) + static_cast<std::ptrdiff_t>(y) * s->pitch,
                        static_cast<std::size_t>(s->w) * sizeof(std::uint32_t));
        if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
        return true;
    }

private:
    struct Window {
        SDL_Window* sdl = nullptr;
        Uint32 id = 0;
        int x = 0, y = 0;
        int outerWidth = 0, outerHeight = 0;
        bool shown = false;
        bool framePending = false;  // shown, but the desktop has not told its frame yet
        Uint64 shownAt = 0;
        bool drawn = false;
    };

    HWND HandleOf(Uint32 id) const {
        for (const auto& [hwnd, w] : windows_)
            if (w.id == id) return hwnd;
        return nullptr;
    }

    // CreateWindowExW's size and position are the frame's. The desktop tells
    // the frame only once the window is mapped; where it does, the client
    // area is shrunk and moved so that the frame fills what was asked.
    // False while the desktop has not told it (yet, or ever).
    static bool FitFrame(Window& w) {
        int top = 0, left = 0, bottom = 0, right = 0;
        if (SDL_GetWindowBordersSize(w.sdl, &top, &left, &bottom, &right) != 0) return false;
        if (top <= 0 && left <= 0 && bottom <= 0 && right <= 0) return false;
        SDL_SetWindowSize(w.sdl, std::max(1, w.outerWidth - left - right), std::max(1, w.outerHeight - top - bottom));
        SDL_SetWindowPosition(w.sdl, w.x + left, w.y + top);
        return true;
    }

    // A window manager sets the frame's extents a little after mapping; the
    // window is fitted when they come, or left as it is if none come soon.
    void FitLateFrames() {
        constexpr Uint64 kFrameWaitMs = 2000;
        for (auto& [hwnd, w] : windows_) {
            if (!w.framePending) continue;
            // Maximised by now: the desktop has chosen the size.
            const bool normal = (SDL_GetWindowFlags(w.sdl) & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN)) == 0;
            if (!normal || FitFrame(w) || SDL_GetTicks64() - w.shownAt > kFrameWaitMs) w.framePending = false;
        }
    }

    void Reconcile(WindowEvents& events, HWND hwnd, Uint8 event) {
        auto it = windows_.find(hwnd);
        ClientState before;
        if (it == windows_.end() || !events.clientState(hwnd, before)) return;
        const Uint32 flags = SDL_GetWindowFlags(it->second.sdl);
        ClientState now;
        SDL_GetWindowSize(it->second.sdl, &now.width, &now.height);
        now.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0 || event == SDL_WINDOWEVENT_MINIMIZED;
        if (event == SDL_WINDOWEVENT_RESTORED) now.minimized = false;
        now.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
        // Windows sends WM_SIZE for changes only; SDL repeats itself.
        const bool same = before.minimized == now.minimized &&
                          (now.minimized || (before.maximized == now.maximized && before.width == now.width &&
                                             before.height == now.height));
        if (!same) events.stateChanged(hwnd, now);
    }

    void Draw(Window& w, const PixelView& picture, const ClientState& state) {
        const Uint32 flags = SDL_GetWindowFlags(w.sdl);
        if (state.minimized || (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0) return;
        // Fetched every time: SDL makes a new surface after a resize.
        SDL_Surface* surface = SDL_GetWindowSurface(w.sdl);
        if (surface == nullptr || surface->w <= 0 || surface->h <= 0) return;
        if (IsXrgb32(surface)) {
            if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
            stretcher_.draw(picture, surface);
            if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        } else {
            // An unusual desktop format: SDL converts while it stretches.
            if (picture.pitch > INT32_MAX / 4) return;
            SDL_Surface* from =
                SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(picture.pixels), picture.width,
                                                   picture.height, 32, picture.pitch * 4, SDL_PIXELFORMAT_RGB888);
            if (from == nullptr) return;
            SDL_BlitScaled(from, nullptr, surface, nullptr);
            SDL_FreeSurface(from);
        }
        SDL_UpdateWindowSurface(w.sdl);
        w.drawn = true;
    }

    static int RefreshRate(SDL_Window* sdl) {
        const int display = sdl != nullptr ? SDL_GetWindowDisplayIndex(sdl) : 0;
        SDL_DisplayMode mode{};
        if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) != 0) return kFallbackRefreshHz;
        return mode.refresh_rate > 0 ? mode.refresh_rate : kFallbackRefreshHz;
    }

    std::map<HWND, Window> windows_;
    Stretcher stretcher_;
    FramePacer pacer_;
    bool initialised_ = false;
};

}  // namespace
}  // namespace win32::detail

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WIN32_SDL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(WIN32_SDL_ASAN)
// SDL's video start-up opens D-Bus connections whose buffers libdbus keeps
// until dbus_shutdown(), which SDL 2 never calls: not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
#endif

namespace win32 {
namespace detail {
namespace {

void (*displayLost)() = nullptr;

// Xlib's own handler prints its diagnosis over several lines and exits; the
// program's handler says it in its own words. Xlib requires that it not return.
int OnXlibIoError(Display*) {
    if (displayLost != nullptr) displayLost();
    std::_Exit(1);
}

}  // namespace

// Xlib keeps one handler per process, whichever copy of SDL opened the display.
void OnDisplayLost(void (*handler)()) {
    displayLost = handler;
    XSetIOErrorHandler(OnXlibIoError);
}

}  // namespace detail

// Starts the Win32 state afresh on desktop windows. The old window system is
// torn down first, so that two never hold SDL at once; when no display can be
// opened the in-memory one is left in place.
bool UseSdlWindows(std::string& whyNot, void (*onDisplayLost)()) {
    UseHeadlessWindows();
    if (onDisplayLost != nullptr) detail::OnDisplayLost(onDisplayLost);
    auto system = std::make_unique<detail::SdlWindowSystem>();
    if (!system->open(whyNot)) return false;
    detail::InstallWindowSystem(std::move(system));
    return true;
}

}  // namespace win32
