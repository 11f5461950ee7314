// The Win32 subset on the in-memory window system: classes, windows, the
// message queue, re-entrant window procedures, headless input and presents.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/headless.h"
#include "platform/win32/present.h"
#include "platform/win32/win32.h"
#include "platform/win32/window_system.h"

namespace {

// Drives the windowing calls as a program would and compares what the window procedure was told
// with what the calls returned. RecordingProc appends to gCalls and then asks gHook, so a test
// reads the order of messages from the one and scripts answers, even re-entrant ones, through the
// other. Both are globals shared by the fixture tests, so SetUp resets them once a fresh headless
// system has WindowClass registered. Pump carries queued messages to the procedure, and presents
// open the gates of queued headless input. LendingTest then swaps in its own window system and has
// to register the class again.
struct Call {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The window procedure every test window uses: it records each call, lets the
// test's hook answer it, and otherwise hands it to DefWindowProcW.
std::vector<Call> gCalls;
// An engaged optional becomes the result of the call and keeps DefWindowProcW out; nullopt lets
// the default handling follow whatever the hook did.
std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> gHook;

LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Recorded before the hook runs, so messages sent from inside the hook land after the one that
    // caused them and gCalls reads in order of arrival.
    gCalls.push_back({hwnd, message, wParam, lParam});
    if (gHook) {
        // Copied: a hook may replace itself while it runs.
        auto hook = gHook;
        // The condition asks whether the optional holds a value, not what the value is: a hook
        // answering 0 still ends the call here.
        if (auto result = hook(hwnd, message, wParam, lParam)) return *result;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Gives a record that registers as it stands, so a test can spoil one field and know the cause of
// a refusal. The name is stored as a bare pointer and must live until the class is registered; the
// callers pass literals.
WNDCLASSEXW MakeClass(LPCWSTR name, WNDPROC proc = RecordingProc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(WNDCLASSEXW);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = proc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = name;
    return wc;
}

class Win32Test : public ::testing::Test {
protected:
    // The order counts: a fresh headless system forgets registered classes, so a class registered
    // before that call would be lost and Create would return nullptr. A failed ASSERT here keeps
    // the test body from running.
    void SetUp() override {
        win32::UseHeadlessWindows();
        WNDCLASSEXW wc = MakeClass(L"WindowClass");
        ASSERT_NE(RegisterClassExW(&wc), 0);
        gCalls.clear();
        gHook = nullptr;
    }
    // The hook goes first because it may refer to locals of the test body, which are gone by now.
    // The fresh system then drops any windows a test left open, without sending them messages, and
    // replaces a LendingSystem if one was installed.
    void TearDown() override {
        gHook = nullptr;
        win32::UseHeadlessWindows();
    }

    // Returns nullptr when WindowClass is not registered or when the hook ends the window during
    // creation; callers that need a window check for it. On the headless system the size asked for
    // is also the client size, as no frame is taken off.
    static HWND Create(int width = 800, int height = 600) {
        return CreateWindowExW(0, L"WindowClass", L"Our Direct3D Program", WS_OVERLAPPEDWINDOW, 0, 0, width, height,
                               nullptr, nullptr, nullptr, nullptr);
    }

    // Filters by handle, so messages of other windows do not disturb an expected sequence. It
    // still works after the window is destroyed, since it reads only the record.
    static std::vector<UINT> Messages(HWND hwnd) {
        std::vector<UINT> out;
        for (const Call& c : gCalls)
            if (c.hwnd == hwnd) out.push_back(c.message);
        return out;
    }

    // Empties the queue as the program's loop does; returns what was taken.
    static std::vector<MSG> Pump() {
        std::vector<MSG> taken;
        MSG msg{};
        // Messages posted by a procedure during dispatch are picked up by the same loop, so one
        // call runs a whole chain of events to its end.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            taken.push_back(msg);
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            // Stops after the quit has been stored, so WM_QUIT is the last element returned; tests
            // read its exit code from there. Dispatching it first does nothing, as it belongs to
            // no window.
            if (msg.message == WM_QUIT) break;
        }
        return taken;
    }

    // Shows a 4 × 3 picture of one colour, whatever the window's size. The last 4 is the pitch,
    // counted in pixels. The pixels die with this call, so a later LastPresentedImage depends on
    // the window system having made its own copy.
    static bool Present(HWND hwnd, std::uint32_t colour) {
        std::vector<std::uint32_t> pixels(4 * 3, colour);
        return win32::PresentToWindow(hwnd, win32::PixelView{pixels.data(), 4, 3, 4});
    }
};

// ---- classes ----

TEST_F(Win32Test, RegisterClassRejectsBadRecords) {
    struct Case {
        const char* what;
        std::function<void(WNDCLASSEXW&)> spoil;
    };
    const Case cases[] = {
        {"cbSize zero", [](WNDCLASSEXW& wc) { wc.cbSize = 0; }},
        {"cbSize of 32-bit Windows", [](WNDCLASSEXW& wc) { wc.cbSize = 48; }},
        {"cbSize one too many", [](WNDCLASSEXW& wc) { wc.cbSize = sizeof(WNDCLASSEXW) + 1; }},
        {"no window procedure", [](WNDCLASSEXW& wc) { wc.lpfnWndProc = nullptr; }},
        {"no class name", [](WNDCLASSEXW& wc) { wc.lpszClassName = nullptr; }},
        {"duplicate name", [](WNDCLASSEXW& wc) { wc.lpszClassName = L"WindowClass"; }},
        {"duplicate name in other case", [](WNDCLASSEXW& wc) { wc.lpszClassName = L"WINDOWCLASS"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Valid and freshly made each round, so exactly one thing is wrong with it. The two
        // duplicate cases swap in the name that SetUp registered, once in another case, as class
        // names compare without regard to case.
        WNDCLASSEXW wc = MakeClass(L"Other");
        c.spoil(wc);
        EXPECT_EQ(RegisterClassExW(&wc), 0);
    }
    EXPECT_EQ(RegisterClassExW(nullptr), 0);

    // Other must still be free here: had one of the refused records been registered under it after
    // all, this one would be turned down as a duplicate.
    WNDCLASSEXW a = MakeClass(L"Other");
    WNDCLASSEXW b = MakeClass(L"Third");
    const ATOM atomA = RegisterClassExW(&a);
    const ATOM atomB = RegisterClassExW(&b);
    EXPECT_NE(atomA, 0);
    EXPECT_NE(atomB, 0);
    EXPECT_NE(atomA, atomB);
}

TEST_F(Win32Test, UnknownClassMakesNoWindow) {
    EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"x", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(CreateWindowExW(0, nullptr, L"x", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
    // No call was recorded, so the class lookup fails before any window exists to be sent
    // WM_CREATE.
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(Win32Test, ClassWithLiveWindowsCannotBeUnregistered) {
    HWND hwnd = Create();
    // The refusal lasts only while a window of the class lives. Once that window is destroyed the
    // same call succeeds, and the failing Create afterwards shows that the name is really gone.
    EXPECT_FALSE(UnregisterClassW(L"WindowClass", nullptr));
    DestroyWindow(hwnd);
    EXPECT_TRUE(UnregisterClassW(L"WindowClass", nullptr));
    EXPECT_EQ(Create(), nullptr);
}

TEST_F(Win32Test, LoadCursorKnowsTheSystemArrow) {
    EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), nullptr);
    EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
    EXPECT_EQ(LoadCursorW(nullptr, nullptr), nullptr);
}

// ---- creating and showing ----

TEST_F(Win32Test, CreateSendsCreateThenSizeWithClientSize) {
    HWND hwnd = Create(800, 600);
    ASSERT_NE(hwnd, nullptr);
    // Asserted rather than expected, because the lines below index gCalls directly. With a single
    // window the indexes of gCalls and of this list agree.
    ASSERT_EQ(Messages(hwnd), (std::vector<UINT>{WM_CREATE, WM_SIZE}));
    EXPECT_NE(gCalls[0].lParam, 0);  // the CREATESTRUCTW
    EXPECT_EQ(gCalls[1].wParam, SIZE_RESTORED);
    EXPECT_EQ(LOWORD(gCalls[1].lParam), 800);
    EXPECT_EQ(HIWORD(gCalls[1].lParam), 600);
    // Filled with -1 so that a call reporting success without writing would show; left and top are
    // expected to be 0, which a zeroed RECT would hide.
    RECT rc{-1, -1, -1, -1};
    ASSERT_TRUE(GetClientRect(hwnd, &rc));
    EXPECT_EQ(rc.left, 0);
    EXPECT_EQ(rc.top, 0);
    EXPECT_EQ(rc.right, 800);
    EXPECT_EQ(rc.bottom, 600);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(GetClientRect(hwnd, nullptr));
}

TEST_F(Win32Test, OutlandishSizesAreClamped) {
    struct Case {
        int width, height;
        LONG clientWidth, clientHeight;
    };
    // Each side is held to 0..65535, since WM_SIZE carries it in 16 bits. Unclamped, a width of
    // 70000 would reach the procedure as its low word, 4464, and disagree with the client
    // rectangle.
    const Case cases[] = {
        {-5, -1, 0, 0}, {0, 0, 0, 0}, {70000, 65535, 65535, 65535}, {INT32_MAX, INT32_MIN + 1, 65535, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        gCalls.clear();
        HWND hwnd = Create(c.width, c.height);
        ASSERT_NE(hwnd, nullptr);
        RECT rc{};
        ASSERT_TRUE(GetClientRect(hwnd, &rc));
        EXPECT_EQ(rc.right, c.clientWidth);
        EXPECT_EQ(rc.bottom, c.clientHeight);
        ASSERT_EQ(gCalls.size(), 2u);
        // The width goes in the low word and the height in the high one, so a client area of 65535
        // by 0 arrives as 0xFFFF. Message and GetClientRect must tell the same size.
        EXPECT_EQ(gCalls[1].lParam, MAKELPARAM(static_cast<WORD>(c.clientWidth), static_cast<WORD>(c.clientHeight)));
    }
}

TEST_F(Win32Test, ShowWindowSendsSizeForEachCommand) {
    struct Step {
        int command;
        WPARAM sizeType;
        int width, height;
        LONG rectWidth, rectHeight;
    };
    // One window taken through a sequence: each step's WM_SIZE and client rect.
    const Step steps[] = {
        {SW_SHOWDEFAULT, SIZE_RESTORED, 800, 600, 800, 600},
        {SW_MINIMIZE, SIZE_MINIMIZED, 0, 0, 0, 0},
        {SW_SHOW, SIZE_MINIMIZED, 0, 0, 0, 0},  // shows it as it stands
        {SW_RESTORE, SIZE_RESTORED, 800, 600, 800, 600},
        {SW_SHOWMAXIMIZED, SIZE_MAXIMIZED, 800, 600, 800, 600},
        {SW_SHOWMINIMIZED, SIZE_MINIMIZED, 0, 0, 0, 0},
        {SW_RESTORE, SIZE_MAXIMIZED, 800, 600, 800, 600},  // back to maximised
        {SW_RESTORE, SIZE_RESTORED, 800, 600, 800, 600},
        {SW_SHOWNORMAL, SIZE_RESTORED, 800, 600, 800, 600},
    };
    // The steps share one window because each starts from the state the last one left. A window
    // minimised while maximised goes back to maximised on the first SW_RESTORE and to its normal
    // state on the second. Both have the same 800 × 600 client area here, so only wParam tells
    // them apart.
    HWND hwnd = Create();
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "ShowWindow command " << s.command);
        // Emptied for each step so that exactly one message can be demanded; the first time this
        // also drops the messages of creation.
        gCalls.clear();
        ShowWindow(hwnd, s.command);
        ASSERT_EQ(gCalls.size(), 1u);
        EXPECT_EQ(gCalls[0].message, WM_SIZE);
        EXPECT_EQ(gCalls[0].wParam, s.sizeType);
        EXPECT_EQ(LOWORD(gCalls[0].lParam), s.width);
        EXPECT_EQ(HIWORD(gCalls[0].lParam), s.height);
        RECT rc{};
        ASSERT_TRUE(GetClientRect(hwnd, &rc));
        EXPECT_EQ(rc.right, s.rectWidth);
        EXPECT_EQ(rc.bottom, s.rectHeight);
    }
}

TEST_F(Win32Test, ShowWindowReportsEarlierVisibility) {
    HWND hwnd = Create();
    // The result tells whether the window was visible before the call, not whether the call
    // worked. A window starts hidden, so the answers run false, true, true, and false again after
    // SW_HIDE.
    EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));
    EXPECT_TRUE(ShowWindow(hwnd, SW_SHOW));
    EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE));
    EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));
}

