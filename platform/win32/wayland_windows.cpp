// The native Wayland window system. With wayland_keyboard.cpp, the only code
// that includes Wayland, libdecor or xkbcommon headers.
//
// A window is a wl_surface made an xdg-shell toplevel by libdecor, which
// also gives it its frame: the compositor's own where it offers one through
// xdg-decoration, libdecor's plugin's (subsurfaces of ours) where not. The
// picture lives in wl_shm buffers (memfd), up to three in rotation
// (buffer_ring.h): the device writes a finished frame straight into the one
// the compositor will read next, and never into one it still holds; only what
// changed is written, the rest copied from the buffer shown before. Only the
// rectangles that changed are reported (damage_buffer). A present then waits
// for the compositor's frame callback, which is the display's pace; the wait
// ends early as soon as input turns into a message, so that a window that
// gets no callbacks (hidden, occluded, minimised) costs next to nothing and
// its keys and close button still work. Until the compositor has answered a
// first callback, FramePacer holds presents to the output's refresh.
//
// All libwayland callbacks only note what happened; the notes become
// messages and WM_SIZE in pump(), where the core is at hand.

#include "platform/win32/wayland_windows.h"

#include <dirent.h>
#include <fcntl.h>
#include <libdecor.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/buffer_ring.h"
#include "platform/win32/frame_pacer.h"
#include "platform/win32/headless.h"
#include "platform/win32/stretch.h"
#include "platform/win32/wayland_keyboard.h"
#include "platform/win32/window_system.h"
#include "xdg-shell-client-protocol.h"

namespace win32::detail {
namespace {

using Clock = std::chrono::steady_clock;

// No window side is larger (as for SDL's windows): a bigger ask is cut down.
constexpr int kMaxSide = 16384;
// How long a present waits for the compositor's frame callback before
// returning anyway: a window it does not show gets none.
constexpr auto kFrameWaitLimit = std::chrono::milliseconds(1000);
// How long creating or re-showing a window waits for the compositor's first
// configure.
constexpr auto kConfigureWaitLimit = std::chrono::milliseconds(5000);
constexpr const char* kAppId = "checkered-sphere";

// libwayland prints its errors (no XDG_RUNTIME_DIR, protocol errors) on
// standard error; the program says what went wrong in its own one line.
void QuietLog(const char*, va_list) {}

bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Whether libdecor will find a plugin to draw a frame with: in
// LIBDECOR_PLUGIN_DIR when set, else where distributions put them. Without
// one, libdecor 0.1 falls back to no frame, says so on standard error, and
// crashes if asked where the content lies within the frame.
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

// Runs `f` with standard error sent nowhere (for libraries that print there).
template <class F>
auto Quietly(F f) {
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
    auto result = f();
    std::fflush(stderr);
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    return result;
}

class WaylandWindowSystem;

struct ShmBuffer {
    wl_buffer* buffer = nullptr;
    std::byte* pixels = nullptr;
    std::size_t bytes = 0;
    int width = 0, height = 0;
    struct Window* window = nullptr;
    int slot = 0;
};

struct Window {
    WaylandWindowSystem* system = nullptr;
    HWND hwnd = nullptr;
    wl_surface* surface = nullptr;
    libdecor_frame* frame = nullptr;
    std::string title;
    int outerWidth = 0, outerHeight = 0;        // the size asked for, frame included
    int width = 0, height = 0;                  // the content (client) size, in the compositor's units
    int floatingWidth = 0, floatingHeight = 0;  // the size when neither maximised, tiled nor full screen
    bool configured = false;
    bool maximized = false;
    bool activated = false;
    bool created = false;  // the core knows the window: changes are reported
    bool shown = false;    // ShowWindow showed it and did not hide it since
    bool minimized = false;
    int scale = 1;                    // buffer pixels per unit, as wanted now
    int appliedScale = 1;             // as last committed
    std::vector<wl_output*> outputs;  // the outputs the surface is on
    BufferRing ring;
    std::array<ShmBuffer, BufferRing::kSlots> buffers;
    int lentSlot = -1;
    int shownSlot = -1;  // the buffer last committed
    wl_callback* frameCallback = nullptr;
    bool callbacksSeen = false;  // the compositor has answered a frame callback
    BufferRing::Show show;       // kept to reuse its memory
};

struct Output {
    wl_output* output = nullptr;
    std::uint32_t name = 0;
    int scale = 1;
    int refreshMhz = 0;  // of its current mode; 0 when not told
};

// What the callbacks noted for pump() to tell the core.
struct Note {
    enum class Kind { Post, Size } kind = Kind::Post;
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class WaylandWindowSystem final : public WindowSystem {
public:
    explicit WaylandWindowSystem(void (*onLost)()) : onLost_(onLost) {}
    WaylandWindowSystem(const WaylandWindowSystem&) = delete;
    WaylandWindowSystem& operator=(const WaylandWindowSystem&) = delete;

    ~WaylandWindowSystem() override {
        if (current_ == this) current_ = nullptr;
        while (!windows_.empty()) destroyWindow(windows_.begin()->first);
        if (decor_ != nullptr) libdecor_unref(decor_);
        if (keyboard_ != nullptr) wl_keyboard_destroy(keyboard_);
        if (pointer_ != nullptr) wl_pointer_destroy(pointer_);
        if (cursorSurface_ != nullptr) wl_surface_destroy(cursorSurface_);
        if (cursorTheme_ != nullptr) wl_cursor_theme_destroy(cursorTheme_);
        if (seat_ != nullptr) wl_seat_destroy(seat_);
        for (Output& o : outputs_) wl_output_destroy(o.output);
        if (shm_ != nullptr) wl_shm_destroy(shm_);
        if (compositor_ != nullptr) wl_compositor_destroy(compositor_);
        if (registry_ != nullptr) wl_registry_destroy(registry_);
        if (display_ != nullptr) wl_display_disconnect(display_);
    }

    bool open(std::string& whyNot) {
        wl_log_set_handler_client(QuietLog);
        const char* name = std::getenv("WAYLAND_DISPLAY");
        const bool absolute = name != nullptr && name[0] == '/';
        if (!EnvSet("WAYLAND_SOCKET") && !absolute && !EnvSet("XDG_RUNTIME_DIR")) {
            whyNot = "cannot open a display: XDG_RUNTIME_DIR is not set, so the Wayland display cannot be found";
            return false;
        }
        const std::string shown = name != nullptr && *name != '\0' ? name : "wayland-0";
        display_ = wl_display_connect(nullptr);
        if (display_ == nullptr) {
            whyNot = "cannot open a display: no Wayland compositor answers at \"" + shown + "\"";
            return false;
        }
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &kRegistryListener, this);
        // Twice: the globals, then what binding them sent (the seat's and outputs' first events).
        if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0) {
            whyNot = "cannot open a display: the Wayland compositor at \"" + shown + "\" closed the connection";
            return false;
        }
        if (compositor_ == nullptr || shm_ == nullptr || !xdgShell_) {
            whyNot = "cannot open a display: the Wayland compositor at \"" + shown + "\" offers no " +
                     (compositor_ == nullptr ? "wl_compositor (version 4 or later)"
                                             : (shm_ == nullptr ? "wl_shm" : "xdg-shell"));
            return false;
        }
        framed_ = LibdecorPluginInstalled();
        // Without a plugin, libdecor's two lines about it would be the only
        // thing the program prints; the window goes without a frame of ours.
        decor_ = framed_ ? libdecor_new(display_, &kDecorListener)
                         : Quietly([this] { return libdecor_new(display_, &kDecorListener); });
        if (decor_ == nullptr || wl_display_roundtrip(display_) < 0 || !decorError_.empty()) {
            whyNot = "cannot open a display: libdecor cannot frame windows on \"" + shown + "\"" +
                     (decorError_.empty() ? "" : ": " + decorError_);
            return false;
        }
        return true;
    }

