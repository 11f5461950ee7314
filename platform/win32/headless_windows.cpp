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
#include "platform/win32/keys.h"
#include "platform/win32/window_system.h"

namespace win32::detail {
namespace {

// Keeps one picture per window and one input queue shared by all windows. Being in `pictures_` is
// what makes a window known here: presents to any other handle do nothing.
class HeadlessWindowSystem final : public WindowSystem {
public:
    explicit HeadlessWindowSystem(const HeadlessOptions& options) : options_(options) {}
    HeadlessWindowSystem(const HeadlessWindowSystem&) = delete;
    HeadlessWindowSystem& operator=(const HeadlessWindowSystem&) = delete;

    bool createWindow(HWND window, const std::wstring&, int, int, int width, int height, ClientState& client) override {
        if (options_.refuseWindows) return false;
        client = ClientState{ClampSide(width), ClampSide(height), false, false};
        // An image without pixels marks a window that exists but has shown nothing yet.
        pictures_[window] = Image{};
        return true;
    }

    void destroyWindow(HWND window) override { pictures_.erase(window); }

    // No desktop to ask: maximising keeps the size, minimising is a flag.
    void showWindow(HWND, int, ClientState&) override {}

    // Delivers until the queue is empty, no window is live or the front item must wait for more
    // presents; what is left stays for the next pump. The target is looked up afresh for each
    // item.
    void pump(WindowEvents& events) override {
        while (!pending_.empty()) {
            const HWND target = events.firstLiveWindow();
            if (target == nullptr) return;
            // Copied, not referenced, because pop_front destroys the queue's element before the
            // delivery uses it.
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
        // The pitch counts pixels, not bytes, and the kept copy is packed without padding. With
        // width 3 and pitch 4, row 1 is read from pixel 4 and stored at pixel 3.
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
        // Must be worked out before the size is overwritten. The size is compared side by side,
        // not by pixel count: going from 4 × 2 to 2 × 4 keeps 8 pixels, but they no longer form
        // the same rows.
        const bool same = image.width == width && image.height == height && !image.pixels.empty();
        image.width = width;
        image.height = height;
        image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        out = PresentBuffer{};
        // Taken after the resize, which may move the storage; a later resize or destroying the
        // window can make this pointer invalid.
        out.pixels = reinterpret_cast<std::byte*>(image.pixels.data());
        out.width = width;
        out.height = height;
        out.pitchBytes = width * static_cast<int>(sizeof(std::uint32_t));
        out.holdsPrevious = same;
        return true;
    }

    bool lastPresentedImage(HWND window, Image& out) const override {
        auto it = pictures_.find(window);
        // False also after a present of an empty picture, which leaves no pixels.
        if (it == pictures_.end() || it->second.pixels.empty()) return false;
        out = it->second;
        return true;
    }

    void queueInput(const HeadlessInput& input) { pending_.push_back(input); }

private:
    // Starts from the window's current state, so minimising and restoring change one flag and
    // carry the size along. If the state cannot be had, the item is dropped, as pump has already
    // taken it off the queue.
    static void Deliver(WindowEvents& events, HWND target, const HeadlessInput& input) {
        ClientState state;
        if (!events.clientState(target, state)) return;
        switch (input.kind) {
            case HeadlessInput::Kind::KeyDown: {
                const KeyMessage key = KeyDownOfVirtualKey(input.key, false);
                events.post(target, key.message, key.virtualKey, key.lParam);
                return;
            }
            case HeadlessInput::Kind::Resize:
                // A resize also ends a minimised or maximised state, as both flags are set to
                // false.
                state = ClientState{ClampSide(input.width), ClampSide(input.height), false, false};
                events.stateChanged(target, state);
                return;
            case HeadlessInput::Kind::Minimize:
                state.minimized = true;
                events.stateChanged(target, state);
                return;
            case HeadlessInput::Kind::Restore:
                // Undoes one step at a time: a window minimised while maximised comes back
                // maximised, and a second restore clears that.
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
};

}  // namespace

std::unique_ptr<WindowSystem> MakeHeadlessWindowSystem() {
    return std::make_unique<HeadlessWindowSystem>(HeadlessOptions{});
}

}  // namespace win32::detail

namespace win32 {

void UseHeadlessWindows(const HeadlessOptions& options) {
    detail::InstallWindowSystem(std::make_unique<detail::HeadlessWindowSystem>(options));
}

void QueueHeadlessInput(const HeadlessInput& input) {
    // The cast gives null when another window system is installed, and the input is then ignored.
    if (auto* headless = dynamic_cast<detail::HeadlessWindowSystem*>(&detail::InstalledWindowSystem()))
        headless->queueInput(input);
}

}  // namespace win32