// ---- closing, destroying, stale handles ----

TEST_F(Win32Test, CloseGoesThroughDefWindowProcToDestroy) {
    HWND hwnd = Create();
    gCalls.clear();
    ASSERT_TRUE(PostMessageW(hwnd, WM_CLOSE, 0, 0));
    Pump();
    // Only WM_CLOSE came through the queue. No hook answers it, so DefWindowProcW destroys the
    // window during that dispatch, and WM_DESTROY arrives as a nested call.
    EXPECT_EQ(Messages(hwnd), (std::vector<UINT>{WM_CLOSE, WM_DESTROY}));
    EXPECT_FALSE(IsWindow(hwnd));
}

// Alt+F4 is the system menu's Close: WM_SYSCOMMAND SC_CLOSE, then WM_CLOSE and
// the usual destruction. Other system keys, and F4 without Alt, change nothing.
TEST_F(Win32Test, AltF4ClosesThroughSysCommandAndOtherSystemKeysDoNothing) {
    // Bit 29 of a key message's lParam says that Alt is held. Below it lie the scan code in bits
    // 16 to 23 and the repeat count in the low word, so Alt+F4 is 0x203E0001.
    constexpr LPARAM kAlt = LPARAM{1} << 29;
    const struct {
        WPARAM key;
        LPARAM lParam;
        bool closes;
    } cases[] = {
        {VK_F4, kAlt | (0x3E << 16) | 1, true},
        {VK_F4, (0x3E << 16) | 1, false},  // a WM_SYSKEYDOWN without Alt (as F10 comes)
        {VK_F5, kAlt | (0x3F << 16) | 1, false},
        {VK_PRIOR, kAlt | (0x49 << 16) | 1, false},
        {VK_MENU, kAlt | (0x38 << 16) | 1, false},
        {VK_F10, (0x44 << 16) | 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << c.key << " lParam 0x" << c.lParam);
        // A new window for each case, because the closing case destroys its own. The others
        // destroy theirs at the end of the round.
        HWND hwnd = Create();
        gCalls.clear();
        ASSERT_TRUE(PostMessageW(hwnd, WM_SYSKEYDOWN, c.key, c.lParam));
        Pump();
        if (c.closes) {
            EXPECT_EQ(Messages(hwnd), (std::vector<UINT>{WM_SYSKEYDOWN, WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}));
            ASSERT_EQ(gCalls.size(), 4u);
            EXPECT_EQ(gCalls[1].wParam, SC_CLOSE);
            EXPECT_FALSE(IsWindow(hwnd));
        } else {
            EXPECT_EQ(Messages(hwnd), (std::vector<UINT>{WM_SYSKEYDOWN}));
            EXPECT_TRUE(IsWindow(hwnd));
            DestroyWindow(hwnd);
        }
    }
}

