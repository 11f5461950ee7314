// The Win32 core: window classes, windows, the thread's message queue and the
// default window procedure, on top of whichever window system is installed.
//
// All of it lives in one object per process (Win32's queue belongs to the
// thread, and the program has one thread). Window procedures are called only
// from here, and every table is looked up afresh after a procedure returns:
// a procedure may destroy windows, post, send, or even start the state afresh.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/present.h"
#include "platform/win32/win32.h"
#include "platform/win32/window_system.h"

namespace {

using win32::Image;
using win32::PixelView;
using win32::detail::ClampSide;
using win32::detail::ClientState;
using win32::detail::WindowSystem;

// A posted-message queue holds at most this many messages, as on Windows;
// PostMessageW fails beyond it instead of growing without end.
constexpr std::size_t kMaxPostedMessages = 10000;

// Class atoms live in 0xC000..0xFFFF, as RegisterClassExW's do.
constexpr ATOM kFirstClassAtom = 0xC000;

// The size a window gets when CreateWindowExW is told CW_USEDEFAULT.
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;

// A pointer value below 0x10000 in a string's place is an atom or resource id.
bool IsIntResource(LPCWSTR p) {
    return reinterpret_cast<std::uintptr_t>(p) < 0x10000;
}
WORD IntResource(LPCWSTR p) {
    return static_cast<WORD>(reinterpret_cast<std::uintptr_t>(p));
}

// Class names compare without regard to case, as on Windows (ASCII letters).
std::wstring FoldCase(LPCWSTR name) {
    std::wstring out;
    for (; *name != L'\0'; ++name) {
        wchar_t c = *name;
        out.push_back(c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c);
    }
    return out;
}

struct WindowClass {
    std::wstring foldedName;
    ATOM atom = 0;
    WNDPROC proc = nullptr;
};

struct Window {
    ATOM classAtom = 0;
    WNDPROC proc = nullptr;
    ClientState client;
    bool visible = false;
    bool destroying = false;  // WM_DESTROY is being sent; still a window until it returns
    std::uint64_t presents = 0;
    bool lent = false;                  // BeginPresent lent its picture memory, EndPresent not yet called
    int lentWidth = 0, lentHeight = 0;  // the size of the memory last lent
    std::uint64_t lends = 0;
    bool lendShown = false;  // the last present was a lend, ended by EndPresent
};

LPARAM SizeLParam(const ClientState& s) {
    if (s.minimized) return 0;
    return MAKELPARAM(static_cast<WORD>(ClampSide(s.width)), static_cast<WORD>(ClampSide(s.height)));
}

WPARAM SizeType(const ClientState& s) {
    if (s.minimized) return SIZE_MINIMIZED;
    return s.maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
}

HWND ToHandle(std::uintptr_t id) {
    return reinterpret_cast<HWND>(id);
}
std::uintptr_t ToId(HWND h) {
    return reinterpret_cast<std::uintptr_t>(h);
}

class Win32State final : public win32::detail::WindowEvents {
public:
    Win32State() : system_(win32::detail::MakeHeadlessWindowSystem()) {}
    ~Win32State() override { TearDown(); }
    Win32State(const Win32State&) = delete;
    Win32State& operator=(const Win32State&) = delete;

    void Install(std::unique_ptr<WindowSystem> system) {
        TearDown();
        system_ = std::move(system);
    }
    WindowSystem& System() { return *system_; }

    // ---- classes ----
    ATOM RegisterClass(const WNDCLASSEXW& wc) {
        if (wc.lpfnWndProc == nullptr || wc.lpszClassName == nullptr || IsIntResource(wc.lpszClassName)) return 0;
        std::wstring folded = FoldCase(wc.lpszClassName);
        if (FindClassByName(folded) != nullptr) return 0;
        ATOM atom = FreeAtom();
        if (atom == 0) return 0;
        classes_.push_back(WindowClass{std::move(folded), atom, wc.lpfnWndProc});
        return atom;
    }