    // ---- WindowSystem ----
    bool createWindow(HWND hwnd, const std::wstring& title, int, int, int width, int height,
                      ClientState& client) override {
        if (lost_) return false;
        auto w = std::make_unique<Window>();
        w->system = this;
        w->hwnd = hwnd;
        w->title = WideToUtf8(title.c_str());
        w->outerWidth = std::clamp(width, 1, kMaxSide);
        w->outerHeight = std::clamp(height, 1, kMaxSide);
        w->surface = wl_compositor_create_surface(compositor_);
        if (w->surface == nullptr) return false;
        wl_surface_add_listener(w->surface, &kSurfaceListener, w.get());
        rescale(*w);
        Window* raw = w.get();
        windows_[hwnd] = std::move(w);
        if (!makeFrame(*raw)) {
            destroyWindow(hwnd);
            return false;
        }
        client = ClientState{raw->width, raw->height, false, raw->maximized};
        raw->created = true;
        return true;
    }

    void destroyWindow(HWND hwnd) override {
        auto it = windows_.find(hwnd);
        if (it == windows_.end()) return;
        Window& w = *it->second;
        dropFrame(w);
        dropBuffers(w);
        if (w.surface != nullptr) wl_surface_destroy(w.surface);
        if (keyboardWindow_ == hwnd) keyboardWindow_ = nullptr;
        windows_.erase(it);
        if (display_ != nullptr && !lost_) wl_display_flush(display_);
    }