TEST_F(Win32Test, SysCommandCloseIgnoresTheSystemBits) {
    HWND hwnd = Create();
    gCalls.clear();
    // Windows keeps the low four bits of this wParam for itself. SC_CLOSE is 0xF060, so 0xF063
    // must still count as a close once masked with 0xFFF0; a plain comparison would miss it.
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE | 0x3, 0);
    EXPECT_EQ(Messages(hwnd), (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}));
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(Win32Test, StaleHandleIsInertAndNeverReused) {
    HWND old = Create();
    ASSERT_TRUE(DestroyWindow(old));
    gCalls.clear();

    RECT rc{1, 2, 3, 4};
    EXPECT_FALSE(IsWindow(old));
    EXPECT_FALSE(DestroyWindow(old));
    EXPECT_FALSE(ShowWindow(old, SW_SHOW));
    EXPECT_FALSE(GetClientRect(old, &rc));
    EXPECT_EQ(rc.right, 3);  // untouched
    EXPECT_EQ(SendMessageW(old, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(PostMessageW(old, WM_CLOSE, 0, 0));
    EXPECT_FALSE(Present(old, 0xFF0000));
    EXPECT_EQ(win32::PresentCount(old), 0u);
    // Covers all the calls on the dead handle above: none of them, the sent WM_CLOSE included, may
    // reach the window procedure.
    EXPECT_TRUE(gCalls.empty());

    // Neither new windows nor a fresh start hand the old handle out again.
    std::vector<HWND> seen{old};
    for (int i = 0; i < 3; ++i) {
        // Each window is destroyed before the next is made, so a freed handle is at hand every
        // time, which is when reuse would show.
        HWND h = Create();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), h), 0);
        seen.push_back(h);
        DestroyWindow(h);
    }
    // The fresh system forgets the class, so it is registered again, but the handles must not
    // start over: a program may still hold one from before.
    win32::UseHeadlessWindows();
    WNDCLASSEXW wc = MakeClass(L"WindowClass");
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND after = Create();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), after), 0);
}

TEST_F(Win32Test, DispatchWithoutLiveWindowDoesNothing) {
    HWND dead = Create();
    DestroyWindow(dead);
    gCalls.clear();
    const MSG noWindow{nullptr, WM_CLOSE, 0, 0, 0, {0, 0}};
    // Built by hand, because PostMessageW refuses a dead window and the queue could not be used to
    // deliver this. A message taken before its window died would look the same.
    const MSG deadWindow{dead, WM_CLOSE, 0, 0, 0, {0, 0}};
    EXPECT_EQ(DispatchMessageW(&noWindow), 0);
    EXPECT_EQ(DispatchMessageW(&deadWindow), 0);
    EXPECT_EQ(DispatchMessageW(nullptr), 0);
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(Win32Test, DispatchAndSendReturnTheProcedureResult) {
    HWND hwnd = Create();
    // The number lies in the range Windows leaves to applications, so the 42 can come only from
    // this hook and must pass unchanged through both dispatching and sending.
    gHook = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == 0x8001) return 42;
        return std::nullopt;
    };
    const MSG msg{hwnd, 0x8001, 0, 0, 0, {0, 0}};
    EXPECT_EQ(DispatchMessageW(&msg), 42);
    EXPECT_EQ(SendMessageW(hwnd, 0x8001, 0, 0), 42);
}

// ---- the queue and the quit request ----

TEST_F(Win32Test, QuitComesAfterPostedMessagesWithItsCode) {
    HWND hwnd = Create();
    // Asked for before the two posts, yet taken after them: the quit request gives way to every
    // posted message still waiting, whatever the order of the calls.
    PostQuitMessage(7);
    PostMessageW(hwnd, WM_KEYDOWN, VK_F1, 0);
    PostMessageW(nullptr, 0x8000, 1, 2);

    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_KEYDOWN);
    EXPECT_EQ(msg.hwnd, hwnd);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, 0x8000u);
    EXPECT_EQ(msg.hwnd, nullptr);

    // Looking without removing leaves the request in place.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(msg.hwnd, nullptr);
    // Taking WM_QUIT with PM_REMOVE uses the request up, so the queue is empty again instead of
    // answering with the quit each time.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Win32Test, EmptyQueueAnswersFalseWithoutWaiting) {
    MSG msg{};
    // Would hang here if PeekMessageW waited for a message.
    for (int i = 0; i < 1000; ++i) ASSERT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PeekMessageW(nullptr, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Win32Test, PeekHonoursWindowAndRangeFilters) {
    HWND a = Create();
    HWND b = Create();
    PostMessageW(a, WM_KEYDOWN, 1, 0);
    PostMessageW(b, WM_CLOSE, 0, 0);
    PostMessageW(nullptr, WM_NULL, 0, 0);
    PostQuitMessage(0);

    MSG msg{};
    // The window filter reaches past the earlier message for a and takes the one for b. With b's
    // only message gone, the next call answers false even though a quit is pending.
    ASSERT_TRUE(PeekMessageW(&msg, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, b);
    EXPECT_FALSE(PeekMessageW(&msg, b, 0, 0, PM_REMOVE));  // no quit for a window filter
    // Both ends of the range are included, so giving the same value twice selects exactly that
    // message.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_KEYDOWN);
    // A handle of -1 selects messages posted to no window. That leaves the WM_NULL posted with
    // nullptr as the match.
    ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_NULL);
    // Only the quit is left by now. WM_QUIT is 0x0012 and lies outside 0x0100 to 0x0101, so the
    // range holds it back until the next call names a range that contains it.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_KEYDOWN, WM_KEYUP, PM_REMOVE));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
}