    BOOL UnregisterClass(LPCWSTR name) {
        const WindowClass* c = FindClass(name);
        if (c == nullptr) return FALSE;
        const ATOM atom = c->atom;
        // Windows refuses while windows of the class are still alive.
        for (const auto& [id, w] : windows_)
            if (w.classAtom == atom) return FALSE;
        std::erase_if(classes_, [atom](const WindowClass& k) { return k.atom == atom; });
        return TRUE;
    }

    // ---- windows ----
    HWND CreateWindow(LPCWSTR className, LPCWSTR windowName, DWORD exStyle, DWORD style, int x, int y, int width,
                      int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
        const WindowClass* c = FindClass(className);
        if (c == nullptr) return nullptr;
        if (x == CW_USEDEFAULT) x = y = 0;
        if (width == CW_USEDEFAULT) {
            width = kDefaultWidth;
            height = kDefaultHeight;
        }
        width = ClampSide(width);
        height = ClampSide(height);

        const HWND hwnd = ToHandle(nextHandle_);
        nextHandle_ += 4;  // never reused: stale handles stay detectable
        ClientState client;
        const std::wstring title = windowName != nullptr && !IsIntResource(windowName) ? windowName : L"";
        if (!system_->createWindow(hwnd, title, x, y, width, height, client)) return nullptr;
        Window w;
        w.classAtom = c->atom;
        w.proc = c->proc;
        w.client = client;
        windows_.emplace(ToId(hwnd), w);

        CREATESTRUCTW cs{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                         windowName, className, exStyle};
        const LRESULT created = Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
        if (!IsLive(hwnd)) return nullptr;
        // WM_CREATE answering -1 refuses the window: it is destroyed again.
        if (created == -1) {
            Destroy(hwnd);
            return nullptr;
        }
        if (const Window* now = Find(hwnd)) Send(hwnd, WM_SIZE, SizeType(now->client), SizeLParam(now->client));
        if ((style & WS_VISIBLE) != 0 && IsLive(hwnd)) Show(hwnd, SW_SHOW);
        return IsLive(hwnd) ? hwnd : nullptr;
    }

    BOOL Show(HWND hwnd, int command) {
        Window* w = Find(hwnd);
        if (w == nullptr) return FALSE;
        const BOOL wasVisible = w->visible ? TRUE : FALSE;
        ClientState next = w->client;
        switch (command) {
            case SW_HIDE:
                w->visible = false;
                system_->showWindow(hwnd, command, next);
                return wasVisible;
            case SW_SHOWMINIMIZED:
            case SW_MINIMIZE:
            case 7:   // SW_SHOWMINNOACTIVE
            case 11:  // SW_FORCEMINIMIZE
                next.minimized = true;
                break;
            case SW_SHOWMAXIMIZED:
                next.minimized = false;
                next.maximized = true;
                break;
            case SW_SHOWNORMAL:
            case SW_RESTORE:
            case SW_SHOWDEFAULT:
                // Restoring a minimised window brings back what it was before,
                // maximised included; restoring a maximised one un-maximises it.
                if (next.minimized)
                    next.minimized = false;
                else
                    next.maximized = false;
                break;
            case SW_SHOW:
            case 4:  // SW_SHOWNOACTIVATE
            case 8:  // SW_SHOWNA
                break;
            default: return wasVisible;
        }
        system_->showWindow(hwnd, command, next);
        w = Find(hwnd);
        if (w == nullptr) return wasVisible;
        w->visible = true;
        w->client = next;
        Send(hwnd, WM_SIZE, SizeType(next), SizeLParam(next));
        return wasVisible;
    }

    BOOL Destroy(HWND hwnd) {
        Window* w = Find(hwnd);
        if (w == nullptr || w->destroying) return FALSE;
        w->destroying = true;
        Send(hwnd, WM_DESTROY, 0, 0);
        // The procedure may have started everything afresh meanwhile.
        if (Find(hwnd) == nullptr) return TRUE;
        system_->destroyWindow(hwnd);
        windows_.erase(ToId(hwnd));
        return TRUE;
    }