    void showWindow(HWND hwnd, int command, ClientState& state) override {
        Window* w = find(hwnd);
        if (w == nullptr || lost_) return;
        if (command == SW_HIDE) {
            // Unmapped: the toplevel goes, and a later show makes it afresh.
            w->shown = false;
            dropFrame(*w);
            dropBuffers(*w);
            wl_surface_attach(w->surface, nullptr, 0, 0);
            wl_surface_commit(w->surface);
            wl_display_flush(display_);
            return;
        }
        if (w->frame == nullptr && !makeFrame(*w)) return;
        w->shown = true;
        if (state.minimized) {
            if (!w->minimized) libdecor_frame_set_minimized(w->frame);
            w->minimized = true;
        } else {
            // xdg-shell has no way back from minimised but the user's own.
            w->minimized = false;
            if (state.maximized != w->maximized) {
                if (state.maximized)
                    libdecor_frame_set_maximized(w->frame);
                else
                    libdecor_frame_unset_maximized(w->frame);
                // The new size is the compositor's answer.
                const bool wanted = state.maximized;
                waitFor([w, wanted] { return w->maximized == wanted; }, kConfigureWaitLimit, false);
            }
        }
        state.width = w->width;
        state.height = w->height;
        state.maximized = w->maximized;
        wl_display_flush(display_);
    }

    void pump(WindowEvents& events) override {
        if (lost_) return;
        if (!dispatch(0)) return;
        takeRepeats();
        while (!notes_.empty()) {
            const Note n = notes_.front();
            notes_.pop_front();
            if (!events.isLive(n.hwnd)) continue;
            if (n.kind == Note::Kind::Post) {
                events.post(n.hwnd, n.message, n.wParam, n.lParam);
                continue;
            }
            Window* w = find(n.hwnd);
            ClientState before;
            if (w == nullptr || !events.clientState(n.hwnd, before)) continue;
            ClientState now{w->width, w->height, before.minimized, w->maximized};
            // Activated after a minimise: the user brought the window back.
            if (before.minimized && w->activated) {
                now.minimized = false;
                w->minimized = false;
            }
            const bool same = before.minimized == now.minimized &&
                              (now.minimized || (before.maximized == now.maximized && before.width == now.width &&
                                                 before.height == now.height));
            if (!same) events.stateChanged(n.hwnd, now);
        }
    }

    void present(HWND hwnd, const PixelView& picture, const ClientState& state) override {
        Window* w = find(hwnd);
        if (w == nullptr || lost_) return;
        PresentBuffer lent;
        const bool drawn = lend(*w, state, lent);
        if (drawn) {
            stretcher_.draw(picture.pixels, picture.width, picture.height, picture.pitch,
                            reinterpret_cast<std::uint32_t*>(lent.pixels), lent.width, lent.height, lent.width);
            const PresentRect whole{0, 0, lent.width, lent.height};
            show(*w, std::span<const PresentRect>(&whole, 1));
        }
        pace(hwnd, drawn);
    }

    bool beginPresent(HWND hwnd, int, int, const ClientState& state, PresentBuffer& out) override {
        Window* w = find(hwnd);
        return w != nullptr && !lost_ && lend(*w, state, out);
    }

    void endPresent(HWND hwnd, std::span<const PresentRect> changed) override {
        Window* w = find(hwnd);
        if (w == nullptr || lost_) return;
        const bool drawn = w->lentSlot >= 0;
        if (drawn) show(*w, changed);
        pace(hwnd, drawn);
    }

    // The client area as last committed, in buffer pixels.
    bool lastPresentedImage(HWND hwnd, Image& out) const override {
        const Window* w = find(hwnd);
        if (w == nullptr || w->shownSlot < 0) return false;
        const ShmBuffer& b = w->buffers[static_cast<std::size_t>(w->shownSlot)];
        if (b.pixels == nullptr) return false;
        out.width = b.width;
        out.height = b.height;
        out.pixels.resize(b.bytes / sizeof(std::uint32_t));
        std::memcpy(out.pixels.data(), b.pixels, b.bytes);
        return true;
    }

private:
    Window* find(HWND hwnd) {
        auto it = windows_.find(hwnd);
        return it == windows_.end() ? nullptr : it->second.get();
    }
    const Window* find(HWND hwnd) const {
        auto it = windows_.find(hwnd);
        return it == windows_.end() ? nullptr : it->second.get();
    }
    Window* windowOf(wl_surface* surface) {
        for (auto& [hwnd, w] : windows_)
            if (w->surface == surface) return w.get();
        return nullptr;
    }

    void note(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        notes_.push_back(Note{Note::Kind::Post, hwnd, message, wParam, lParam});
    }
    void noteSize(HWND hwnd) { notes_.push_back(Note{Note::Kind::Size, hwnd, 0, 0, 0}); }

    // ---- the connection ----