TEST_F(Win32Test, PostedQueueIsBounded) {
    HWND hwnd = Create();
    int accepted = 0;
    // PostMessageW answers 1 or 0, so the sum counts the accepted posts: the first 10000 go in and
    // the rest are refused instead of growing the queue.
    for (int i = 0; i < 20000; ++i) accepted += PostMessageW(hwnd, WM_NULL, 0, 0);
    EXPECT_EQ(accepted, 10000);
    Pump();
    // Accepted again once the queue is drained, so the limit is on messages waiting, not on
    // messages ever posted.
    EXPECT_TRUE(PostMessageW(hwnd, WM_NULL, 0, 0));
}

// ---- re-entrant window procedures ----

TEST_F(Win32Test, ProcedureDestroyingItsWindowOnAMessage) {
    HWND hwnd = Create();
    gHook = [](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_KEYDOWN) {
            DestroyWindow(h);
            DestroyWindow(h);  // second call finds nothing
            // Must come to nothing. If the destroyed handle still worked, this would enter the
            // same branch again and never end.
            SendMessageW(h, WM_KEYDOWN, 0, 0);
            return 0;
        }
        if (m == WM_DESTROY) {
            EXPECT_TRUE(IsWindow(h));  // still a window while WM_DESTROY runs
            // A destroy asked for from within WM_DESTROY is refused while the outer one is at
            // work. Without that the message would be sent again, and the test expects exactly
            // one.
            EXPECT_FALSE(DestroyWindow(h));
            PostQuitMessage(3);
            return 0;
        }
        return std::nullopt;
    };
    PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);  // arrives after the window is gone
    const std::vector<MSG> taken = Pump();
    const std::vector<UINT> seen = Messages(hwnd);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), WM_DESTROY), 1);
    EXPECT_FALSE(IsWindow(hwnd));
    ASSERT_FALSE(taken.empty());
    // The quit posted inside the nested WM_DESTROY still waits for the second WM_KEYDOWN to be
    // dealt with, so it comes last and carries the code 3.
    EXPECT_EQ(taken.back().message, WM_QUIT);
    EXPECT_EQ(taken.back().wParam, 3u);
}

TEST_F(Win32Test, WindowDestroyedDuringCreationIsNotReturned) {
    struct Case {
        const char* what;
        std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> hook;
        std::vector<UINT> expected;
    };
    const Case cases[] = {
        {"WM_CREATE refuses",
         [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
             // An answer of -1 to WM_CREATE refuses the window. It is then taken down with
             // WM_DESTROY and never gets the WM_SIZE that would have come next.
             if (m == WM_CREATE) return -1;
             return std::nullopt;
         },
         {WM_CREATE, WM_DESTROY}},
        {"WM_CREATE destroys",
         [](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
             // The hook returns nullopt afterwards, so DefWindowProcW is called for a handle
             // already dead, and creation must notice the loss before it sends WM_SIZE.
             if (m == WM_CREATE) DestroyWindow(h);
             return std::nullopt;
         },
         {WM_CREATE, WM_DESTROY}},
        {"first WM_SIZE destroys",
         [](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
             if (m == WM_SIZE) DestroyWindow(h);
             return std::nullopt;
         },
         {WM_CREATE, WM_SIZE, WM_DESTROY}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gCalls.clear();
        // In place before Create, because WM_CREATE and the first WM_SIZE are sent while
        // CreateWindowExW is still running.
        gHook = c.hook;
        EXPECT_EQ(Create(), nullptr);
        ASSERT_FALSE(gCalls.empty());
        // Create returned nullptr, so the handle can be learned only from the recorded calls.
        EXPECT_EQ(Messages(gCalls[0].hwnd), c.expected);
        EXPECT_FALSE(IsWindow(gCalls[0].hwnd));
    }
}

TEST_F(Win32Test, ProcedureStartingAfreshMidDestroyIsSafe) {
    HWND hwnd = Create();
    Create();
    gHook = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // Throws away all windows, the one being destroyed included, while DestroyWindow is still
        // on the stack. That outer call must finish without what it knew before the message, and
        // still report success.
        if (m == WM_DESTROY) win32::UseHeadlessWindows();
        return std::nullopt;
    };
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(IsWindow(hwnd));
    MSG msg{};
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Win32Test, ProcedureCreatingAndDestroyingOthersWhileDispatched) {
    HWND first = Create();
    std::vector<HWND> made;
    gHook = [&made](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_KEYDOWN) {
            // Every creation calls RecordingProc again from within the outer call, with WM_CREATE
            // and WM_SIZE, which the hook passes on. The dispatch has to survive its window
            // records moving, and then the loss of its own window.
            for (int i = 0; i < 50; ++i) made.push_back(Create());  // the table grows under the call
            DestroyWindow(h);
            return 0;
        }
        return std::nullopt;
    };
    PostMessageW(first, WM_KEYDOWN, 'A', 0);
    Pump();
    // The hook refers to the local vector, so it is dropped before that vector goes out of scope.
    gHook = nullptr;
    EXPECT_FALSE(IsWindow(first));
    for (HWND h : made) EXPECT_TRUE(IsWindow(h));
}

// ---- headless input ----