    BOOL ClientRect(HWND hwnd, RECT* rect) const {
        const Window* w = Find(hwnd);
        if (w == nullptr || rect == nullptr) return FALSE;
        *rect = RECT{0, 0, 0, 0};
        if (!w->client.minimized) {
            rect->right = w->client.width;
            rect->bottom = w->client.height;
        }
        return TRUE;
    }

    // ---- messages ----
    LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        const Window* w = Find(hwnd);
        if (w == nullptr) return 0;
        const WNDPROC proc = w->proc;  // copied: the table may change under the call
        return proc(hwnd, message, wParam, lParam);
    }

    BOOL Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (hwnd != nullptr && Find(hwnd) == nullptr) return FALSE;
        if (queue_.size() >= kMaxPostedMessages) return FALSE;
        queue_.push_back(MSG{hwnd, message, wParam, lParam, Now(), POINT{0, 0}});
        return TRUE;
    }

    void PostQuit(int code) {
        quitPending_ = true;
        quitCode_ = code;
    }

    BOOL Peek(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
        if (msg == nullptr) return FALSE;
        if (TakePosted(msg, hwnd, filterMin, filterMax, remove)) return TRUE;
        // The quit request is seen only once no posted message is waiting.
        if (TakeQuit(msg, hwnd, filterMin, filterMax, remove)) return TRUE;
        system_->pump(*this);
        return TakePosted(msg, hwnd, filterMin, filterMax, remove) ? TRUE : FALSE;
    }

    // ---- presenting ----
    bool Present(HWND hwnd, const PixelView& picture) {
        Window* w = Find(hwnd);
        if (w == nullptr) return false;
        if (picture.pixels == nullptr || picture.width <= 0 || picture.height <= 0 || picture.pitch < picture.width)
            return false;
        ++w->presents;
        w->lendShown = false;
        const ClientState client = w->client;
        system_->present(hwnd, picture, client);
        return true;
    }

    bool BeginPresent(HWND hwnd, int width, int height, win32::PresentBuffer& out) {
        Window* w = Find(hwnd);
        if (w == nullptr || width <= 0 || height <= 0) return false;
        w->lent = false;
        const bool shown = w->lendShown;
        win32::PresentBuffer buffer;
        // Refused (a compositor may hold every buffer for a moment): nothing
        // was lent, so the last lend's picture is still the one shown.
        if (!system_->beginPresent(hwnd, width, height, w->client, buffer)) return false;
        w->lendShown = false;
        if (buffer.pixels == nullptr || buffer.width <= 0 || buffer.height <= 0 ||
            !win32::IsWritableFormat(buffer.format) || buffer.pitchBytes / buffer.format.bytesPerPixel < buffer.width)
            return false;
        w->lent = true;
        w->lentWidth = buffer.width;
        w->lentHeight = buffer.height;
        buffer.lend = ++w->lends;
        buffer.holdsPrevious = shown && buffer.holdsPrevious;  // the system vouches for its memory, we for the order
        out = buffer;
        return true;
    }

    void EndPresent(HWND hwnd, std::span<const win32::PresentRect> changed) {
        Window* w = Find(hwnd);
        if (w == nullptr || !w->lent) return;
        w->lent = false;
        w->lendShown = true;
        ++w->presents;
        // Handed on clipped to the lent memory, and without empty ones.
        clipped_.clear();
        for (const win32::PresentRect& r : changed) {
            const std::int64_t x0 = std::max<std::int64_t>(r.x, 0), y0 = std::max<std::int64_t>(r.y, 0);
            const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{r.x} + r.width, w->lentWidth);
            const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{r.y} + r.height, w->lentHeight);
            if (x0 < x1 && y0 < y1)
                clipped_.push_back(win32::PresentRect{int(x0), int(y0), int(x1 - x0), int(y1 - y0)});
        }
        system_->endPresent(hwnd, clipped_);
    }

    void EndPresent(HWND hwnd) {
        const Window* w = Find(hwnd);
        if (w == nullptr) return;
        const win32::PresentRect whole{0, 0, w->lentWidth, w->lentHeight};
        EndPresent(hwnd, std::span<const win32::PresentRect>(&whole, 1));
    }

    bool LastImage(HWND hwnd, Image& out) const {
        return Find(hwnd) != nullptr && system_->lastPresentedImage(hwnd, out);
    }

    // ---- WindowEvents: what the window system reports while pumped ----
    HWND firstLiveWindow() const override {
        for (const auto& [id, w] : windows_)
            if (!w.destroying) return ToHandle(id);
        return nullptr;
    }
    bool isLive(HWND hwnd) const override { return Find(hwnd) != nullptr; }
    std::uint64_t presentCount(HWND hwnd) const override {
        const Window* w = Find(hwnd);
        return w == nullptr ? 0 : w->presents;
    }
    bool clientState(HWND hwnd, ClientState& out) const override {
        const Window* w = Find(hwnd);
        if (w == nullptr) return false;
        out = w->client;
        return true;
    }
    void post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override { Post(hwnd, message, wParam, lParam); }
    void stateChanged(HWND hwnd, const ClientState& state) override {
        Window* w = Find(hwnd);
        if (w == nullptr) return;
        w->client = state;
        w->client.width = ClampSide(state.width);
        w->client.height = ClampSide(state.height);
        Post(hwnd, WM_SIZE, SizeType(w->client), SizeLParam(w->client));
    }

    bool IsLive(HWND hwnd) const { return Find(hwnd) != nullptr; }