    // Sends what is queued, reads and handles what the compositor sent,
    // waiting for it up to `timeoutMs` (0: not at all). False once the
    // connection is gone (then onLost_ has been called, if given).
    bool dispatch(int timeoutMs) {
        if (lost_) return false;
        while (wl_display_prepare_read(display_) != 0)
            if (wl_display_dispatch_pending(display_) < 0) return broken();
        if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display_);
            return broken();
        }
        pollfd p{wl_display_get_fd(display_), POLLIN, 0};
        const int ready = poll(&p, 1, timeoutMs);
        if (ready > 0) {
            if (wl_display_read_events(display_) < 0) return broken();
        } else {
            wl_display_cancel_read(display_);
        }
        if (wl_display_dispatch_pending(display_) < 0) return broken();
        return !lost_;
    }

    bool broken() {
        if (!lost_) {
            lost_ = true;
            if (onLost_ != nullptr) onLost_();
        }
        return false;
    }

    // Dispatches until `done()` or the time is up; with `forMessages`, also
    // until input made a message or a key repeat is due. False when the
    // connection is gone.
    template <class Done>
    bool waitFor(Done done, Clock::duration limit, bool forMessages) {
        const auto deadline = Clock::now() + limit;
        const std::size_t notesBefore = notes_.size();
        while (!done()) {
            if (forMessages && notes_.size() > notesBefore) return true;
            auto until = deadline;
            if (forMessages && repeat_.repeating()) until = std::min(until, repeat_.next());
            const auto now = Clock::now();
            if (now >= until) return true;
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            if (!dispatch(static_cast<int>(std::min<std::int64_t>(ms, 1000)))) return false;
        }
        return true;
    }

    // Holds the caller to the compositor's pace: until the frame callback of
    // the last commit, or input for the program, or kFrameWaitLimit (a
    // window the compositor does not show gets no callbacks). Until the
    // compositor has answered one callback (some never do), a commit is
    // paced to the display's refresh instead. A present that showed nothing
    // (minimised, hidden, every buffer held) waits as a hidden window does,
    // or until a buffer comes back.
    void pace(HWND hwnd, bool drawn) {
        Window* w = find(hwnd);
        if (w == nullptr) return;
        if (drawn && !w->callbacksSeen) {
            dispatch(0);
            pacer_.wait(refreshHz(*w));
            return;
        }
        waitFor(
            [this, hwnd, drawn] {
                const Window* now = find(hwnd);
                if (now == nullptr) return true;
                if (drawn) return now->frameCallback == nullptr;
                return now->shown && !now->minimized && now->frame != nullptr && freeBuffer(*now);
            },
            kFrameWaitLimit, true);
    }

    static bool freeBuffer(const Window& w) {
        for (int i = 0; i < BufferRing::kSlots; ++i)
            if (!w.ring.busy(i)) return true;
        return false;
    }

    // The refresh rate of the fastest output the window is on (of all, until
    // the compositor says which), in Hz; kFallbackRefreshHz where none says.
    int refreshHz(const Window& w) const {
        int best = 0;
        for (const Output& o : outputs_)
            if (w.outputs.empty() || std::find(w.outputs.begin(), w.outputs.end(), o.output) != w.outputs.end())
                best = std::max(best, (o.refreshMhz + 500) / 1000);
        return best > 0 ? best : kFallbackRefreshHz;
    }

    // ---- frames and configures ----
    bool makeFrame(Window& w) {
        w.configured = false;
        w.frame = libdecor_decorate(decor_, w.surface, &kFrameListener, &w);
        if (w.frame == nullptr) return false;
        libdecor_frame_set_title(w.frame, w.title.c_str());
        libdecor_frame_set_app_id(w.frame, kAppId);
        libdecor_frame_map(w.frame);
        return waitFor([&w] { return w.configured; }, kConfigureWaitLimit, false) && w.configured;
    }

    void dropFrame(Window& w) {
        if (w.frameCallback != nullptr) {
            wl_callback_destroy(w.frameCallback);
            w.frameCallback = nullptr;
        }
        if (w.frame != nullptr) {
            libdecor_frame_unref(w.frame);
            w.frame = nullptr;
        }
        w.configured = false;
    }

    static void Configure(libdecor_frame* frame, libdecor_configuration* configuration, void* data) {
        auto& w = *static_cast<Window*>(data);
        w.system->configure(w, frame, configuration);
    }

    void configure(Window& w, libdecor_frame* frame, libdecor_configuration* configuration) {
        libdecor_window_state state = LIBDECOR_WINDOW_STATE_NONE;
        if (!libdecor_configuration_get_window_state(configuration, &state)) state = LIBDECOR_WINDOW_STATE_NONE;
        constexpr int kConstrained = LIBDECOR_WINDOW_STATE_MAXIMIZED | LIBDECOR_WINDOW_STATE_FULLSCREEN |
                                     LIBDECOR_WINDOW_STATE_TILED_LEFT | LIBDECOR_WINDOW_STATE_TILED_RIGHT |
                                     LIBDECOR_WINDOW_STATE_TILED_TOP | LIBDECOR_WINDOW_STATE_TILED_BOTTOM;
        const bool floating = (state & kConstrained) == 0;
        w.maximized = (state & LIBDECOR_WINDOW_STATE_MAXIMIZED) != 0;
        w.activated = (state & LIBDECOR_WINDOW_STATE_ACTIVE) != 0;
        int width = 0, height = 0;
        const bool sized =
            libdecor_configuration_get_content_size(configuration, frame, &width, &height) && width > 0 && height > 0;
        const bool first = w.floatingWidth == 0;
        if (sized) {
            width = std::min(width, kMaxSide);
            height = std::min(height, kMaxSide);
            if (floating) {
                w.floatingWidth = width;
                w.floatingHeight = height;
            }
        } else if (!first) {
            width = w.floatingWidth;
            height = w.floatingHeight;
        } else {
            width = w.outerWidth;
            height = w.outerHeight;
        }
        commitState(w, width, height, configuration);
        if (!sized && first && framed_) {
            // The size asked for is the window's, frame included: once the
            // frame is there, the content gives way to it.
            int left = 0, top = 0;
            libdecor_frame_translate_coordinate(frame, 0, 0, &left, &top);
            if (left > 0 || top > 0) {
                width = std::max(1, w.outerWidth - 2 * left);
                height = std::max(1, w.outerHeight - top - left);
                commitState(w, width, height, nullptr);
            }
            w.floatingWidth = width;
            w.floatingHeight = height;
        }
        w.width = width;
        w.height = height;
        w.configured = true;
        if (w.created) noteSize(w.hwnd);
    }

    static void commitState(Window& w, int width, int height, libdecor_configuration* configuration) {
        libdecor_state* s = libdecor_state_new(width, height);
        libdecor_frame_commit(w.frame, s, configuration);
        libdecor_state_free(s);
    }

    static void Close(libdecor_frame*, void* data) {
        auto& w = *static_cast<Window*>(data);
        w.system->note(w.hwnd, WM_CLOSE);
    }
    static void CommitAsked(libdecor_frame*, void* data) { wl_surface_commit(static_cast<Window*>(data)->surface); }
    static void DismissPopup(libdecor_frame*, const char*, void*) {}

    // ---- buffers ----
    bool lend(Window& w, const ClientState& state, PresentBuffer& out) {
        if (!w.shown || !w.configured || w.minimized || state.minimized || w.frame == nullptr) return false;
        const int bw = w.width * w.scale, bh = w.height * w.scale;
        if (bw <= 0 || bh <= 0) return false;
        if (w.ring.width() != bw || w.ring.height() != bh) {
            dropBuffers(w);
            w.ring.reset(bw, bh);
        }
        BufferRing::Lend lend;
        if (!w.ring.lend(lend)) return false;
        ShmBuffer& b = w.buffers[static_cast<std::size_t>(lend.slot)];
        if (b.buffer == nullptr && !makeBuffer(w, lend.slot, bw, bh)) return false;
        out = PresentBuffer{};
        out.pixels = b.pixels;
        out.width = bw;
        out.height = bh;
        out.pitchBytes = bw * 4;
        out.format = kX8R8G8B8;  // WL_SHM_FORMAT_XRGB8888
        out.holdsPrevious = lend.holdsPrevious;
        w.lentSlot = lend.slot;
        return true;
    }

    // Brings the lent buffer up to date, attaches it with its damage and a
    // frame callback, and commits.
    void show(Window& w, std::span<const PresentRect> changed) {
        const int slot = w.lentSlot;
        w.lentSlot = -1;
        w.ring.shown(slot, changed, w.show);
        ShmBuffer& b = w.buffers[static_cast<std::size_t>(slot)];
        if (w.show.copyFrom >= 0) {
            const ShmBuffer& from = w.buffers[static_cast<std::size_t>(w.show.copyFrom)];
            if (from.pixels != nullptr && from.bytes == b.bytes)
                CopyRectsExcept(from.pixels, b.pixels, b.width * 4, 4, w.show.copy, w.show.except);
        }
        wl_surface_attach(w.surface, b.buffer, 0, 0);
        if (w.appliedScale != w.scale) {
            wl_surface_set_buffer_scale(w.surface, w.scale);
            w.appliedScale = w.scale;
        }
        for (const PresentRect& r : w.show.damage) wl_surface_damage_buffer(w.surface, r.x, r.y, r.width, r.height);
        if (w.frameCallback == nullptr) {
            w.frameCallback = wl_surface_frame(w.surface);
            wl_callback_add_listener(w.frameCallback, &kFrameDoneListener, &w);
        }
        wl_surface_commit(w.surface);
        w.shownSlot = slot;
        if (wl_display_flush(display_) < 0 && errno != EAGAIN) broken();
    }

    bool makeBuffer(Window& w, int slot, int width, int height) {
        const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        if (bytes > static_cast<std::size_t>(INT32_MAX)) return false;  // wl_shm sizes are 32-bit
        const int fd = memfd_create("checkered-sphere-picture", MFD_CLOEXEC);
        if (fd < 0) return false;
        if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
            close(fd);
            return false;
        }
        void* pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (pixels == MAP_FAILED) {
            close(fd);
            return false;
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(bytes));
        wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy(pool);
        close(fd);
        ShmBuffer& b = w.buffers[static_cast<std::size_t>(slot)];
        b = ShmBuffer{buffer, static_cast<std::byte*>(pixels), bytes, width, height, &w, slot};
        wl_buffer_add_listener(buffer, &kBufferListener, &b);
        return true;
    }

    static void dropBuffers(Window& w) {
        for (ShmBuffer& b : w.buffers) {
            if (b.buffer != nullptr) wl_buffer_destroy(b.buffer);
            if (b.pixels != nullptr) munmap(b.pixels, b.bytes);
            b = ShmBuffer{};
        }
        // Destroyed buffers are no longer the compositor's to hold.
        for (int i = 0; i < BufferRing::kSlots; ++i) w.ring.released(i);
        w.ring.reset(0, 0);
        w.lentSlot = -1;
        w.shownSlot = -1;
    }

    static void BufferReleased(void* data, wl_buffer*) {
        auto& b = *static_cast<ShmBuffer*>(data);
        b.window->ring.released(b.slot);
    }

    static void FrameDone(void* data, wl_callback* callback, std::uint32_t) {
        auto& w = *static_cast<Window*>(data);
        w.callbacksSeen = true;
        wl_callback_destroy(callback);
        if (w.frameCallback == callback) w.frameCallback = nullptr;
    }

    // ---- outputs and scale ----
    static void SurfaceEnter(void* data, wl_surface*, wl_output* output) {
        auto& w = *static_cast<Window*>(data);
        if (std::find(w.outputs.begin(), w.outputs.end(), output) == w.outputs.end()) w.outputs.push_back(output);
        w.system->rescale(w);
    }
    static void SurfaceLeave(void* data, wl_surface*, wl_output* output) {
        auto& w = *static_cast<Window*>(data);
        std::erase(w.outputs, output);
        w.system->rescale(w);
    }

    // The buffer scale is the largest of the outputs the window is on, so
    // that no output shows it magnified; before the compositor says which
    // (it does once the window is mapped), the largest of all outputs, so
    // that the first pictures are sharp too.
    void rescale(Window& w) {
        int scale = 1;
        for (const Output& o : outputs_)
            if (w.outputs.empty() || std::find(w.outputs.begin(), w.outputs.end(), o.output) != w.outputs.end())
                scale = std::max(scale, o.scale);
        w.scale = std::clamp(scale, 1, 8);
    }

    static void OutputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                               const char*, const char*, std::int32_t) {}
    static void OutputMode(void* data, wl_output* output, std::uint32_t flags, std::int32_t, std::int32_t,
                           std::int32_t refresh) {
        auto* system = static_cast<WaylandWindowSystem*>(data);
        if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
        for (Output& o : system->outputs_)
            if (o.output == output) o.refreshMhz = std::max(refresh, 0);
    }
    static void OutputText(void*, wl_output*, const char*) {}  // name and description (version 4)
    static void OutputDone(void* data, wl_output*) {
        auto* system = static_cast<WaylandWindowSystem*>(data);
        for (auto& [hwnd, w] : system->windows_) system->rescale(*w);
    }
    static void OutputScale(void* data, wl_output* output, std::int32_t factor) {
        auto* system = static_cast<WaylandWindowSystem*>(data);
        for (Output& o : system->outputs_)
            if (o.output == output) o.scale = std::max(1, factor);
    }

    // ---- the keyboard ----
    static void SeatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
        auto* system = static_cast<WaylandWindowSystem*>(data);
        const bool has = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
        if (has && system->keyboard_ == nullptr) {
            system->keyboard_ = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(system->keyboard_, &kKeyboardListener, system);
        } else if (!has && system->keyboard_ != nullptr) {
            wl_keyboard_destroy(system->keyboard_);
            system->keyboard_ = nullptr;
            system->repeat_.stop();
        }
        const bool pointing = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
        if (pointing && system->pointer_ == nullptr) {
            system->pointer_ = wl_seat_get_pointer(seat);
            wl_pointer_add_listener(system->pointer_, &kPointerListener, system);
        } else if (!pointing && system->pointer_ != nullptr) {
            wl_pointer_destroy(system->pointer_);
            system->pointer_ = nullptr;
        }
    }

    // ---- the pointer: only its picture over our windows (the class's arrow) ----
    static void PointerEnter(void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface* surface, wl_fixed_t,
                             wl_fixed_t) {
        auto* system = static_cast<WaylandWindowSystem*>(data);
        if (system->windowOf(surface) == nullptr || !system->loadArrow()) return;
        wl_pointer_set_cursor(pointer, serial, system->cursorSurface_, system->cursorHotX_, system->cursorHotY_);
    }
    static void PointerLeave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}
    static void PointerMotion(void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
    static void PointerButton(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
    static void PointerAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
    static void PointerFrame(void*, wl_pointer*) {}
    static void PointerAxisSource(void*, wl_pointer*, std::uint32_t) {}
    static void PointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
    static void PointerAxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
    // Every event of the seat's version (at most 5) has a handler; the later
    // ones' entries stay null.
    static wl_pointer_listener PointerListener() {
        wl_pointer_listener l{};
        l.enter = PointerEnter;
        l.leave = PointerLeave;
        l.motion = PointerMotion;
        l.button = PointerButton;
        l.axis = PointerAxis;
        l.frame = PointerFrame;
        l.axis_source = PointerAxisSource;
        l.axis_stop = PointerAxisStop;
        l.axis_discrete = PointerAxisDiscrete;
        return l;
    }

    // The arrow from the user's cursor theme (XCURSOR_THEME, XCURSOR_SIZE),
    // loaded when first needed; false when there is none.
    bool loadArrow() {
        if (cursorSurface_ != nullptr) return true;
        if (cursorTried_) return false;
        cursorTried_ = true;
        const char* sizeText = std::getenv("XCURSOR_SIZE");
        int size = sizeText != nullptr ? std::atoi(sizeText) : 0;
        if (size <= 0 || size > 256) size = 24;
        cursorTheme_ = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), size, shm_);
        if (cursorTheme_ == nullptr) return false;
        wl_cursor* arrow = wl_cursor_theme_get_cursor(cursorTheme_, "left_ptr");
        if (arrow == nullptr) arrow = wl_cursor_theme_get_cursor(cursorTheme_, "default");
        if (arrow == nullptr || arrow->image_count == 0) return false;
        wl_cursor_image* image = arrow->images[0];
        wl_buffer* buffer = wl_cursor_image_get_buffer(image);
        if (buffer == nullptr) return false;
        cursorSurface_ = wl_compositor_create_surface(compositor_);
        wl_surface_attach(cursorSurface_, buffer, 0, 0);
        wl_surface_damage_buffer(cursorSurface_, 0, 0, static_cast<std::int32_t>(image->width),
                                 static_cast<std::int32_t>(image->height));
        wl_surface_commit(cursorSurface_);
        cursorHotX_ = static_cast<std::int32_t>(image->hotspot_x);
        cursorHotY_ = static_cast<std::int32_t>(image->hotspot_y);
        return true;
    }
    static void SeatName(void*, wl_seat*, const char*) {}

    static void KeyboardKeymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
        static_cast<WaylandWindowSystem*>(data)->keys_.setKeymap(format, fd, size);
    }

    // Focus on any surface of a window is the window's: its own, or one of
    // the frame's that libdecor made (then the window the compositor
    // activated, or the only one).
    static void KeyboardEnter(void* data, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array*) {
        auto* system = static_cast<WaylandWindowSystem*>(data);
        system->keyboardWindow_ = nullptr;
        if (Window* w = system->windowOf(surface)) {
            system->keyboardWindow_ = w->hwnd;
            return;
        }
        for (auto& [hwnd, w] : system->windows_)
            if (w->activated) system->keyboardWindow_ = hwnd;
        if (system->keyboardWindow_ == nullptr && !system->windows_.empty())
            system->keyboardWindow_ = system->windows_.begin()->first;
    }
    static void KeyboardLeave(void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
        auto* system = static_cast<WaylandWindowSystem*>(data);
        system->keyboardWindow_ = nullptr;
        system->repeat_.stop();
    }
    static void KeyboardKey(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
                            std::uint32_t state) {
        auto* system = static_cast<WaylandWindowSystem*>(data);
        const bool down = state == WL_KEYBOARD_KEY_STATE_PRESSED;
        if (down && system->keys_.repeats(key))
            system->repeat_.press(key, Clock::now());
        else
            system->repeat_.release(key);
        system->noteKey(key, down, false);
    }
    static void KeyboardModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                                  std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
        static_cast<WaylandWindowSystem*>(data)->keys_.setModifiers(depressed, latched, locked, group);
    }
    static void KeyboardRepeatInfo(void* data, wl_keyboard*, std::int32_t rate, std::int32_t delay) {
        static_cast<WaylandWindowSystem*>(data)->repeat_.configure(rate, delay);
    }

    void noteKey(std::uint32_t key, bool down, bool repeat) {
        if (keyboardWindow_ == nullptr) return;
        KeyEvent event;
        KeyMessage message;
        if (keys_.event(key, down, repeat, event) && TranslateKey(event, message))
            note(keyboardWindow_, message.message, message.virtualKey, message.lParam);
    }

    void takeRepeats() {
        if (repeat_.take(Clock::now())) noteKey(repeat_.key(), true, true);
    }

    // ---- the registry ----
    static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* system = static_cast<WaylandWindowSystem*>(data);
        const std::string which = interface;
        if (which == wl_compositor_interface.name && version >= 4 && system->compositor_ == nullptr) {
            system->compositor_ =
                static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
        } else if (which == wl_shm_interface.name && system->shm_ == nullptr) {
            system->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (which == wl_seat_interface.name && system->seat_ == nullptr) {
            // Version 4 tells the key repeat rate.
            system->seat_ = static_cast<wl_seat*>(
                wl_registry_bind(registry, name, &wl_seat_interface, std::min<std::uint32_t>(version, 5)));
            wl_seat_add_listener(system->seat_, &kSeatListener, system);
        } else if (which == wl_output_interface.name && version >= 2) {
            auto* output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
            system->outputs_.push_back(Output{output, name, 1});
            wl_output_add_listener(output, &kOutputListener, system);
        } else if (which == xdg_wm_base_interface.name) {
            // libdecor binds it; a compositor without it cannot show our windows.
            system->xdgShell_ = true;
        }
    }
    static void GlobalRemove(void* data, wl_registry*, std::uint32_t name) {
        auto* system = static_cast<WaylandWindowSystem*>(data);
        for (auto it = system->outputs_.begin(); it != system->outputs_.end(); ++it) {
            if (it->name != name) continue;
            for (auto& [hwnd, w] : system->windows_) std::erase(w->outputs, it->output);
            wl_output_destroy(it->output);
            system->outputs_.erase(it);
            for (auto& [hwnd, w] : system->windows_) system->rescale(*w);
            return;
        }
    }

    static void DecorError(libdecor*, libdecor_error, const char* message) {
        if (current_ != nullptr) current_->decorError_ = message != nullptr ? message : "error";
    }