TEST_F(Win32Test, HeadlessInputArrivesInOrderOncePresented) {
    using Kind = win32::HeadlessInput::Kind;
    HWND hwnd = Create(800, 600);
    // The last number of an item is how many presents it waits for. By that count Page Up comes at
    // once, nothing after one present, the resize and the A after two, minimise and restore after
    // three, and the close after four.
    win32::QueueHeadlessInput({Kind::KeyDown, VK_PRIOR, 0, 0, 0});
    win32::QueueHeadlessInput({Kind::Resize, 0, 640, 480, 2});
    win32::QueueHeadlessInput({Kind::KeyDown, 'A', 0, 0, 0});  // behind a gated item: waits for it
    win32::QueueHeadlessInput({Kind::Minimize, 0, 0, 0, 3});
    win32::QueueHeadlessInput({Kind::Restore, 0, 0, 0, 3});
    win32::QueueHeadlessInput({Kind::Close, 0, 0, 0, 4});

    // Writes a message as number, wParam and the two words of lParam, so keys and sizes compare in
    // one form. Page Up has lParam 0x01490001: the low word is 1 and the high word 0x0149, which
    // is 329.
    auto describe = [](const std::vector<MSG>& taken) {
        std::vector<std::string> out;
        for (const MSG& m : taken)
            out.push_back(std::to_string(m.message) + ":" + std::to_string(m.wParam) + ":" +
                          std::to_string(LOWORD(m.lParam)) + "x" + std::to_string(HIWORD(m.lParam)));
        return out;
    };
    const std::string keydown = std::to_string(WM_KEYDOWN) + ":";
    const std::string size = std::to_string(WM_SIZE) + ":";

    EXPECT_EQ(describe(Pump()),
              (std::vector<std::string>{keydown + "33:1x329"}));  // Page Up: repeat 1, scan 0x49, extended
    EXPECT_TRUE(Pump().empty());
    Present(hwnd, 0);
    EXPECT_TRUE(Pump().empty());
    Present(hwnd, 0);
    EXPECT_EQ(describe(Pump()), (std::vector<std::string>{size + "0:640x480", keydown + "65:1x30"}));
    RECT rc{};
    GetClientRect(hwnd, &rc);
    EXPECT_EQ(rc.right, 640);
    EXPECT_EQ(rc.bottom, 480);

    Present(hwnd, 0);
    // Minimising reports 0 × 0, and restoring goes back to the size set by the earlier resize, not
    // to the 800 × 600 of creation.
    EXPECT_EQ(describe(Pump()), (std::vector<std::string>{size + "1:0x0", size + "0:640x480"}));
    Present(hwnd, 0);
    const std::vector<MSG> last = Pump();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].message, WM_CLOSE);
    EXPECT_FALSE(IsWindow(hwnd));  // DefWindowProcW destroyed it
}

TEST_F(Win32Test, HeadlessKeyLParamDescribesOnePress) {
    HWND hwnd = Create();
    win32::QueueHeadlessInput({win32::HeadlessInput::Kind::KeyDown, VK_LEFT, 0, 0, 0});
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, hwnd);
    EXPECT_EQ(msg.wParam, VK_LEFT);
    // Made unsigned so that the shifts bring in no sign bits. For the left arrow the whole value
    // is 0x014B0001: repeat 1, scan code 0x4B, the extended bit 24, and bits 30 and 31 clear.
    const auto bits = static_cast<std::uint32_t>(msg.lParam);
    EXPECT_EQ(bits & 0xFFFF, 1u);           // repeat count
    EXPECT_EQ((bits >> 16) & 0xFF, 0x4Bu);  // scan code
    EXPECT_EQ((bits >> 24) & 1, 1u);        // extended key
    EXPECT_EQ((bits >> 30) & 3, 0u);        // was up, is going down
}

TEST_F(Win32Test, HeadlessInputGoesToTheFirstLiveWindow) {
    HWND first = Create();
    HWND second = Create();
    // Queued while both windows live, but the receiver is settled only when the item is taken.
    // With the first window gone, the second gets the key, and its presents are the ones counted.
    win32::QueueHeadlessInput({win32::HeadlessInput::Kind::KeyDown, VK_F2, 0, 0, 1});
    DestroyWindow(first);
    MSG msg{};
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // gated on the second's presents
    Present(second, 0);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, second);
    EXPECT_EQ(msg.wParam, VK_F2);
}

TEST_F(Win32Test, HeadlessInputWaitsForAWindow) {
    // Asks for no presents, so the lack of a window is all that holds it back; the item stays
    // queued until Create supplies one.
    win32::QueueHeadlessInput({win32::HeadlessInput::Kind::Close, 0, 0, 0, 0});
    MSG msg{};
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    HWND hwnd = Create();
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, hwnd);
    EXPECT_EQ(msg.message, WM_CLOSE);
}

TEST_F(Win32Test, HeadlessResizeIsClamped) {
    HWND hwnd = Create();
    // Headless sizes keep to the same limits as created ones: -20 becomes 0 and 1 << 20 becomes
    // 65535, in the message and in the client rectangle alike.
    win32::QueueHeadlessInput({win32::HeadlessInput::Kind::Resize, 0, -20, 1 << 20, 0});
    const std::vector<MSG> taken = Pump();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].lParam, MAKELPARAM(0, 65535));
    RECT rc{};
    GetClientRect(hwnd, &rc);
    EXPECT_EQ(rc.right, 0);
    EXPECT_EQ(rc.bottom, 65535);
}

// ---- presenting ----

TEST_F(Win32Test, PresentKeepsAPackedCopyAndCounts) {
    HWND hwnd = Create(800, 600);
    win32::Image image;
    EXPECT_FALSE(win32::LastPresentedImage(hwnd, image));
    EXPECT_EQ(win32::PresentCount(hwnd), 0u);

    // 3 × 2 picture in rows 5 pixels apart; the padding must not be copied.
    std::vector<std::uint32_t> pixels = {1, 2, 3, 0xDEAD, 0xDEAD, 4, 5, 6, 0xDEAD, 0xDEAD};
    ASSERT_TRUE(win32::PresentToWindow(hwnd, win32::PixelView{pixels.data(), 3, 2, 5}));
    pixels.assign(pixels.size(), 0);  // the copy must not alias the caller's memory
    ASSERT_TRUE(win32::LastPresentedImage(hwnd, image));
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    // Three pixels a row with no gap: the 4 follows the 3 directly, although two padding pixels
    // lay between them in the source.
    EXPECT_EQ(image.pixels, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(win32::PresentCount(hwnd), 1u);

    Present(hwnd, 0x00FF0000);
    ASSERT_TRUE(win32::LastPresentedImage(hwnd, image));
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(image.at(3, 2), 0x00FF0000u);
    EXPECT_EQ(win32::PresentCount(hwnd), 2u);
}

// A headless window lends its kept copy at the picture's size; what is written
// there is the picture once EndPresent counts it.
TEST_F(Win32Test, LentPictureIsKeptAndCountedOnEnd) {
    HWND hwnd = Create(800, 600);
    win32::PresentBuffer buffer;
    ASSERT_TRUE(win32::BeginPresent(hwnd, 3, 2, buffer));
    ASSERT_NE(buffer.pixels, nullptr);
    EXPECT_EQ(buffer.width, 3);
    EXPECT_EQ(buffer.height, 2);
    EXPECT_EQ(buffer.format, win32::kX8R8G8B8);
    ASSERT_GE(buffer.pitchBytes, 3 * 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const auto v = static_cast<std::uint32_t>(10 * y + x);
            // Rows are found by the pitch in bytes, which may exceed 12, while the kept image is
            // packed. The pixel at x 2, y 1 holds 12 and ends up last in the image.
            std::memcpy(buffer.pixels + y * buffer.pitchBytes + 4 * x, &v, 4);
        }
    EXPECT_EQ(win32::PresentCount(hwnd), 0u);
    win32::EndPresent(hwnd);
    EXPECT_EQ(win32::PresentCount(hwnd), 1u);
    win32::Image image;
    ASSERT_TRUE(win32::LastPresentedImage(hwnd, image));
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.pixels, (std::vector<std::uint32_t>{0, 1, 2, 10, 11, 12}));

    // Only a present that was begun is counted, once.
    win32::EndPresent(hwnd);
    EXPECT_EQ(win32::PresentCount(hwnd), 1u);

    // A later plain present replaces the picture, at its own size.
    Present(hwnd, 0x00FF0000);
    ASSERT_TRUE(win32::LastPresentedImage(hwnd, image));
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(win32::PresentCount(hwnd), 2u);
}

