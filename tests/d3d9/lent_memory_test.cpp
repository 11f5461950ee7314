// Presents into memory a window lends, in the window's own pixel format and
// size, through a window system that shows only the rectangles a present
// says it changed (as a desktop window pushes only those): a device that
// writes the wrong format, samples the wrong pixels or under-reports what
// it changed shows a wrong picture here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/win32/headless.h"
#include "platform/win32/present.h"
#include "platform/win32/win32.h"
#include "platform/win32/window_system.h"
#include "test_support.h"

namespace d3d9_test {
namespace {

// Lends one block of memory of a fixed format and client size, keeps it
// from lend to lend (vouching that it still holds the last picture), and
// copies to its "screen" only the rectangles each present names.
class ScreenSystem final : public win32::detail::WindowSystem {
public:
    ScreenSystem(win32::PixelFormat format, int width, int height)
        : format_(format), width_(width), height_(height), pitch_(width * format.bytesPerPixel + 8) {
        // Memory and screen start different and not black: nothing is shown unwritten.
        memory_.assign(std::size_t(pitch_) * std::size_t(height), std::byte{0x5A});
        screen_.assign(memory_.size(), std::byte{0xA5});
    }
    bool createWindow(HWND, const std::wstring&, int, int, int, int, win32::detail::ClientState& client) override {
        client = win32::detail::ClientState{width_, height_, false, false};
        return true;
    }
    void destroyWindow(HWND) override {}
    void showWindow(HWND, int, win32::detail::ClientState&) override {}
    void pump(win32::detail::WindowEvents&) override {}
    void present(HWND, const win32::PixelView&, const win32::detail::ClientState&) override {}
    bool lastPresentedImage(HWND, win32::Image&) const override { return false; }
    bool beginPresent(HWND, int, int, const win32::detail::ClientState&, win32::PresentBuffer& out) override {
        out.pixels = memory_.data();
        out.width = width_;
        out.height = height_;
        out.pitchBytes = pitch_;
        out.format = format_;
        out.holdsPrevious = true;
        return true;
    }
    void endPresent(HWND, std::span<const win32::PresentRect> changed) override {
        last_.assign(changed.begin(), changed.end());
        for (const win32::PresentRect& r : changed) {
            for (int y = r.y; y < r.y + r.height; ++y) {
                const std::size_t at = std::size_t(y) * std::size_t(pitch_) + std::size_t(r.x * format_.bytesPerPixel);
                std::memcpy(screen_.data() + at, memory_.data() + at, std::size_t(r.width * format_.bytesPerPixel));
            }
        }
    }

    // The screen's pixel (x, y) as the word the format packs.
    std::uint32_t Shown(int x, int y) const {
        std::uint32_t v = 0;
        std::memcpy(&v, screen_.data() + std::size_t(y) * std::size_t(pitch_) + std::size_t(x * format_.bytesPerPixel),
                    std::size_t(format_.bytesPerPixel));
        return v;
    }
    const std::vector<win32::PresentRect>& lastChanged() const { return last_; }

private:
    win32::PixelFormat format_;
    int width_, height_, pitch_;
    std::vector<std::byte> memory_, screen_;
    std::vector<win32::PresentRect> last_;
};

// An 8-bit channel in a format's channel: round(v · top / 255), placed.
std::uint32_t Channel(std::uint32_t v, std::uint32_t mask) {
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    const std::uint32_t top = mask >> shift;
    return std::uint32_t(std::lround(double(v) * top / 255.0)) << shift;
}

std::uint32_t Packed(std::uint32_t rgb, const win32::PixelFormat& f) {
    return Channel((rgb >> 16) & 0xFF, f.red) | Channel((rgb >> 8) & 0xFF, f.green) | Channel(rgb & 0xFF, f.blue);
}

struct Case {
    const char* name;
    win32::PixelFormat format;
    int width, height;  // the window's client area; the back buffer is 256 × 128
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

constexpr win32::PixelFormat kX8B8G8R8{4, 0x000000FF, 0x0000FF00, 0x00FF0000};
constexpr win32::PixelFormat kX2R10G10B10{4, 0x3FF00000, 0x000FFC00, 0x000003FF};
constexpr win32::PixelFormat kR5G6B5{2, 0xF800, 0x07E0, 0x001F};

class LentMemoryTest : public ::testing::TestWithParam<Case> {
protected:
    static constexpr int kW = 256, kH = 128;  // several tiles, and pixel edges exact in clip space

    void SetUp() override {
        auto system = std::make_unique<ScreenSystem>(GetParam().format, GetParam().width, GetParam().height);
        screen_ = system.get();
        win32::detail::InstallWindowSystem(std::move(system));
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"LentMemoryTest";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        window_ = CreateWindowExW(0, L"LentMemoryTest", L"test", 0, 0, 0, GetParam().width, GetParam().height, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp = ProgramParameters(window_, kW, kH);
        ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_),
                  D3D_OK);
        device_->SetRenderState(D3DRS_LIGHTING, FALSE);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        device_->SetFVF(kFvf);
        device_->CreateVertexBuffer(6 * 8 * sizeof(Vertex), 0, kFvf, D3DPOOL_MANAGED, &buffer_, nullptr);
        ASSERT_NE(buffer_, nullptr);
    }
    void TearDown() override {
        if (buffer_ != nullptr) buffer_->Release();
        if (device_ != nullptr) device_->Release();
        if (d3d_ != nullptr) d3d_->Release();
        win32::UseHeadlessWindows();
    }

