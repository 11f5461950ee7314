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
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/stretch/nearest.h"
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

// Pixel x of a row in a 2- or 4-byte `format`.
std::uint32_t ReadPixel(const std::byte* row, int x, const PixelFormat& format) {
    std::uint32_t v = 0;
    std::memcpy(&v, row + static_cast<std::ptrdiff_t>(x) * format.bytesPerPixel,
                static_cast<std::size_t>(format.bytesPerPixel));  // little-endian: the low bytes
    return v;
}
void WritePixel(std::byte* row, int x, const PixelFormat& format, std::uint32_t v) {
    std::memcpy(row + static_cast<std::ptrdiff_t>(x) * format.bytesPerPixel, &v,
                static_cast<std::size_t>(format.bytesPerPixel));
}

// The format of a window surface the device can write into: packed channels
// of 2 or 4 bytes (depth 16, 24, 30), not a palette.
bool LendableFormat(const SDL_Surface* s, PixelFormat& out) {
    const SDL_PixelFormat* f = s->format;
    if (f->palette != nullptr || (f->BytesPerPixel != 2 && f->BytesPerPixel != 4)) return false;
    out = PixelFormat{f->BytesPerPixel, f->Rmask, f->Gmask, f->Bmask};
    return IsWritableFormat(out) && s->pitch / f->BytesPerPixel >= s->w;
}

// SDL's calls, looked up when the first SDL window system opens rather than
// linked into the program: the SDL library brings some forty others with it
// (sound servers, codecs, D-Bus), which cost a start-up that does not use SDL
// (a Wayland session) about 16 ms of loading on a 2-core virtual machine. Looked up in the global scope,
// so that a library preloaded to watch a call still sees it.
#define SPHERE_SDL_CALLS(X)  \
    X(CreateWindow)          \
    X(DestroyWindow)         \
    X(GetCurrentDisplayMode) \
    X(GetCurrentVideoDriver) \
    X(GetDisplayBounds)      \
    X(GetError)              \
    X(GetWindowDisplayIndex) \
    X(GetWindowFlags)        \
    X(GetWindowID)           \
    X(GetWindowSize)         \
    X(GetWindowSurface)      \
    X(GetWindowWMInfo)       \
    X(HideWindow)            \
    X(InitSubSystem)         \
    X(MaximizeWindow)        \
    X(MinimizeWindow)        \
    X(PollEvent)             \
    X(Quit)                  \
    X(QuitSubSystem)         \
    X(RestoreWindow)         \
    X(SetHint)               \
    X(SetWindowSize)         \
    X(ShowWindow)            \
    X(StopTextInput)         \
    X(UpdateWindowSurface)   \
    X(UpdateWindowSurfaceRects)

struct SdlCalls {
#define SPHERE_SDL_MEMBER(name) decltype(&::SDL_##name) name = nullptr;
    SPHERE_SDL_CALLS(SPHERE_SDL_MEMBER)
#undef SPHERE_SDL_MEMBER
};