// Lends are numbered; memory is vouched for as holding the previous lend's
// picture only after that lend ended, at the same size, with no other present between.
TEST_F(Win32Test, LentMemoryIsVouchedForOnlyWhenItKeptThePreviousLend) {
    HWND hwnd = Create(800, 600);
    // One window goes through the whole table, so each step depends on how the one before it
    // ended. The last field is the expected answer.
    struct Step {
        const char* what;
        int width, height;
        bool endFirst;     // EndPresent the previous lend before this one
        bool plainBefore;  // a PresentToWindow in between
        bool holdsPrevious;
    } steps[] = {
        {"first lend", 3, 2, false, false, false},           {"same size, previous ended", 3, 2, true, false, true},
        {"previous never ended", 3, 2, false, false, false}, {"after a plain present", 3, 2, true, true, false},
        {"again after a lend", 3, 2, true, false, true},     {"another size", 4, 2, true, false, false},
    };
    std::uint64_t lend = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Ending comes before the plain present, so in the fourth step the lend did end properly
        // and only the picture shown in between spoils the claim. The third step leaves its
        // predecessor open, which is enough by itself.
        if (step.endFirst) win32::EndPresent(hwnd);
        if (step.plainBefore) Present(hwnd, 0x00FF0000);
        win32::PresentBuffer buffer;
        ASSERT_TRUE(win32::BeginPresent(hwnd, step.width, step.height, buffer));
        // The number rises by one with each lend granted, whether or not the last was ended or its
        // memory is vouched for, so the six steps give 1 to 6.
        EXPECT_EQ(buffer.lend, ++lend);
        EXPECT_EQ(buffer.holdsPrevious, step.holdsPrevious);
    }
    win32::EndPresent(hwnd);
}

TEST(PixelFormatTest, WritableFormatsArePackedChannelsOfTwoOrFourBytes) {
    struct Case {
        const char* what;
        win32::PixelFormat format;
        bool writable;
    } cases[] = {
        {"X8R8G8B8", win32::kX8R8G8B8, true},
        {"X8B8G8R8", {4, 0x000000FF, 0x0000FF00, 0x00FF0000}, true},
        {"X2R10G10B10", {4, 0x3FF00000, 0x000FFC00, 0x000003FF}, true},
        {"R5G6B5", {2, 0xF800, 0x07E0, 0x001F}, true},
        {"X1R5G5B5", {2, 0x7C00, 0x03E0, 0x001F}, true},
        {"three bytes", {3, 0xFF0000, 0x00FF00, 0x0000FF}, false},
        {"one byte", {1, 0xE0, 0x1C, 0x03}, false},
        {"no red", {4, 0, 0x0000FF00, 0x000000FF}, false},
        {"channels share a bit", {4, 0x00FF8000, 0x0000FF00, 0x000000FF}, false},
        {"a channel in two runs", {4, 0x00F0F000, 0x00000F00, 0x000000FF}, false},
        {"past two bytes", {2, 0xFF0000, 0x00FF00, 0x0000FF}, false},
        {"a channel of 17 bits", {4, 0xFFFF8000, 0x00000F00, 0x000000FF}, false},
    };
    // Each refused format breaks one rule: a size other than two or four bytes, an empty mask,
    // masks that overlap, as 0x00FF8000 and 0x0000FF00 do in bit 15, a mask in two pieces, one
    // reaching beyond the pixel, or one too wide. The 17-bit mask 0xFFFF8000 is in one piece and
    // overlaps nothing, so only its width rules it out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(win32::IsWritableFormat(c.format), c.writable);
    }
}

// Packing scales each 8-bit channel to its mask's bits, rounded to the
// nearest step; unpacking is its inverse, exact for the full channels and
// within half a step of the format otherwise.
TEST(PixelFormatTest, PackedPixelsKeepTheirColoursWithinAStep) {
    const struct {
        const char* what;
        win32::PixelFormat format;
        std::uint32_t grey;  // 0x808080 packed
    } cases[] = {
        {"X8R8G8B8", win32::kX8R8G8B8, 0x808080},
        {"X8B8G8R8", {4, 0x000000FF, 0x0000FF00, 0x00FF0000}, 0x808080},
        {"X2R10G10B10", {4, 0x3FF00000, 0x000FFC00, 0x000003FF}, 0x20280A02},  // 513 a channel
        {"R5G6B5", {2, 0xF800, 0x07E0, 0x001F}, 0x8410},                       // 16, 32, 16
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const win32::PixelFormat& f = c.format;
        // A full channel must fill its mask exactly: 255 scales to the largest value the bits can
        // hold, which is the mask itself, and leaves the other channels empty.
        EXPECT_EQ(win32::PackPixel(0xFF0000, f), f.red);
        EXPECT_EQ(win32::PackPixel(0x00FF00, f), f.green);
        EXPECT_EQ(win32::PackPixel(0x0000FF, f), f.blue);
        EXPECT_EQ(win32::PackPixel(0xFF000000, f), 0u) << "the top byte is not a channel";
        EXPECT_EQ(win32::PackPixel(0x808080, f), c.grey);
        for (const std::uint32_t colour : {0x000000u, 0xFFFFFFu, 0xFF0000u, 0x00FF00u, 0x0000FFu})
            EXPECT_EQ(win32::UnpackPixel(win32::PackPixel(colour, f), f), colour);
        // Any channel value comes back within half a step of the format.
        const int bits = f.bytesPerPixel == 2 ? 5 : 8;
        // The limit of 128 >> bits is 4 for the 5-bit red of R5G6B5 and 0 for the formats of four
        // bytes, which must return each value exactly. Red 4 is on the edge: 4 × 31 / 255 is 0.49,
        // which packs to 0 and comes back 4 away.
        for (std::uint32_t v = 0; v < 256; ++v) {
            const std::uint32_t back = win32::UnpackPixel(win32::PackPixel(v << 16, f), f) >> 16;
            // The smaller value is taken from the larger because both are unsigned, and a negative
            // difference would wrap to a huge number.
            EXPECT_LE(back > v ? back - v : v - back, 128u >> bits) << "red " << v;
        }
    }
}

