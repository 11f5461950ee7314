// Device start-up, release and the projection, on recording Direct3D objects
// standing in for Direct3DCreate9's.
#include <gtest/gtest.h>

#include <cmath>

#include "device/device.h"
#include "platform/d3dx9/d3dx9.h"
#include "scene/program_state.h"
#include "tests/scene/direct3d_seam.h"
#include "tests/scene/recording_device.h"

namespace {

// A non-null value is enough: the recording device stores the handle and prints it as "ptr", and
// passes it on to a window call only when presentToWindow is set.
HWND FakeWindow() {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x5150));
}

// programState is shared by all tests in the program, so it is reset before and after each one.
// Start-up and release would otherwise see pointers left by an earlier test.
class DeviceStartUp : public ::testing::Test {
protected:
    void SetUp() override { programState = ProgramState{}; }
    void TearDown() override {
        // The message is evaluated only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(direct3d.log().misuses.empty()) << direct3d.log().misuses.front();
        programState = ProgramState{};
    }
    recording::RecordingDirect3D direct3d;
    // Declared after direct3d, so it is destroyed first: the lambda hands out a pointer to
    // direct3d and must be uninstalled while that object still exists.
    recording::Direct3DFactoryScope factory{[this](UINT) -> IDirect3D9* { return &direct3d; }};
};