private:
    Window* Find(HWND hwnd) {
        auto it = windows_.find(ToId(hwnd));
        return it == windows_.end() ? nullptr : &it->second;
    }
    const Window* Find(HWND hwnd) const {
        auto it = windows_.find(ToId(hwnd));
        return it == windows_.end() ? nullptr : &it->second;
    }

    const WindowClass* FindClassByName(const std::wstring& folded) const {
        for (const auto& c : classes_)
            if (c.foldedName == folded) return &c;
        return nullptr;
    }
    // By name, or by atom in the name's place.
    const WindowClass* FindClass(LPCWSTR name) const {
        if (name == nullptr) return nullptr;
        if (IsIntResource(name)) {
            for (const auto& c : classes_)
                if (c.atom == IntResource(name)) return &c;
            return nullptr;
        }
        return FindClassByName(FoldCase(name));
    }

    ATOM FreeAtom() {
        constexpr unsigned kAtoms = 0x10000u - kFirstClassAtom;
        for (unsigned tries = 0; tries < kAtoms; ++tries) {
            const ATOM atom = nextAtom_;
            nextAtom_ = nextAtom_ == 0xFFFF ? kFirstClassAtom : static_cast<ATOM>(nextAtom_ + 1);
            if (std::none_of(classes_.begin(), classes_.end(), [atom](const WindowClass& c) { return c.atom == atom; }))
                return atom;
        }
        return 0;
    }

    static bool Matches(const MSG& m, HWND hwnd, UINT filterMin, UINT filterMax) {
        // HWND -1 asks for thread messages only (those with no window).
        if (hwnd == reinterpret_cast<HWND>(-1)) {
            if (m.hwnd != nullptr) return false;
        } else if (hwnd != nullptr && m.hwnd != hwnd) {
            return false;
        }
        if (filterMin == 0 && filterMax == 0) return true;
        return m.message >= filterMin && m.message <= filterMax;
    }

    bool TakePosted(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (!Matches(*it, hwnd, filterMin, filterMax)) continue;
            *msg = *it;
            if ((remove & PM_REMOVE) != 0) queue_.erase(it);
            return true;
        }
        return false;
    }

    bool TakeQuit(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
        if (!quitPending_) return false;
        const MSG quit{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, Now(), POINT{0, 0}};
        if (!Matches(quit, hwnd, filterMin, filterMax)) return false;
        *msg = quit;
        if ((remove & PM_REMOVE) != 0) quitPending_ = false;
        return true;
    }

    DWORD Now() const {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
        return static_cast<DWORD>(ms.count());  // wraps after 49.7 days, as GetTickCount does
    }

    // Forgets every window (no messages: their procedures may belong to a
    // caller that is gone), every class, the queue and the quit request.
    void TearDown() {
        if (system_)
            for (const auto& [id, w] : windows_) system_->destroyWindow(ToHandle(id));
        windows_.clear();
        classes_.clear();
        queue_.clear();
        quitPending_ = false;
        quitCode_ = 0;
    }

    std::unique_ptr<WindowSystem> system_;
    std::vector<WindowClass> classes_;
    std::map<std::uintptr_t, Window> windows_;  // ordered by handle, so by age
    std::deque<MSG> queue_;
    std::vector<win32::PresentRect> clipped_;  // EndPresent's rectangles, kept to reuse their memory
    bool quitPending_ = false;
    int quitCode_ = 0;
    std::uintptr_t nextHandle_ = 0x10000;
    ATOM nextAtom_ = kFirstClassAtom;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

