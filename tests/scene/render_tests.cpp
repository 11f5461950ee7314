// The frame on the real software device in a headless window, judged on its
// pixels: a checkered sphere on black of the expected size and place, cells
// where the tessellation puts them, no gaps, and the effect of the render states.
// With SPHERE_TEST_PNG_DIR set, the frames are also written there as PNG files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "device/device.h"
#include "platform/d3d9/diagnostics.h"
#include "platform/d3dx9/d3dx9.h"
#include "platform/win32/headless.h"
#include "platform/win32/present.h"
#include "platform/win32/win32.h"
#include "scene/program_state.h"
#include "scene/scene.h"
#include "tests/support/test_png.h"

namespace {

constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kRed = 0xFF0000;
constexpr double kPi = 3.141592653589793;

std::uint32_t Rgb(std::uint32_t pixel) {
    return pixel & 0xFFFFFF;
}

struct ScreenPoint {
    double x = 0;
    double y = 0;
};

// Where a point of the untransformed sphere lands on the 800 x 600 picture,
// and whether the surface there faces the eye (cosine of the viewing angle).
struct Projected {
    ScreenPoint screen;
    double facing = 0;
};

Projected Project(double x, double y, double z, float spinDegrees) {
    D3DXMATRIX world;
    D3DXMATRIX view;
    D3DXMATRIX projection;
    D3DXMatrixRotationY(&world, spinDegrees * 0.017453292f);
    const D3DXVECTOR3 eye(0, 10, -20);
    const D3DXVECTOR3 at(0, 0, 0);
    const D3DXVECTOR3 up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 0.7853982f, 800.0f / 600.0f, 1.0f, 100.0f);

    double w[3];
    for (int c = 0; c < 3; ++c) w[c] = x * world.m[0][c] + y * world.m[1][c] + z * world.m[2][c];
    double clip[4];
    for (int c = 0; c < 4; ++c) {
        double v[4] = {w[0], w[1], w[2], 1.0};
        double viewed[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 4; ++i) viewed[k] += v[i] * view.m[i][k];
        clip[c] = 0;
        for (int k = 0; k < 4; ++k) clip[c] += viewed[k] * projection.m[k][c];
    }
    Projected p;
    p.screen = {(1 + clip[0] / clip[3]) * 400.0, (1 - clip[1] / clip[3]) * 300.0};
    const double toEye[3] = {0 - w[0], 10 - w[1], -20 - w[2]};
    const double length = std::sqrt(toEye[0] * toEye[0] + toEye[1] * toEye[1] + toEye[2] * toEye[2]);
    const double centre = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    p.facing = (w[0] * toEye[0] + w[1] * toEye[1] + w[2] * toEye[2]) / (centre * length);
    return p;
}

struct Point3 {
    double x, y, z;
};

// The vertex at angle theta of the tessellation's ring at latitude phi.
Point3 RingPoint(double phi, double theta) {
    return {std::cos(theta) * std::cos(phi) * 5, std::sin(theta) * std::cos(phi) * 5, std::sin(phi) * 5};
}

// The centre of a flat cell: the mean of its corners.
Projected ProjectCentre(std::initializer_list<Point3> corners, float spinDegrees) {
    Point3 sum{0, 0, 0};
    for (const Point3& p : corners) {
        sum.x += p.x;
        sum.y += p.y;
        sum.z += p.z;
    }
    const double n = static_cast<double>(corners.size());
    return Project(sum.x / n, sum.y / n, sum.z / n, spinDegrees);
}

// Radius on screen of the sphere's outline: the sphere is centred on the line
// of sight, so its outline is a circle about the picture's centre.
double OutlineRadius() {
    const double distance = std::sqrt(10.0 * 10.0 + 20.0 * 20.0);
    return 300.0 * std::tan(std::asin(5.0 / distance)) / std::tan(kPi / 8);
}