    // A frame: the clear colour over everything, then each rectangle of
    // pixels [x0, x1) × [y0, y1) in its colour, in order.
    struct Box {
        int x0, y0, x1, y1;
        std::uint32_t rgb;
    };
    void Frame(std::uint32_t clear, std::vector<Box> boxes) {
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0), D3D_OK);
        for (std::uint32_t& p : picture_) p = clear & 0xFFFFFF;
        std::vector<Vertex> v;
        for (const Box& b : boxes) {
            // Pixel x is covered for x0 <= x < x1: clip x = 2x/W - 1, y up.
            const auto cx = [](int x) { return float(x) / float(kW / 2) - 1.0f; };
            const auto cy = [](int y) { return 1.0f - float(y) / float(kH / 2); };
            const Vertex a{cx(b.x0), cy(b.y0), 0.5f, b.rgb}, c{cx(b.x1), cy(b.y0), 0.5f, b.rgb};
            const Vertex d{cx(b.x0), cy(b.y1), 0.5f, b.rgb}, e{cx(b.x1), cy(b.y1), 0.5f, b.rgb};
            v.insert(v.end(), {a, c, d, c, e, d});
            for (int y = b.y0; y < b.y1; ++y)
                for (int x = b.x0; x < b.x1; ++x) picture_[std::size_t(y * kW + x)] = b.rgb & 0xFFFFFF;
        }
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        if (!v.empty()) {
            // Each draw from the buffer as it is then: written again for the next.
            for (std::size_t k = 0; k < v.size(); k += 6) {
                void* data = nullptr;
                ASSERT_EQ(buffer_->Lock(0, 0, &data, 0), D3D_OK);
                std::memcpy(data, v.data() + k, 6 * sizeof(Vertex));
                buffer_->Unlock();
                device_->SetStreamSource(0, buffer_, 0, sizeof(Vertex));
                ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
            }
        }
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }

    // Every screen pixel is the back buffer's pixel under its centre, in the window's format.
    void ExpectScreen(const char* step) {
        SCOPED_TRACE(step);
        const Case& c = GetParam();
        const std::uint32_t used = c.format.red | c.format.green | c.format.blue;
        for (int r = 0; r < c.height; ++r) {
            for (int col = 0; col < c.width; ++col) {
                const int x = int((2 * col + 1) * kW / (2 * c.width)), y = int((2 * r + 1) * kH / (2 * c.height));
                ASSERT_EQ(screen_->Shown(col, r) & used, Packed(picture_[std::size_t(y * kW + x)], c.format))
                    << "at " << col << "," << r;
            }
        }
    }

    int Area(const std::vector<win32::PresentRect>& rects) const {
        int area = 0;
        for (const win32::PresentRect& r : rects) area += r.width * r.height;
        return area;
    }

    ScreenSystem* screen_ = nullptr;
    HWND window_ = nullptr;
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    IDirect3DVertexBuffer9* buffer_ = nullptr;
    std::vector<std::uint32_t> picture_ = std::vector<std::uint32_t>(kW * kH);
};

TEST_P(LentMemoryTest, ShowsEachFrameInTheWindowsFormatFromTheRectanglesItChanged) {
    const Case& c = GetParam();
    const int whole = c.width * c.height;
    // Colours whose channels round differently in 5, 6 and 10 bits.
    const std::uint32_t kDark = 0x102030, kOdd = 0x7F8081, kPale = 0xC4E2F7, kRed = 0xFF0000;
    Frame(kDark, {{8, 8, 40, 24, kOdd}});
    ExpectScreen("first frame");
    EXPECT_EQ(Area(screen_->lastChanged()), whole) << "the first present writes everything";
    ASSERT_EQ(screen_->lastChanged().size(), 1u);

    Frame(kDark, {{8, 8, 40, 24, kOdd}});
    ExpectScreen("the same frame again");
    EXPECT_LT(Area(screen_->lastChanged()), whole) << "the background is not written again";

    Frame(kDark, {{130, 70, 200, 120, kPale}, {0, 0, 3, 3, kRed}});
    ExpectScreen("the box moved: its old place is background again");

    Frame(kRed, {});
    ExpectScreen("another clear colour");
    ASSERT_EQ(screen_->lastChanged().size(), 1u) << "everything changed: one rectangle";
    EXPECT_EQ(Area(screen_->lastChanged()), whole);

    Frame(kRed, {});
    ExpectScreen("nothing changed");
    EXPECT_TRUE(screen_->lastChanged().empty());

    // A rectangle clear after the draws, across tile boundaries.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kDark, 1.0f, 0), D3D_OK);
    Frame(kDark, {{0, 0, 100, 100, kOdd}});
    const D3DRECT part = {20, 10, 150, 81};
    ASSERT_EQ(device_->Clear(1, &part, D3DCLEAR_TARGET, kPale, 1.0f, 0), D3D_OK);
    for (int y = 10; y < 81; ++y)
        for (int x = 20; x < 150; ++x) picture_[std::size_t(y * kW + x)] = kPale;
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ExpectScreen("a rectangle cleared after the draw, presented again");
}

INSTANTIATE_TEST_SUITE_P(Formats, LentMemoryTest,
                         ::testing::Values(Case{"X8R8G8B8_one_to_one", win32::kX8R8G8B8, 256, 128},
                                           Case{"X8R8G8B8_stretched", win32::kX8R8G8B8, 601, 317},
                                           Case{"X8R8G8B8_shrunk", win32::kX8R8G8B8, 100, 50},
                                           Case{"X8B8G8R8_stretched", kX8B8G8R8, 300, 200},
                                           Case{"X2R10G10B10", kX2R10G10B10, 256, 128},
                                           Case{"X2R10G10B10_stretched", kX2R10G10B10, 200, 300},
                                           Case{"R5G6B5", kR5G6B5, 256, 128},
                                           Case{"R5G6B5_stretched", kR5G6B5, 397, 211}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace d3d9_test