public:
    // The system being opened or running, for libdecor's error callback,
    // which carries no user data.
    static inline WaylandWindowSystem* current_ = nullptr;

private:
    static constexpr wl_registry_listener kRegistryListener{Global, GlobalRemove};
    static constexpr wl_surface_listener kSurfaceListener{SurfaceEnter, SurfaceLeave};
    static constexpr wl_buffer_listener kBufferListener{BufferReleased};
    static constexpr wl_callback_listener kFrameDoneListener{FrameDone};
    static constexpr wl_output_listener kOutputListener{OutputGeometry, OutputMode, OutputDone,
                                                        OutputScale,    OutputText, OutputText};
    static constexpr wl_seat_listener kSeatListener{SeatCapabilities, SeatName};
    static inline wl_pointer_listener kPointerListener = PointerListener();
    static constexpr wl_keyboard_listener kKeyboardListener{KeyboardKeymap, KeyboardEnter,     KeyboardLeave,
                                                            KeyboardKey,    KeyboardModifiers, KeyboardRepeatInfo};
    // libdecor's tables end in reserved entries, left null.
    static libdecor_interface DecorListener() {
        libdecor_interface l{};
        l.error = DecorError;
        return l;
    }
    static libdecor_frame_interface FrameListener() {
        libdecor_frame_interface l{};
        l.configure = Configure;
        l.close = Close;
        l.commit = CommitAsked;
        l.dismiss_popup = DismissPopup;
        return l;
    }
    static inline libdecor_interface kDecorListener = DecorListener();
    static inline libdecor_frame_interface kFrameListener = FrameListener();

    void (*onLost_)();
    bool lost_ = false;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    wl_cursor_theme* cursorTheme_ = nullptr;
    wl_surface* cursorSurface_ = nullptr;
    std::int32_t cursorHotX_ = 0, cursorHotY_ = 0;
    bool cursorTried_ = false;
    bool xdgShell_ = false;
    std::vector<Output> outputs_;
    libdecor* decor_ = nullptr;
    bool framed_ = false;  // libdecor has a plugin to draw frames with
    std::string decorError_;
    std::map<HWND, std::unique_ptr<Window>> windows_;
    std::deque<Note> notes_;
    WaylandKeyboard keys_;
    KeyRepeat repeat_;
    HWND keyboardWindow_ = nullptr;
    NearestStretch stretcher_;
    FramePacer pacer_;
};

}  // namespace
}  // namespace win32::detail

namespace win32 {

bool UseWaylandWindows(std::string& whyNot, const LossHandlers& handlers) {
    UseHeadlessWindows();
    auto system = std::make_unique<detail::WaylandWindowSystem>(handlers.displayLost);
    detail::WaylandWindowSystem::current_ = system.get();
    if (!system->open(whyNot)) {
        detail::WaylandWindowSystem::current_ = nullptr;
        return false;
    }
    detail::InstallWindowSystem(std::move(system));
    return true;
}

}  // namespace win32