// A window system that lends memory of a chosen format and notes the
// rectangles each present says it changed. It keeps its memory from lend
// to lend and vouches for it, and refuses a lend when asked to (as a
// compositor holding every buffer does).
class LendingSystem final : public win32::detail::WindowSystem {
public:
    // Neither argument is checked here: tests pass formats and pitches that win32::BeginPresent is
    // expected to turn down.
    LendingSystem(win32::PixelFormat format, int pitchBytes) : format_(format), pitchBytes_(pitchBytes) {}
    bool createWindow(HWND, const std::wstring&, int, int, int width, int height,
                      win32::detail::ClientState& client) override {
        client = win32::detail::ClientState{width, height, false, false};
        return true;
    }
    void destroyWindow(HWND) override {}
    void showWindow(HWND, int, win32::detail::ClientState&) override {}
    void pump(win32::detail::WindowEvents&) override {}
    void present(HWND, const win32::PixelView&, const win32::detail::ClientState&) override {}
    bool lastPresentedImage(HWND, win32::Image&) const override { return false; }
    // Ignores the picture size asked for and lends the whole client area, so a request for 800 ×
    // 600 on a 40 × 30 window yields a 40 × 30 buffer.
    bool beginPresent(HWND, int, int, const win32::detail::ClientState& state, win32::PresentBuffer& out) override {
        // Tested before anything else changes, so a refused lend leaves the memory and its picture
        // as they were. The flag clears itself and has to be set again for each refusal.
        if (refuseNext) {
            refuseNext = false;
            return false;
        }
        const std::size_t bytes = static_cast<std::size_t>(pitchBytes_) * static_cast<std::size_t>(state.height);
        // Compared before the resize below, after which the sizes would be equal every time. With
        // 160 bytes a row and 30 rows, the first lend compares 0 with 4800 and vouches for
        // nothing; the next finds 4800 and does.
        out.holdsPrevious = memory_.size() == bytes;
        memory_.resize(bytes);
        out.pixels = memory_.data();
        out.width = state.width;
        out.height = state.height;
        out.pitchBytes = pitchBytes_;
        out.format = format_;
        return true;
    }
    void endPresent(HWND, std::span<const win32::PresentRect> changed) override {
        // Copied, since the span belongs to the caller. One entry is added for each call, even for
        // an empty list, so the index of an entry is the order of the present.
        changed_.emplace_back(changed.begin(), changed.end());
    }
    const std::vector<std::vector<win32::PresentRect>>& changed() const { return changed_; }
    bool refuseNext = false;

private:
    win32::PixelFormat format_;
    int pitchBytes_;
    std::vector<std::byte> memory_;
    std::vector<std::vector<win32::PresentRect>> changed_;
};

// Tests on a lending system: Open makes one the window system, with a
// 40 × 30 window on it.
class LendingTest : public Win32Test {
protected:
    // Can be called repeatedly in one test; each call replaces the system and the window. An
    // ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // before they use a window that was not made.
    void Open(win32::PixelFormat format, int pitchBytes) {
        auto owned = std::make_unique<LendingSystem>(format, pitchBytes);
        // Taken before ownership moves away. The pointer is good until another window system is
        // installed, by the next Open or by TearDown.
        system_ = owned.get();
        win32::detail::InstallWindowSystem(std::move(owned));
        // Installing a system forgets the classes, so the one from SetUp is gone, and registering
        // the same name again is not a duplicate.
        WNDCLASSEXW wc = MakeClass(L"WindowClass");
        ASSERT_NE(RegisterClassExW(&wc), 0);
        window_ = Create(40, 30);
        ASSERT_NE(window_, nullptr);
    }
    LendingSystem* system_ = nullptr;  // owned by win32
    HWND window_ = nullptr;
};

TEST_F(LendingTest, LentMemoryOfAnUnwritableFormatOrShortRowsIsNotLent) {
    const struct {
        const char* what;
        win32::PixelFormat format;
        int pitchBytes;
        bool lent;
    } cases[] = {
        {"R5G6B5, rows of 2 bytes a pixel", {2, 0xF800, 0x07E0, 0x001F}, 2 * 40, true},
        {"X8R8G8B8, rows too short", win32::kX8R8G8B8, 4 * 40 - 1, false},
        {"three bytes a pixel", {3, 0xFF0000, 0x00FF00, 0x0000FF}, 3 * 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Open(c.format, c.pitchBytes));
        HWND hwnd = window_;
        win32::PresentBuffer buffer;
        // The row length is measured against the client width of 40, not the 800 asked for: four
        // bytes a pixel need 160 bytes, so 159 is refused, while 80 is enough at two bytes a
        // pixel.
        EXPECT_EQ(win32::BeginPresent(hwnd, 800, 600, buffer), c.lent);
        if (c.lent) {
            EXPECT_EQ(buffer.format, c.format);
        }
        win32::EndPresent(hwnd);
    }
}

// What a present says it changed reaches the window system clipped to the
// lent memory, without the rectangles that hold nothing; without a list,
// the whole memory changed.
TEST_F(LendingTest, ChangedRectanglesReachTheWindowSystemClipped) {
    ASSERT_NO_FATAL_FAILURE(Open(win32::kX8R8G8B8, 4 * 40));
    const LendingSystem* system = system_;
    HWND hwnd = window_;
    win32::PresentBuffer buffer;
    ASSERT_TRUE(win32::BeginPresent(hwnd, 800, 600, buffer));
    // Clipped to 40 × 30. The second covers -5 to 5 each way and keeps 5 × 5 at the origin, and
    // the third keeps the 5 × 5 in the far corner. The rest are outside or empty. The last has a
    // right edge that does not fit in an int, so it must be dropped without that sum overflowing.
    const win32::PresentRect changed[] = {
        {2, 3, 4, 5},
        {-5, -5, 10, 10},
        {35, 25, 100, 100},
        {50, 0, 4, 4},
        {0, 0, 0, 7},
        {0, 0, 7, -1},
        {INT32_MAX - 1, 0, INT32_MAX, 1},
    };
    win32::EndPresent(hwnd, changed);
    ASSERT_TRUE(win32::BeginPresent(hwnd, 800, 600, buffer));
    win32::EndPresent(hwnd);
    ASSERT_EQ(system->changed().size(), 2u);
    EXPECT_EQ(system->changed()[0], (std::vector<win32::PresentRect>{{2, 3, 4, 5}, {0, 0, 5, 5}, {35, 25, 5, 5}}));
    EXPECT_EQ(system->changed()[1], (std::vector<win32::PresentRect>{{0, 0, 40, 30}}));
}