class SphereOnSoftwareDevice : public ::testing::Test {
protected:
    void SetUp() override {
        win32::UseHeadlessWindows();
        programState = ProgramState{};
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(WNDCLASSEXW);
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"SceneTestWindow";
        RegisterClassExW(&wc);
        window = CreateWindowExW(0, L"SceneTestWindow", L"scene test", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        StartDevice(window);
        ASSERT_NE(programState.pDevice, nullptr);
        SetProjection(800, 600);
    }
    void TearDown() override {
        StopDevice();
        if (window != nullptr) DestroyWindow(window);
        programState = ProgramState{};
        const d3d9::LiveObjects live = d3d9::CountLiveObjects();
        EXPECT_EQ(live.devices, 0);
        EXPECT_EQ(live.direct3d, 0);
        EXPECT_EQ(live.vertexBuffers, 0);
    }

    // Draws one frame at `spinDegrees` and returns what was presented.
    win32::Image Frame(float spinDegrees, const std::string& name = {}) {
        programState.spinAngle = spinDegrees;
        DrawFrame();
        win32::Image image;
        EXPECT_TRUE(win32::LastPresentedImage(window, image));
        EXPECT_EQ(image.width, 800);
        EXPECT_EQ(image.height, 600);
        if (!name.empty()) Save(image, name);
        return image;
    }

    static void Save(const win32::Image& image, const std::string& name) {
        test_png::Save(name, image.pixels.data(), image.width, image.height, image.width);
    }

    HWND window = nullptr;
};

struct SpinCase {
    float spin;
    const char* name;
};

void PrintTo(const SpinCase& c, std::ostream* os) {
    *os << c.name;
}

class SphereFrame : public SphereOnSoftwareDevice, public ::testing::WithParamInterface<SpinCase> {};

TEST_P(SphereFrame, ACheckeredSphereOnBlack) {
    const SpinCase c = GetParam();
    const win32::Image image = Frame(c.spin, c.name);
    ASSERT_EQ(image.pixels.size(), 800u * 600u);

    // Only black, white and red: flat shading gives every cell one colour.
    int minX = 800, maxX = -1, minY = 600, maxY = -1;
    int others = 0;
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            const std::uint32_t rgb = Rgb(image.at(x, y));
            if (rgb != kBlack && rgb != kWhite && rgb != kRed) ++others;
            if (rgb == kBlack) continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    EXPECT_EQ(others, 0);

    // The outline: a circle about the centre of the picture, about 166 pixels across
    // each way from it (a little less between the 30 ring vertices).
    const double radius = OutlineRadius();
    EXPECT_NEAR((minX + maxX) / 2.0, 400.0, 2.0);
    EXPECT_NEAR((minY + maxY) / 2.0, 300.0, 2.0);
    EXPECT_NEAR((maxX - minX) / 2.0, radius, 4.0);
    EXPECT_NEAR((maxY - minY) / 2.0, radius, 4.0);

    // No gap anywhere inside: not where the caps meet the bands, nor where a ring closes.
    int holes = 0;
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            const double r = std::hypot(x - 400.0, y - 300.0);
            if (r < radius - 5 && Rgb(image.at(x, y)) == kBlack) ++holes;
            if (r > radius + 2) {
                EXPECT_EQ(Rgb(image.at(x, y)), kBlack) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(holes, 0);

    // Every cell that faces the eye shows its colour at its centre: around a ring
    // the colours alternate, and from band to band they change places.
    const double latStep = kPi / 30;
    const double ringStep = 2 * kPi / 30;
    int checked = 0;
    int reds = 0;
    for (int band = 0; band < 28; ++band) {
        const double phiHigh = kPi / 2 - (band + 1) * latStep;
        const double phiLow = phiHigh - latStep;
        for (int j = 0; j < 30; ++j) {
            const double theta0 = j * ringStep;
            const double theta1 = theta0 + ringStep;
            const Projected p = ProjectCentre({RingPoint(phiHigh, theta0), RingPoint(phiHigh, theta1),
                                               RingPoint(phiLow, theta0), RingPoint(phiLow, theta1)},
                                              c.spin);
            if (p.facing < 0.4) continue;
            const std::uint32_t expected = (j + band) % 2 == 0 ? kRed : kWhite;
            EXPECT_EQ(
                Rgb(image.at(static_cast<int>(std::lround(p.screen.x)), static_cast<int>(std::lround(p.screen.y)))),
                expected)
                << "band " << band << " cell " << j;
            ++checked;
            reds += expected == kRed;
        }
    }
    // The caps: each fan triangle takes the colour of its first ring vertex.
    for (int cap = 0; cap < 2; ++cap) {
        const double phi = cap == 0 ? kPi / 2 - latStep : -kPi / 2 + latStep;
        const Point3 pole{0, 0, cap == 0 ? 5.0 : -5.0};
        for (int s = 0; s < 30; ++s) {
            const Projected p =
                ProjectCentre({pole, RingPoint(phi, s * ringStep), RingPoint(phi, (s + 1) * ringStep)}, c.spin);
            if (p.facing < 0.4) continue;
            // The upper cap's ring runs with the angle, the lower cap's against it.
            const bool red = cap == 0 ? s % 2 == 0 : s % 2 == 1;
            EXPECT_EQ(
                Rgb(image.at(static_cast<int>(std::lround(p.screen.x)), static_cast<int>(std::lround(p.screen.y)))),
                red ? kRed : kWhite)
                << (cap == 0 ? "upper" : "lower") << " cap cell " << s;
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
    EXPECT_GT(reds, 50);
    EXPECT_LT(reds, checked - 50);
}

INSTANTIATE_TEST_SUITE_P(Spin, SphereFrame,
                         ::testing::Values(SpinCase{0, "frame_000"}, SpinCase{45, "frame_045"},
                                           SpinCase{90, "frame_090"}, SpinCase{180, "frame_180"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SphereOnSoftwareDevice, GouraudShadingBlendsTheCellColours) {
    const win32::Image flat = Frame(0);
    programState.pDevice->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    const win32::Image gouraud = Frame(0, "frame_000_gouraud");

    int sphere = 0;
    int blended = 0;
    for (std::size_t i = 0; i < gouraud.pixels.size(); ++i) {
        const std::uint32_t rgb = Rgb(gouraud.pixels[i]);
        if (Rgb(flat.pixels[i]) != kBlack) ++sphere;
        // Between red and white: full red, equal green and blue.
        if (rgb != kBlack && rgb != kWhite && rgb != kRed) {
            ++blended;
            EXPECT_EQ(rgb >> 16, 0xFFu);
            EXPECT_EQ((rgb >> 8) & 0xFF, rgb & 0xFF);
        }
    }
    EXPECT_GT(blended, sphere / 4);
}

TEST_F(SphereOnSoftwareDevice, ClockwiseCullingChosenBeforeAFrameRemovesOnlyTheUpperCap) {
    // At 180 degrees the upper cap faces the eye.
    const win32::Image before = Frame(180, "frame_180_cull_default");
    programState.pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    const win32::Image after = Frame(180, "frame_180_cull_cw");

    // The cap's ring on screen bounds every pixel that may change.
    double minX = 800, maxX = 0, minY = 600, maxY = 0;
    for (int s = 0; s <= 30; ++s) {
        const Point3 v = RingPoint(kPi / 2 - kPi / 30, s * 2 * kPi / 30);
        const Projected p = Project(v.x, v.y, v.z, 180);
        minX = std::min(minX, p.screen.x);
        maxX = std::max(maxX, p.screen.x);
        minY = std::min(minY, p.screen.y);
        maxY = std::max(maxY, p.screen.y);
    }
    int changed = 0;
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            if (Rgb(before.at(x, y)) == Rgb(after.at(x, y))) continue;
            ++changed;
            EXPECT_EQ(Rgb(after.at(x, y)), kBlack) << x << "," << y;
            EXPECT_TRUE(x >= minX - 2 && x <= maxX + 2 && y >= minY - 2 && y <= maxY + 2) << x << "," << y;
        }
    }
    // The whole cap went, not a sliver of it: about the area of its ring on screen.
    const double capArea = kPi * (maxX - minX) * (maxY - minY) / 4;
    EXPECT_GT(changed, capArea * 0.7);
    const Projected pole = Project(0, 0, 5, 180);
    EXPECT_NE(Rgb(before.at(static_cast<int>(pole.screen.x), static_cast<int>(pole.screen.y))), kBlack);
    EXPECT_EQ(Rgb(after.at(static_cast<int>(pole.screen.x), static_cast<int>(pole.screen.y))), kBlack);
}

TEST_F(SphereOnSoftwareDevice, AProjectionFromHeightZeroDrawsNothingUntilTheNextSize) {
    for (const auto& [width, height] : {std::pair{800, 0}, {0, 0}}) {
        SetProjection(width, height);
        const win32::Image image = Frame(0);
        int lit = 0;
        for (std::uint32_t pixel : image.pixels) lit += Rgb(pixel) != kBlack;
        EXPECT_EQ(lit, 0) << width << " x " << height;
    }
    SetProjection(800, 600);
    const win32::Image image = Frame(0);
    int lit = 0;
    for (std::uint32_t pixel : image.pixels) lit += Rgb(pixel) != kBlack;
    EXPECT_GT(lit, 70000);
}

}  // namespace