Win32State& State() {
    static Win32State state;
    return state;
}

}  // namespace

namespace win32::detail {

void InstallWindowSystem(std::unique_ptr<WindowSystem> system) {
    State().Install(std::move(system));
}

WindowSystem& InstalledWindowSystem() {
    return State().System();
}

std::string WideToUtf8(const wchar_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (; *text != L'\0'; ++text) {
        auto cp = static_cast<std::uint32_t>(*text);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace win32::detail

namespace win32 {

bool PresentToWindow(HWND window, const PixelView& picture) {
    return State().Present(window, picture);
}

bool LastPresentedImage(HWND window, Image& out) {
    return State().LastImage(window, out);
}

bool BeginPresent(HWND window, int width, int height, PresentBuffer& out) {
    return State().BeginPresent(window, width, height, out);
}

void EndPresent(HWND window, std::span<const PresentRect> changed) {
    State().EndPresent(window, changed);
}

void EndPresent(HWND window) {
    State().EndPresent(window);
}

std::uint64_t PresentCount(HWND window) {
    return State().presentCount(window);
}

}  // namespace win32

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW)) return 0;
    return State().RegisterClass(*wc);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
    return State().UnregisterClass(className);
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR cursorName) {
    // Only the system's own cursors exist here; each is its id as a handle.
    if (instance != nullptr || !IsIntResource(cursorName)) return nullptr;
    const WORD id = IntResource(cursorName);
    const bool known = (id >= 32512 && id <= 32516) || (id >= 32640 && id <= 32651);
    return known ? reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(id)) : nullptr;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return State().CreateWindow(className, windowName, exStyle, style, x, y, width, height, parent, menu, instance,
                                param);
}

BOOL ShowWindow(HWND window, int showCommand) {
    return State().Show(window, showCommand);
}

BOOL DestroyWindow(HWND window) {
    return State().Destroy(window);
}

BOOL IsWindow(HWND window) {
    return State().IsLive(window) ? TRUE : FALSE;
}

BOOL GetClientRect(HWND window, RECT* rect) {
    return State().ClientRect(window, rect);
}

BOOL PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMsg) {
    return State().Peek(msg, window, filterMin, filterMax, removeMsg);
}

// Key messages are recognised but no WM_CHAR is made: nothing here reads
// characters, and the keyboard layout is not known to us.
BOOL TranslateMessage(const MSG* msg) {
    if (msg == nullptr) return FALSE;
    const UINT m = msg->message;
    return m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (msg == nullptr || msg->hwnd == nullptr) return 0;
    return State().Send(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return State().Post(window, message, wParam, lParam);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return State().Send(window, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    State().PostQuit(exitCode);
}