// A lend the window system refuses lends nothing: the picture the last
// lend showed is still what the memory holds, so the next lend the system
// grants is vouched for as before, and numbered next.
TEST_F(LendingTest, RefusedLendKeepsTheShownPictureVouchedFor) {
    ASSERT_NO_FATAL_FAILURE(Open(win32::kX8R8G8B8, 4 * 40));
    LendingSystem* system = system_;
    HWND hwnd = window_;
    win32::PresentBuffer buffer;
    ASSERT_TRUE(win32::BeginPresent(hwnd, 40, 30, buffer));
    EXPECT_EQ(buffer.lend, 1u);
    EXPECT_FALSE(buffer.holdsPrevious);
    win32::EndPresent(hwnd);

    // One refusal first, then two in a row. The granted lends are numbered 2 and 3, so refused
    // ones use up no number however many there are.
    for (int refusals = 1; refusals <= 2; ++refusals) {
        SCOPED_TRACE(refusals);
        for (int k = 0; k < refusals; ++k) {
            system->refuseNext = true;
            EXPECT_FALSE(win32::BeginPresent(hwnd, 40, 30, buffer));
            win32::EndPresent(hwnd);  // nothing lent: not counted, not shown
        }
        ASSERT_TRUE(win32::BeginPresent(hwnd, 40, 30, buffer));
        EXPECT_EQ(buffer.lend, static_cast<std::uint64_t>(refusals) + 1);
        EXPECT_TRUE(buffer.holdsPrevious);
        win32::EndPresent(hwnd);
    }
    // The first lend and the two granted in the loop. The three EndPresent calls that followed a
    // refusal add nothing.
    EXPECT_EQ(win32::PresentCount(hwnd), 3u);
}

TEST_F(Win32Test, NothingIsLentForNoWindowOrNoPicture) {
    HWND hwnd = Create(800, 600);
    win32::PresentBuffer buffer;
    EXPECT_FALSE(win32::BeginPresent(hwnd, 0, 2, buffer));
    EXPECT_FALSE(win32::BeginPresent(hwnd, 2, -1, buffer));
    EXPECT_FALSE(win32::BeginPresent(nullptr, 2, 2, buffer));
    // Holds because a refused lend leaves no memory in the buffer; a caller cannot mistake it for
    // a granted one.
    EXPECT_EQ(buffer.pixels, nullptr);
    DestroyWindow(hwnd);
    EXPECT_FALSE(win32::BeginPresent(hwnd, 2, 2, buffer));
    win32::EndPresent(hwnd);  // harmless
    win32::EndPresent(nullptr);
}

TEST_F(Win32Test, BadPicturesAreRefusedAndNotCounted) {
    HWND hwnd = Create();
    std::uint32_t pixel = 0;
    // The fields are pixels, width, height and pitch in pixels. There is only one pixel of memory
    // behind these views, so each must be refused before it is read.
    const win32::PixelView bad[] = {
        {nullptr, 1, 1, 1}, {&pixel, 0, 1, 1},  {&pixel, 1, 0, 1},
        {&pixel, -1, 1, 1}, {&pixel, 1, -1, 1}, {&pixel, 2, 1, 1},  // pitch shorter than a row
    };
    for (const auto& view : bad) EXPECT_FALSE(win32::PresentToWindow(hwnd, view));
    EXPECT_FALSE(win32::PresentToWindow(nullptr, win32::PixelView{&pixel, 1, 1, 1}));
    EXPECT_EQ(win32::PresentCount(hwnd), 0u);
    win32::Image image;
    EXPECT_FALSE(win32::LastPresentedImage(hwnd, image));
}

TEST_F(Win32Test, MinimisedWindowStillTakesPresents) {
    HWND hwnd = Create();
    ShowWindow(hwnd, SW_MINIMIZE);
    // The client area is 0 × 0 now, but the headless system keeps a picture at its own size, so
    // the present is taken and counted.
    EXPECT_TRUE(Present(hwnd, 0x123456));
    EXPECT_EQ(win32::PresentCount(hwnd), 1u);
}

// ---- starting afresh ----

TEST_F(Win32Test, UseHeadlessWindowsForgetsEverything) {
    HWND hwnd = Create();
    PostMessageW(hwnd, WM_KEYDOWN, 'A', 0);
    PostQuitMessage(1);
    win32::QueueHeadlessInput({win32::HeadlessInput::Kind::Close, 0, 0, 0, 0});
    // Emptied just before the fresh start, so that any message sent by the reset itself would show
    // in the next check.
    gCalls.clear();

    win32::UseHeadlessWindows();
    EXPECT_TRUE(gCalls.empty());  // windows go without messages
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(Create(), nullptr);  // the class is gone
    WNDCLASSEXW wc = MakeClass(L"WindowClass");
    EXPECT_NE(RegisterClassExW(&wc), 0);
    // A window is needed for the last check to mean anything: the queued close asks for no
    // presents and waits only for a window, so it would turn up here if the reset had kept it.
    Create();
    MSG msg{};
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // no message, no quit, no input
}

// ---- text ----

TEST(WideToUtf8, EncodesAndReplacesInvalidCodePoints) {
    struct Case {
        const wchar_t* in;
        std::string out;
    };
    // The expected bytes follow from the code points: U+00E9 takes two bytes, U+20AC three and
    // U+1F600 four. A lone surrogate and a value beyond U+10FFFF each become U+FFFD, the bytes EF
    // BF BD, and the text around them stays. The literals count on a wchar_t wide enough for a
    // whole code point.
    const Case cases[] = {
        {L"Our Direct3D Program", "Our Direct3D Program"},
        {L"", ""},
        {L"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {L"a\xD800z", "a\xEF\xBF\xBDz"},
        {L"\x110000", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) EXPECT_EQ(win32::detail::WideToUtf8(c.in), c.out);
    // A null pointer gives an empty string, the same as empty text, so callers need no check of
    // their own.
    EXPECT_EQ(win32::detail::WideToUtf8(nullptr), "");
}

}  // namespace