TEST_F(DeviceStartUp, CreatesAWindowedDeviceWithTheFixedParametersAndRenderStates) {
    StartDevice(FakeWindow());

    // Installing the factory cleared the list, so this also proves that Direct3DCreate9 was called
    // exactly once.
    EXPECT_EQ(recording::Direct3DFactoryScope::Requests(), std::vector<UINT>{32});
    EXPECT_EQ(programState.pD3D, &direct3d);
    // Without this stop, two null pointers would satisfy the comparison below.
    ASSERT_NE(direct3d.device(), nullptr);
    EXPECT_EQ(programState.pDevice, direct3d.device());

    const std::vector<std::string> texts = direct3d.log().Texts();
    // Comparing the whole list fixes the order too, and fails on any extra call during start-up.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "CreateDevice(0, 1, ptr, 0x20, ptr, ptr)",
                         "SetRenderState(137, 0)",  // lighting off
                         "SetRenderState(22, 1)",   // cull none
                         "SetRenderState(7, 1)",    // depth test on
                         "SetRenderState(9, 1)",    // flat shading
                         "SetRenderState(8, 3)",    // solid fill
                     }));

    // CreateDevice copied the structure when it was called, so the values can be read after
    // StartDevice has returned.
    const recording::Call& create = direct3d.log().calls.front();
    EXPECT_EQ(create.window, FakeWindow()) << "the program's window is the focus window";
    const D3DPRESENT_PARAMETERS& d3dpp = create.params;
    EXPECT_EQ(d3dpp.BackBufferWidth, 800u);
    EXPECT_EQ(d3dpp.BackBufferHeight, 600u);
    EXPECT_EQ(d3dpp.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(d3dpp.BackBufferCount, 0u);
    EXPECT_EQ(d3dpp.MultiSampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(d3dpp.MultiSampleQuality, 0u);
    EXPECT_EQ(d3dpp.SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_EQ(d3dpp.hDeviceWindow, FakeWindow());
    EXPECT_EQ(d3dpp.Windowed, TRUE);
    EXPECT_EQ(d3dpp.EnableAutoDepthStencil, TRUE);
    EXPECT_EQ(d3dpp.AutoDepthStencilFormat, D3DFMT_D16);
    EXPECT_EQ(d3dpp.Flags, 0u);
    EXPECT_EQ(d3dpp.FullScreen_RefreshRateInHz, 0u);
    EXPECT_EQ(d3dpp.PresentationInterval, D3DPRESENT_INTERVAL_DEFAULT);

    StopDevice();
}

TEST_F(DeviceStartUp, StopReleasesTheDeviceFirstThenTheDirect3DObjectAndForgetsBoth) {
    StartDevice(FakeWindow());
    // Drops the start-up calls, so that the list below holds only what StopDevice did.
    direct3d.log().calls.clear();
    StopDevice();

    EXPECT_EQ(direct3d.log().Texts(), (std::vector<std::string>{"Device.Release()", "Direct3D.Release()"}));
    // The counted device can still be read at zero: direct3d owns it through a unique_ptr, and
    // Release only lowers the count.
    EXPECT_EQ(direct3d.device()->references(), 0u);
    EXPECT_EQ(direct3d.references(), 0u);
    EXPECT_EQ(programState.pDevice, nullptr);
    EXPECT_EQ(programState.pD3D, nullptr);

    // A second stop has nothing left to release.
    StopDevice();
    // Still the two entries from the first stop. A further Release would add an entry and also be
    // noted as a misuse.
    EXPECT_EQ(direct3d.log().calls.size(), 2u);
}

TEST_F(DeviceStartUp, ADeviceThatCannotBeCreatedLeavesNoDeviceAndSetsNoState) {
    direct3d.failCreateDevice = true;
    StartDevice(FakeWindow());
    EXPECT_EQ(programState.pDevice, nullptr);
    // The Direct3D object was obtained before the failure and stays held until StopDevice releases
    // it.
    EXPECT_EQ(programState.pD3D, &direct3d);
    EXPECT_TRUE(direct3d.log().Find("SetRenderState").empty());

    StopDevice();
    EXPECT_EQ(direct3d.log().Texts().back(), "Direct3D.Release()");
    EXPECT_EQ(programState.pD3D, nullptr);
}

// Stands outside the fixture because its factory returns null. The closing StopDevice runs with
// both pointers null and must get through without using either.
TEST(DeviceStartUpWithoutDirect3D, LeavesBothPointersNull) {
    programState = ProgramState{};
    recording::Direct3DFactoryScope factory{[](UINT) -> IDirect3D9* { return nullptr; }};
    StartDevice(FakeWindow());
    EXPECT_EQ(programState.pD3D, nullptr);
    EXPECT_EQ(programState.pDevice, nullptr);
    StopDevice();
}

// Puts a recording device straight into programState, so SetProjection can be tested without
// StartDevice and its calls.
class Projection : public ::testing::Test {
protected:
    void SetUp() override {
        programState = ProgramState{};
        programState.pDevice = &device;
    }
    void TearDown() override { programState = ProgramState{}; }
    // The reference leads into the device's stored transforms, so the next call overwrites the
    // matrix it shows. Read the values before projecting again.
    const D3DMATRIX& Projected(int width, int height) {
        SetProjection(width, height);
        EXPECT_EQ(device.log().Texts().back(), "SetTransform(3, ptr)");
        return device.transforms.at(D3DTS_PROJECTION);
    }
    recording::RecordingDevice device;
};

TEST_F(Projection, QuarterPiFieldOfViewAspectOfTheSizeNearOneFarHundred) {
    const D3DMATRIX& m = Projected(800, 600);
    D3DXMATRIX expected;
    // 0.7853982 is π/4 and 1.3333334 is 800 / 600. The checks after the loop repeat key elements
    // as plain numbers, so they don't depend on the D3DX helper.
    D3DXMatrixPerspectiveFovLH(&expected, 0.7853982f, 1.3333334f, 1.0f, 100.0f);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(m.m[r][c], expected.m[r][c]) << r << c;
    }
    EXPECT_FLOAT_EQ(m._22, 2.4142137f);  // cot(π/8)
    EXPECT_FLOAT_EQ(m._11, 2.4142137f / 1.3333334f);
    EXPECT_FLOAT_EQ(m._33, 100.0f / 99.0f);
    EXPECT_FLOAT_EQ(m._43, -100.0f / 99.0f) << "near distance 1, so depth separates surfaces";
    EXPECT_EQ(m._34, 1.0f);
}

TEST_F(Projection, FollowsTheSizeItIsGiven) {
    EXPECT_FLOAT_EQ(Projected(600, 600)._11, 2.4142137f);
    // 1200 / 300 is an aspect of 4, which divides the x scale by 4; the square size above leaves
    // it equal to the y scale.
    EXPECT_FLOAT_EQ(Projected(1200, 300)._11, 2.4142137f / 4.0f);
    EXPECT_FLOAT_EQ(Projected(65535, 1)._11, 2.4142137f / 65535.0f);
}

TEST_F(Projection, HeightZeroGivesTheFloatingPointQuotientUnchanged) {
    // 800 / 0: an infinite aspect squeezes every x to 0.
    const D3DMATRIX& squeezed = Projected(800, 0);
    // Exact, since a finite number divided by infinity is 0. This needs a floating-point division;
    // an integer division by zero would be undefined.
    EXPECT_EQ(squeezed._11, 0.0f);
    // The y scale comes from the angle alone, so the missing height does not touch it.
    EXPECT_FLOAT_EQ(squeezed._22, 2.4142137f);
    // 0 / 0: no aspect at all.
    EXPECT_TRUE(std::isnan(Projected(0, 0)._11));
}

}  // namespace