// Null, with the reason in `whyNot`, when the library or a call of it cannot
// be had. Loaded once; the library stays for the rest of the process.
const SdlCalls* LoadSdl(std::string& whyNot) {
    struct Loaded {
        SdlCalls calls;
        std::string failure;
    };
    static const Loaded loaded = [] {
        Loaded l;
        if (dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_GLOBAL) == nullptr) {
            const char* error = dlerror();
            l.failure = std::string("cannot load SDL2: ") + (error != nullptr ? error : "libSDL2-2.0.so.0 not found");
            return l;
        }
#define SPHERE_SDL_LOOKUP(name)                                                                 \
    l.calls.name = reinterpret_cast<decltype(l.calls.name)>(dlsym(RTLD_DEFAULT, "SDL_" #name)); \
    if (l.calls.name == nullptr && l.failure.empty()) l.failure = "cannot load SDL2: it has no SDL_" #name;
        SPHERE_SDL_CALLS(SPHERE_SDL_LOOKUP)
#undef SPHERE_SDL_LOOKUP
        return l;
    }();
    if (!loaded.failure.empty()) {
        whyNot = loaded.failure;
        return nullptr;
    }
    return &loaded.calls;
}

// The X11 display and window under an SDL window, when it is on X11.
bool X11Handles(const SdlCalls& calls, SDL_Window* sdl, _XDisplay*& display, x11::XWindow& window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (calls.GetWindowWMInfo(sdl, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return false;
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
        // Each framebuffer goes before its window, and all before the display.
        for (auto& [hwnd, w] : windows_) {
            w.framebuffer.reset();
            sdl_->DestroyWindow(w.sdl);
        }
        windows_.clear();
        if (sdl_ == nullptr) return;  // SDL was never loaded
        if (initialised_) sdl_->QuitSubSystem(SDL_INIT_VIDEO);
        sdl_->Quit();
    }

    bool open(std::string& whyNot) {
        sdl_ = LoadSdl(whyNot);
        if (sdl_ == nullptr) return false;
        // Ctrl+C keeps ending the process, and closing the last window is
        // WM_CLOSE for the program to judge, not an SDL_QUIT of its own.
        sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        sdl_->SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        sdl_->SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        // SDL is for X11 (Wayland has a client of its own, wayland_windows.h)
        // unless SDL_VIDEODRIVER names another driver: asking for X11 by
        // name keeps SDL from trying its own Wayland client, or drawing off
        // screen, when no X server answers.
        const bool driverChosen = EnvSet("SDL_VIDEODRIVER");
        if (!driverChosen && !EnvSet("DISPLAY")) {
            whyNot = "cannot open a display: DISPLAY is not set";
            return false;
        }
        if (!driverChosen) sdl_->SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (sdl_->InitSubSystem(SDL_INIT_VIDEO) != 0) {
            whyNot = "cannot open a display: ";
            if (!driverChosen) whyNot += std::string("X11 display \"") + std::getenv("DISPLAY") + "\": ";
            for (const char* p = sdl_->GetError(); *p != '\0'; ++p) whyNot.push_back(*p == '\n' ? ' ' : *p);
            return false;
        }
        initialised_ = true;
        const char* driver = sdl_->GetCurrentVideoDriver();
        // Drivers that show nothing anywhere: the program would run unseen.
        if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
            whyNot = std::string("SDL_VIDEODRIVER=") + driver + " shows no window anywhere";
            return false;
        }
        if (driver != nullptr && std::strcmp(driver, "x11") == 0) {
            sdl_->SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            if (!ChooseVisual(whyNot)) return false;
        }
        sdl_->StopTextInput();  // no input method: nothing here reads text
        return true;
    }

    // New windows take a TrueColor visual (x11::ChooseTrueColorVisual);
    // a display that has none of 15 bits or more cannot show our pictures.
    bool ChooseVisual(std::string& whyNot) {
        const x11::VisualChoice choice = x11::ChooseTrueColorVisual(std::getenv("DISPLAY"));
        switch (choice.result) {
            case x11::VisualChoice::Result::NoConnection: return true;  // SDL's own connection judges
            case x11::VisualChoice::Result::NoTrueColor:
                whyNot = "the X display is " + std::to_string(choice.defaultDepth) +
                         "-bit with no TrueColor visual of 15 bits or more, which pictures need";
                return false;
            case x11::VisualChoice::Result::Chosen: break;
        }
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", choice.visualId);
        sdl_->SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, id);
        return true;
    }

    bool createWindow(HWND window, const std::wstring& title, int x, int y, int width, int height,
                      ClientState& client) override {
        // As on Windows, no window starts larger than the desktop it is on
        // (a window far larger would only cost memory for its framebuffer).
        int maxWidth = kMaxSdlSide, maxHeight = kMaxSdlSide;
        SDL_Rect desktop{};
        if (sdl_->GetDisplayBounds(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0) {
            maxWidth = std::min(maxWidth, desktop.w);
            maxHeight = std::min(maxHeight, desktop.h);
        }
        Window w;
        w.outerWidth = std::clamp(width, 1, maxWidth);
        w.outerHeight = std::clamp(height, 1, maxHeight);
        const std::string utf8 = WideToUtf8(title.c_str());
        w.sdl = sdl_->CreateWindow(utf8.c_str(), x, y, w.outerWidth, w.outerHeight,
                                   SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
        if (w.sdl == nullptr) return false;
        w.id = sdl_->GetWindowID(w.sdl);
        // As on Windows the window has its frame from the start: the client
        // area is what the frame leaves of the size asked for.
        _XDisplay* display = nullptr;
        x11::XWindow xwindow = 0;
        if (X11Handles(*sdl_, w.sdl, display, xwindow)) {
            w.display = display;
            w.xwindow = xwindow;
        }
        if (w.display != nullptr && x11::WindowManagerRuns(display)) {
            x11::FrameExtents frame;
            if (x11::RequestFrameExtents(display, xwindow, frame))
                FitFrame(w, frame);
            else
                w.frameWanted = true;  // a window manager that tells the frame only once mapped
        }
        int cw = 0, ch = 0;
        sdl_->GetWindowSize(w.sdl, &cw, &ch);
        client = ClientState{cw, ch, false, false};
        windows_[window] = std::move(w);
        return true;
    }

    void destroyWindow(HWND window) override {
        auto it = windows_.find(window);
        if (it == windows_.end()) return;
        it->second.framebuffer.reset();
        sdl_->DestroyWindow(it->second.sdl);
        windows_.erase(it);
    }

    void showWindow(HWND window, int command, ClientState& state) override {
        auto it = windows_.find(window);
        if (it == windows_.end()) return;
        Window& w = it->second;
        if (command == SW_HIDE) {
            sdl_->HideWindow(w.sdl);
            return;
        }
        if (!w.shown) {
            sdl_->ShowWindow(w.sdl);
            w.shown = true;
            _XDisplay* display = nullptr;
            x11::XWindow xwindow = 0;
            x11::FrameExtents frame;
            // A maximised window's size is the desktop's to choose.
            if (w.frameWanted && !state.maximized && X11Handles(*sdl_, w.sdl, display, xwindow) &&
                x11::WaitForFrameExtents(display, xwindow, frame))
                FitFrame(w, frame);
            w.frameWanted = false;
        }
        if (state.minimized) {
            sdl_->MinimizeWindow(w.sdl);
        } else if (state.maximized) {
            sdl_->MaximizeWindow(w.sdl);
        } else if ((sdl_->GetWindowFlags(w.sdl) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) != 0) {
            sdl_->RestoreWindow(w.sdl);
        }
        sdl_->ShowWindow(w.sdl);
        sdl_->GetWindowSize(w.sdl, &state.width, &state.height);
    }

    void pump(WindowEvents& events) override {
        SDL_Event e;
        while (sdl_->PollEvent(&e) != 0) {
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
                            PushAllNext(hwnd);
                            Reconcile(events, hwnd, e.window.event);
                            break;
                        case SDL_WINDOWEVENT_EXPOSED: PushAllNext(hwnd); break;
                        case SDL_WINDOWEVENT_RESTORED:
                            PushAllNext(hwnd);
                            Reconcile(events, hwnd, e.window.event);
                            break;
                        case SDL_WINDOWEVENT_MINIMIZED:
                        case SDL_WINDOWEVENT_MAXIMIZED: Reconcile(events, hwnd, e.window.event); break;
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
        if (state.minimized || (sdl_->GetWindowFlags(w.sdl) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0)
            return false;
        bool fresh = false;
        PresentBuffer canvas;
        if (!Canvas(w, canvas, fresh)) return false;
        out = canvas;
        out.holdsPrevious = !fresh;
        w.lent = true;
        return true;
    }

    // Only the rectangles the present changed go to the X server, unless
    // the server's copy is not the memory's (new memory, an expose, a
    // restore): then all of it.
    void endPresent(HWND window, std::span<const PresentRect> changed) override {
        auto it = windows_.find(window);
        if (it != windows_.end() && it->second.lent) {
            Window& w = it->second;
            w.lent = false;
            if (w.pushAll)
                ShowAll(w);
            else if (!changed.empty())
                Show(w, changed);
        }
        pacer_.wait(RefreshRate(it != windows_.end() ? it->second.sdl : nullptr));
    }

    // The client area as last drawn (the picture stretched), as X8R8G8B8:
    // on X11 read back from the server (what it shows, which is what was
    // sent to it), elsewhere from the window's memory.
    bool lastPresentedImage(HWND window, Image& out) const override {
        auto it = windows_.find(window);
        if (it == windows_.end() || !it->second.drawn) return false;
        const Window& w = it->second;
        const PresentBuffer& m = w.memory;
        if (m.pixels == nullptr) return false;
        out.width = m.width;
        out.height = m.height;
        out.pixels.resize(static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height));
        if (w.display != nullptr) return x11::ReadWindow(w.display, w.xwindow, m.width, m.height, out.pixels.data());
        for (int y = 0; y < m.height; ++y) {
            const std::byte* row = m.pixels + static_cast<std::ptrdiff_t>(y) * m.pitchBytes;
            std::uint32_t* to = out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(m.width);
            for (int x = 0; x < m.width; ++x) to[x] = UnpackPixel(ReadPixel(row, x, m.format), m.format);
        }
        return true;
    }

private:
    struct Window {
        SDL_Window* sdl = nullptr;
        Uint32 id = 0;
        int outerWidth = 0, outerHeight = 0;
        bool shown = false;
        bool frameWanted = false;  // a window manager runs but has not told the frame yet
        bool drawn = false;        // something has been shown in it
        bool lent = false;         // its memory is lent for a present
        // On X11, the window's picture memory is a framebuffer of our own in
        // the window's format; elsewhere SDL's window surface (`surface`).
        _XDisplay* display = nullptr;
        x11::XWindow xwindow = 0;
        std::unique_ptr<x11::Framebuffer> framebuffer;
        const SDL_Surface* surface = nullptr;
        PresentBuffer memory;  // the picture memory as last handed out
        bool pushAll = true;   // the server's copy of the window is not the memory's
    };

    void PushAllNext(HWND hwnd) {
        if (auto found = windows_.find(hwnd); found != windows_.end()) found->second.pushAll = true;
    }

    HWND HandleOf(Uint32 id) const {
        for (const auto& [hwnd, w] : windows_)
            if (w.id == id) return hwnd;
        return nullptr;
    }

    // CreateWindowExW's size is the frame's: the client area is shrunk so
    // that the frame fills what was asked. The position needs nothing: X11's
    // default (north-west) gravity already places the frame's corner there.
    void FitFrame(Window& w, const x11::FrameExtents& f) {
        sdl_->SetWindowSize(w.sdl, std::max(1, w.outerWidth - f.left - f.right),
                            std::max(1, w.outerHeight - f.top - f.bottom));
    }

    void Reconcile(WindowEvents& events, HWND hwnd, Uint8 event) {
        auto it = windows_.find(hwnd);
        ClientState before;
        if (it == windows_.end() || !events.clientState(hwnd, before)) return;
        const Uint32 flags = sdl_->GetWindowFlags(it->second.sdl);
        ClientState now;
        sdl_->GetWindowSize(it->second.sdl, &now.width, &now.height);
        now.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0 || event == SDL_WINDOWEVENT_MINIMIZED;
        if (event == SDL_WINDOWEVENT_RESTORED) now.minimized = false;
        now.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
        // Windows sends WM_SIZE for changes only; SDL repeats itself.
        const bool same = before.minimized == now.minimized &&
                          (now.minimized || (before.maximized == now.maximized && before.width == now.width &&
                                             before.height == now.height));
        if (!same) events.stateChanged(hwnd, now);
    }

    // The window's picture memory at its client size: on X11 the window's
    // own framebuffer (made anew when the size changed: `fresh`), elsewhere
    // SDL's window surface (which SDL makes anew after a resize). False when
    // there is none in a format pictures can be written in.
    bool Canvas(Window& w, PresentBuffer& out, bool& fresh) {
        fresh = false;
        if (w.display != nullptr) {
            int width = 0, height = 0;
            sdl_->GetWindowSize(w.sdl, &width, &height);
            const x11::Framebuffer* fb = w.framebuffer.get();
            if (fb == nullptr || fb->width() != width || fb->height() != height) {
                w.framebuffer.reset();
                w.framebuffer = x11::Framebuffer::Create(w.display, w.xwindow, width, height);
                fresh = true;
            }
            if (w.framebuffer == nullptr) return false;
            w.framebuffer->AwaitWritable();
            fb = w.framebuffer.get();
            out = PresentBuffer{};
            out.pixels = fb->pixels();
            out.width = fb->width();
            out.height = fb->height();
            out.pitchBytes = fb->pitchBytes();
            out.format = PixelFormat{fb->bytesPerPixel(), fb->redMask(), fb->greenMask(), fb->blueMask()};
        } else {
            SDL_Surface* surface = sdl_->GetWindowSurface(w.sdl);
            // A window surface needs no lock (SDL makes it so); one that did could not be lent.
            PixelFormat format;
            if (surface == nullptr || surface->w <= 0 || surface->h <= 0 || SDL_MUSTLOCK(surface) ||
                !LendableFormat(surface, format))
                return false;
            out = PresentBuffer{};
            out.pixels = static_cast<std::byte*>(surface->pixels);
            out.width = surface->w;
            out.height = surface->h;
            out.pitchBytes = surface->pitch;
            out.format = format;
            fresh = surface != w.surface;
            w.surface = surface;
        }
        if (!IsWritableFormat(out.format)) return false;
        fresh = fresh || out.pixels != w.memory.pixels || out.width != w.memory.width ||
                out.height != w.memory.height || out.pitchBytes != w.memory.pitchBytes ||
                !(out.format == w.memory.format);
        // New memory has never been shown: all of it goes to the server.
        if (fresh) w.pushAll = true;
        w.memory = out;
        return true;
    }

    void Show(Window& w, std::span<const PresentRect> changed) {
        if (w.framebuffer != nullptr) {
            static_assert(sizeof(x11::Framebuffer::Rect) == sizeof(PresentRect));
            fbRects_.clear();
            for (const PresentRect& r : changed) fbRects_.push_back({r.x, r.y, r.width, r.height});
            w.framebuffer->Show(fbRects_);
        } else {
            sdlRects_.clear();
            for (const PresentRect& r : changed) sdlRects_.push_back(SDL_Rect{r.x, r.y, r.width, r.height});
            sdl_->UpdateWindowSurfaceRects(w.sdl, sdlRects_.data(), static_cast<int>(sdlRects_.size()));
        }
        w.drawn = true;
    }

    void ShowAll(Window& w) {
        if (w.framebuffer != nullptr)
            w.framebuffer->ShowAll();
        else
            sdl_->UpdateWindowSurface(w.sdl);
        w.pushAll = false;
        w.drawn = true;
    }

    // A picture handed over rather than written into lent memory: stretched
    // into the window's memory (converted where the window's format is not
    // X8R8G8B8), and all of it shown.
    void Draw(Window& w, const PixelView& picture, const ClientState& state) {
        const Uint32 flags = sdl_->GetWindowFlags(w.sdl);
        if (state.minimized || (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0) return;
        bool fresh = false;
        PresentBuffer m;
        if (!Canvas(w, m, fresh)) return;
        if (m.format == kX8R8G8B8 && m.pitchBytes % 4 == 0) {
            stretcher_.draw(picture.pixels, picture.width, picture.height, picture.pitch,
                            reinterpret_cast<std::uint32_t*>(m.pixels), m.width, m.height, m.pitchBytes / 4);
        } else {
            for (int r = 0; r < m.height; ++r) {
                const std::uint32_t* in =
                    picture.pixels +
                    static_cast<std::ptrdiff_t>(stretch::NearestSample(r, picture.height, m.height)) * picture.pitch;
                std::byte* row = m.pixels + static_cast<std::ptrdiff_t>(r) * m.pitchBytes;
                for (int c = 0; c < m.width; ++c)
                    WritePixel(row, c, m.format,
                               PackPixel(in[stretch::NearestSample(c, picture.width, m.width)], m.format));
            }
        }
        ShowAll(w);
    }

    int RefreshRate(SDL_Window* sdl) const {
        const int display = sdl != nullptr ? sdl_->GetWindowDisplayIndex(sdl) : 0;
        SDL_DisplayMode mode{};
        if (sdl_->GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) != 0) return kFallbackRefreshHz;
        return mode.refresh_rate > 0 ? mode.refresh_rate : kFallbackRefreshHz;
    }

    std::map<HWND, Window> windows_;
    // A present's rectangles as the memory's owner takes them, kept to reuse their memory.
    std::vector<x11::Framebuffer::Rect> fbRects_;
    std::vector<SDL_Rect> sdlRects_;
    NearestStretch stretcher_;
    FramePacer pacer_;
    const SdlCalls* sdl_ = nullptr;
    bool initialised_ = false;
};

}  // namespace
}  // namespace win32::detail

namespace win32 {

// Starts the Win32 state afresh on desktop windows. The old window system is
// torn down first, so that two never hold SDL at once; when no display can be
// opened the in-memory one is left in place.
bool UseSdlWindows(std::string& whyNot, const LossHandlers& handlers) {
    UseHeadlessWindows();
    auto system = std::make_unique<detail::SdlWindowSystem>();
    if (!system->open(whyNot)) return false;
    // After SDL's start-up, which puts handlers of its own in place.
    if (handlers.displayLost != nullptr || handlers.windowLost != nullptr)
        detail::x11::OnLoss(handlers.displayLost, handlers.windowLost);
    detail::InstallWindowSystem(std::move(system));
    return true;
}

}  // namespace win32
