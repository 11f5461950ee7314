// The desktop window system, on SDL2. The only source file that includes SDL.
//
// Presenting copies the picture into the window's own framebuffer surface
// (SDL_GetWindowSurface + SDL_UpdateWindowSurface). On X11 that surface is
// asked to be the native one (an XShm image) rather than SDL's default of a
// streaming texture behind an OpenGL renderer: with no GPU (a virtual X
// server), that renderer runs in llvmpipe and costs an order of magnitude
// more CPU for the same picture.

#include <SDL.h>
#include <SDL_syswm.h>
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/frame_pacer.h"
#include "platform/win32/headless.h"
#include "platform/win32/keys.h"
#include "platform/win32/sdl_windows.h"
#include "platform/win32/stretch.h"
#include "platform/win32/window_system.h"
#include "platform/win32/x11_desktop.h"

namespace win32::detail {
namespace {

// X11 refuses windows past 32767 pixels a side; bigger asks are cut down
// (further, to the desktop's size, where the desktop tells it).
constexpr int kMaxSdlSide = 16384;

// The Win32 side of an SDL key event.
bool TranslateSdlKey(const SDL_KeyboardEvent& key, KeyMessage& out) {
    KeyEvent event;
    event.usage = static_cast<std::uint32_t>(key.keysym.scancode);
    // Keys that give a character have it as their keycode; others have the scancode bit.
    if ((key.keysym.sym & SDLK_SCANCODE_MASK) == 0 && key.keysym.sym > 0)
        event.character = static_cast<std::uint32_t>(key.keysym.sym);
    event.down = key.state == SDL_PRESSED;
    event.repeat = key.repeat != 0;
    event.alt = (key.keysym.mod & KMOD_ALT) != 0;
    event.ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
    event.numLock = (key.keysym.mod & KMOD_NUM) != 0;
    return TranslateKey(event, out);
}

bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Whether libdecor will find a plugin to draw a title bar with: in
// LIBDECOR_PLUGIN_DIR when set, else where distributions put them.
bool LibdecorPluginInstalled() {
#if defined(__x86_64__)
    constexpr const char* kMultiarch = "/usr/lib/x86_64-linux-gnu/libdecor/plugins-1";
#elif defined(__aarch64__)
    constexpr const char* kMultiarch = "/usr/lib/aarch64-linux-gnu/libdecor/plugins-1";
#else
    constexpr const char* kMultiarch = "/usr/lib/libdecor/plugins-1";
#endif
    const char* chosen = std::getenv("LIBDECOR_PLUGIN_DIR");
    const std::vector<std::string> folders =
        chosen != nullptr
            ? std::vector<std::string>{chosen}
            : std::vector<std::string>{kMultiarch, "/usr/lib64/libdecor/plugins-1", "/usr/lib/libdecor/plugins-1",
                                       "/usr/local/lib/libdecor/plugins-1"};
    for (const std::string& folder : folders) {
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr) continue;
        bool found = false;
        while (const dirent* entry = readdir(dir)) {
            const std::size_t n = std::strlen(entry->d_name);
            if (n > 3 && std::strcmp(entry->d_name + n - 3, ".so") == 0) found = true;
        }
        closedir(dir);
        if (found) return true;
    }
    return false;
}

bool IsXrgb32(const SDL_Surface* s) {
    return s->format->BytesPerPixel == 4 && s->format->Rmask == 0x00FF0000 && s->format->Gmask == 0x0000FF00 &&
           s->format->Bmask == 0x000000FF && s->pitch % 4 == 0 && s->pitch / 4 >= s->w;
}

// The X11 display and window under an SDL window, when it is on X11.
bool X11Handles(SDL_Window* sdl, _XDisplay*& display, x11::XWindow& window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdl, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return false;
    display = info.info.x11.display;
    window = info.info.x11.window;
    return display != nullptr && window != 0;
}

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
        // Wayland probe from printing lines of its own. Where both are, X11
        // comes first: presenting there costs a third of the CPU and an
        // eighth of the memory it costs on Wayland (README, Performance).
        if (!driverChosen && !EnvSet("WAYLAND_DISPLAY")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (!driverChosen && EnvSet("WAYLAND_DISPLAY") && EnvSet("DISPLAY"))
            SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
        // Without a decoration plugin libdecor prints two lines and draws no
        // title bar anyway; SDL then asks the compositor for one instead.
        if (!LibdecorPluginInstalled()) SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0");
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
        const std::string utf8 = WideToUtf8(title.c_str());
        w.sdl =
            SDL_CreateWindow(utf8.c_str(), x, y, w.outerWidth, w.outerHeight, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
        if (w.sdl == nullptr) return false;
        w.id = SDL_GetWindowID(w.sdl);
        // As on Windows the window has its frame from the start: the client
        // area is what the frame leaves of the size asked for.
        _XDisplay* display = nullptr;
        x11::XWindow xwindow = 0;
        if (X11Handles(w.sdl, display, xwindow) && x11::WindowManagerRuns(display)) {
            x11::FrameExtents frame;
            if (x11::RequestFrameExtents(display, xwindow, frame))
                FitFrame(w, frame);
            else
                w.frameWanted = true;  // a window manager that tells the frame only once mapped
        }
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
            _XDisplay* display = nullptr;
            x11::XWindow xwindow = 0;
            x11::FrameExtents frame;
            // A maximised window's size is the desktop's to choose.
            if (w.frameWanted && !state.maximized && X11Handles(w.sdl, display, xwindow) &&
                x11::WaitForFrameExtents(display, xwindow, frame))
                FitFrame(w, frame);
            w.frameWanted = false;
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
        while (SDL_PollEvent(&e) != 0) {
            switch (e.type) {
                case SDL_KEYDOWN:
                case SDL_KEYUP: {
                    const HWND hwnd = HandleOf(e.key.windowID);
                    KeyMessage key;
                    if (hwnd != nullptr && TranslateSdlKey(e.key, key))
                        events.post(hwnd, key.message, key.virtualKey, key.lParam);
                    break;
                }
                case SDL_WINDOWEVENT: {
                    const HWND hwnd = HandleOf(e.window.windowID);
                    if (hwnd == nullptr) break;
                    switch (e.window.event) {
                        case SDL_WINDOWEVENT_CLOSE: events.post(hwnd, WM_CLOSE, 0, 0); break;
                        case SDL_WINDOWEVENT_SIZE_CHANGED:
                            if (auto found = windows_.find(hwnd); found != windows_.end())
                                found->second.resizedSinceLend = true;
                            Reconcile(events, hwnd, e.window.event);
                            break;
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

    bool beginPresent(HWND window, int, int, const ClientState& state, PresentBuffer& out) override {
        auto it = windows_.find(window);
        if (it == windows_.end()) return false;
        Window& w = it->second;
        if (state.minimized || (SDL_GetWindowFlags(w.sdl) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0)
            return false;
        SDL_Surface* surface = SDL_GetWindowSurface(w.sdl);
        // A window surface needs no lock (SDL makes it so); one that did could not be lent.
        if (surface == nullptr || surface->w <= 0 || surface->h <= 0 || !IsXrgb32(surface) || SDL_MUSTLOCK(surface))
            return false;
        out = PresentBuffer{};
        out.pixels = static_cast<std::byte*>(surface->pixels);
        out.width = surface->w;
        out.height = surface->h;
        out.pitchBytes = surface->pitch;
        // SDL writes a window surface only when it makes a new one (a new size).
        out.holdsPrevious = !w.resizedSinceLend && w.lentSurface == surface && w.lentAs.pixels == out.pixels &&
                            w.lentAs.width == out.width && w.lentAs.height == out.height &&
                            w.lentAs.pitchBytes == out.pitchBytes;
        w.resizedSinceLend = false;
        w.lentSurface = surface;
        w.lentAs = out;
        w.lent = true;
        return true;
    }

    void endPresent(HWND window, std::span<const PresentRect>) override {
        auto it = windows_.find(window);
        if (it != windows_.end() && it->second.lent) {
            it->second.lent = false;
            SDL_UpdateWindowSurface(it->second.sdl);
            it->second.drawn = true;
        }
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
            std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(s->w),
                        static_cast<const std::uint8_t*>(s->pixels) + static_cast<std::ptrdiff_t>(y) * s->pitch,
                        static_cast<std::size_t>(s->w) * sizeof(std::uint32_t));
        if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
        return true;
    }

private:
    struct Window {
        SDL_Window* sdl = nullptr;
        Uint32 id = 0;
        int outerWidth = 0, outerHeight = 0;
        bool shown = false;
        bool frameWanted = false;  // a window manager runs but has not told the frame yet
        bool drawn = false;
        bool lent = false;  // its surface is lent for a present
        // The surface as last lent, to tell whether it still holds that picture.
        const SDL_Surface* lentSurface = nullptr;
        PresentBuffer lentAs;
        bool resizedSinceLend = false;
    };

    HWND HandleOf(Uint32 id) const {
        for (const auto& [hwnd, w] : windows_)
            if (w.id == id) return hwnd;
        return nullptr;
    }

    // CreateWindowExW's size is the frame's: the client area is shrunk so
    // that the frame fills what was asked. The position needs nothing: X11's
    // default (north-west) gravity already places the frame's corner there.
    static void FitFrame(Window& w, const x11::FrameExtents& f) {
        SDL_SetWindowSize(w.sdl, std::max(1, w.outerWidth - f.left - f.right),
                          std::max(1, w.outerHeight - f.top - f.bottom));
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
            stretcher_.draw(picture.pixels, picture.width, picture.height, picture.pitch,
                            static_cast<std::uint32_t*>(surface->pixels), surface->w, surface->h, surface->pitch / 4);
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
    NearestStretch stretcher_;
    FramePacer pacer_;
    bool initialised_ = false;
};

}  // namespace
}  // namespace win32::detail

namespace win32 {

// Starts the Win32 state afresh on desktop windows. The old window system is
// torn down first, so that two never hold SDL at once; when no display can be
// opened the in-memory one is left in place.
bool UseSdlWindows(std::string& whyNot, void (*onDisplayLost)()) {
    UseHeadlessWindows();
    if (onDisplayLost != nullptr) detail::x11::OnDisplayLost(onDisplayLost);
    auto system = std::make_unique<detail::SdlWindowSystem>();
    if (!system->open(whyNot)) return false;
    detail::InstallWindowSystem(std::move(system));
    return true;
}

}  // namespace win32
