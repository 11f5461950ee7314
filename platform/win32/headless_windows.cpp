// The in-memory window system: no desktop. A window's client area is exactly
// the size CreateWindowExW was given (there is no frame), a present keeps a
// copy of the picture as given and never waits, and input comes only from
// QueueHeadlessInput.

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/win32/headless.h"
#include "platform/win32/window_system.h"

namespace win32::detail {
namespace {

class HeadlessWindowSystem;

// The installed window system when it is an in-memory one: what the
// headless-only calls (input, the default-procedure record) reach. Claimed by
// each in-memory system when made, set again by UseHeadlessWindows once its
// system is installed, and cleared by the system holding it when that goes,
// so it never points at a system that is gone.
HeadlessWindowSystem* installedHeadless = nullptr;

class HeadlessWindowSystem final : public WindowSystem {
public:
    explicit HeadlessWindowSystem(const HeadlessOptions& options) : options_(options) { installedHeadless = this; }
    ~HeadlessWindowSystem() override {
        if (installedHeadless == this) installedHeadless = nullptr;
    }
    HeadlessWindowSystem(const HeadlessWindowSystem&) = delete;
    HeadlessWindowSystem& operator=(const HeadlessWindowSystem&) = delete;

    bool createWindow(HWND window, const std::wstring&, int, int, int width, int height, ClientState& client) override {
        if (options_.refuseWindows) return false;
        client = ClientState{ClampSide(width), ClampSide(height), false, false};
        pictures_[window] = Image{};
        return true;
    }

    void destroyWindow(HWND window) override { pictures_.erase(window); }

    // No desktop to ask: maximising keeps the size, minimising is a flag.
    void showWindow(HWND, int, ClientState&) override {}

    void pump(WindowEvents& events) override {
        while (!pending_.empty()) {
            const HWND target = events.firstLiveWindow();
            if (target == nullptr) return;
            const HeadlessInput input = pending_.front();
            // Items go strictly in order: a later one never overtakes a gated one.
            if (events.presentCount(target) < input.afterPresents) return;
            pending_.pop_front();
            Deliver(events, target, input);
        }
    }

    void present(HWND window, const PixelView& picture, const ClientState&) override {
        auto it = pictures_.find(window);
        if (it == pictures_.end()) return;
        Image& image = it->second;
        image.width = picture.width;
        image.height = picture.height;
        const auto w = static_cast<std::size_t>(picture.width);
        const auto h = static_cast<std::size_t>(picture.height);
        const auto pitch = static_cast<std::size_t>(picture.pitch);
        image.pixels.resize(w * h);
        for (std::size_t y = 0; y < h; ++y)
            std::memcpy(image.pixels.data() + y * w, picture.pixels + y * pitch, w * sizeof(std::uint32_t));
    }

    // The kept copy is lent at the picture's size; it is the picture once written.
    bool beginPresent(HWND window, int width, int height, const ClientState&, PresentBuffer& out) override {
        auto it = pictures_.find(window);
        if (it == pictures_.end()) return false;
        Image& image = it->second;
        const bool same = image.width == width && image.height == height && !image.pixels.empty();
        image.width = width;
        image.height = height;
        image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        out = PresentBuffer{};
        out.pixels = reinterpret_cast<std::byte*>(image.pixels.data());
        out.width = width;
        out.height = height;
        out.pitchBytes = width * static_cast<int>(sizeof(std::uint32_t));
        out.holdsPrevious = same;
        return true;
    }

    bool lastPresentedImage(HWND window, Image& out) const override {
        auto it = pictures_.find(window);
        if (it == pictures_.end() || it->second.pixels.empty()) return false;
        out = it->second;
        return true;
    }

    void queueInput(const HeadlessInput& input) { pending_.push_back(input); }

    void noteDefaultProcedureCall(const DefaultProcedureCall& call) {
        if (options_.noteDefaultProcedure) defaultCalls_.push_back(call);
    }
    const std::vector<DefaultProcedureCall>& defaultProcedureCalls() const { return defaultCalls_; }

private:
    static void Deliver(WindowEvents& events, HWND target, const HeadlessInput& input) {
        ClientState state;
        if (!events.clientState(target, state)) return;
        switch (input.kind) {
            case HeadlessInput::Kind::KeyDown:
                events.post(target, WM_KEYDOWN, input.key, KeyDownLParam(input.key, false));
                return;
            case HeadlessInput::Kind::Resize:
                state = ClientState{ClampSide(input.width), ClampSide(input.height), false, false};
                events.stateChanged(target, state);
                return;
            case HeadlessInput::Kind::Minimize:
                state.minimized = true;
                events.stateChanged(target, state);
                return;
            case HeadlessInput::Kind::Restore:
                if (state.minimized)
                    state.minimized = false;
                else
                    state.maximized = false;
                events.stateChanged(target, state);
                return;
            case HeadlessInput::Kind::Close: events.post(target, WM_CLOSE, 0, 0); return;
        }
    }

    const HeadlessOptions options_;
    std::map<HWND, Image> pictures_;
    std::deque<HeadlessInput> pending_;
    std::vector<DefaultProcedureCall> defaultCalls_;
};

}  // namespace

std::unique_ptr<WindowSystem> MakeHeadlessWindowSystem() {
    return std::make_unique<HeadlessWindowSystem>(HeadlessOptions{});
}

void NoteDefaultProcedureCall(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (installedHeadless != nullptr) installedHeadless->noteDefaultProcedureCall({window, message, wParam, lParam});
}

}  // namespace win32::detail

namespace win32 {

void UseHeadlessWindows(const HeadlessOptions& options) {
    auto system = std::make_unique<detail::HeadlessWindowSystem>(options);
    detail::HeadlessWindowSystem* const installed = system.get();
    detail::InstallWindowSystem(std::move(system));
    // Said again once installed: the first install also makes (and drops)
    // the default system, which claims the pointer while it lives.
    detail::installedHeadless = installed;
}

void QueueHeadlessInput(const HeadlessInput& input) {
    if (detail::installedHeadless != nullptr) detail::installedHeadless->queueInput(input);
}

std::vector<DefaultProcedureCall> DefaultProcedureCalls() {
    if (detail::installedHeadless == nullptr) return {};
    return detail::installedHeadless->defaultProcedureCalls();
}

}  // namespace win32
