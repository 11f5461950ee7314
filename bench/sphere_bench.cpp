// What a frame costs, against the least it could cost.
//
// `floor` is the bare memory traffic of a frame: fill the colour buffer,
// fill the depth buffer, copy the colour buffer once (the hand-over to the
// window), done the fastest of three ways (floor_loops, floor_libc,
// floor_wide; the label says which). The `frame` entries run the program's own DrawFrame on the
// software device with the headless window, `device_floor` its clears and
// present alone. After the table, one line per
// entry gives its median over the fastest floor's median from the same run.

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device/device.h"
#include "platform/d3d9/d3d9.h"
#include "platform/raster/raster.h"
#include "platform/raster/target.h"
#include "platform/win32/headless.h"
#include "platform/win32/win32.h"
#include "scene/program_state.h"
#include "scene/scene.h"
#include "tools/capture/frame_capture.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;

// ---------------------------------------------------------------- floor

// The frame's bare traffic three ways; `floor` is whichever is fastest on
// this machine, so that no frame is held against a soft floor:
//  - plain loops, as the compiler vectorises them for the baseline;
//  - the C library (wmemset, memset, memcpy pick the widest stores the CPU has);
//  - 64-byte stores, the widest the rendering core itself uses.
// n elements on a 64-byte boundary (a cache line), as the widest stores want.
template <class T>
struct AlignedArray {
    explicit AlignedArray(std::size_t n)
        : items(static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{64}))), size(n) {}
    ~AlignedArray() { ::operator delete (items, std::align_val_t{64}); }
    AlignedArray(const AlignedArray&) = delete;
    AlignedArray& operator=(const AlignedArray&) = delete;
    T* data() { return items; }
    T* items;
    std::size_t size;
};

struct FloorBuffers {
    AlignedArray<std::uint32_t> color{kPixels};
    AlignedArray<std::uint16_t> depth{kPixels};
    AlignedArray<std::uint32_t> shown{kPixels};
};

constexpr std::uint32_t kFloorColor = 0xFF000000u;
constexpr std::uint16_t kFloorDepth = 0xFFFFu;

void FloorLoops(FloorBuffers& b) {
    std::uint32_t* c = b.color.data();
    for (std::size_t i = 0; i < kPixels; ++i) c[i] = kFloorColor;
    std::uint16_t* d = b.depth.data();
    for (std::size_t i = 0; i < kPixels; ++i) d[i] = kFloorDepth;
    std::uint32_t* s = b.shown.data();
    for (std::size_t i = 0; i < kPixels; ++i) s[i] = c[i];
}

void FloorLibc(FloorBuffers& b) {
    static_assert(sizeof(wchar_t) == sizeof(std::uint32_t));
    std::wmemset(reinterpret_cast<wchar_t*>(b.color.data()), static_cast<wchar_t>(kFloorColor), kPixels);
    std::memset(b.depth.data(), 0xFF, kPixels * sizeof(std::uint16_t));
    std::memcpy(b.shown.data(), b.color.data(), kPixels * sizeof(std::uint32_t));
}

bool HasWideStores() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}

__attribute__((target("avx512f"))) void FloorWide(FloorBuffers& b) {
    // kPixels is a multiple of 32 and the buffers start on cache lines: every
    // store writes one whole line.
    static_assert(kPixels % 32 == 0);
    const __m512i c = _mm512_set1_epi32(static_cast<int>(kFloorColor));
    const __m512i d = _mm512_set1_epi32(-1);
    for (std::size_t i = 0; i < kPixels; i += 16) _mm512_store_si512(b.color.data() + i, c);
    for (std::size_t i = 0; i < kPixels; i += 32) _mm512_store_si512(b.depth.data() + i, d);
    for (std::size_t i = 0; i < kPixels; i += 16)
        _mm512_store_si512(b.shown.data() + i, _mm512_load_si512(b.color.data() + i));
}

struct FloorVariant {
    const char* name;
    void (*run)(FloorBuffers&);
};

std::vector<FloorVariant> FloorVariants() {
    std::vector<FloorVariant> v = {{"loops", FloorLoops}, {"libc", FloorLibc}};
    if (HasWideStores()) v.push_back({"wide", FloorWide});
    return v;
}

void RunFloor(benchmark::State& state, void (*run)(FloorBuffers&)) {
    FloorBuffers b;
    for (auto _ : state) {
        run(b);
        benchmark::DoNotOptimize(b.color.data());
        benchmark::DoNotOptimize(b.depth.data());
        benchmark::DoNotOptimize(b.shown.data());
        benchmark::ClobberMemory();
    }
}

// The fastest variant by the median of interleaved trial rounds (interleaved,
// so that a burst of load on the machine does not favour one of them).
const FloorVariant& FastestFloor() {
    static const std::vector<FloorVariant> variants = FloorVariants();
    static const std::size_t best = [] {
        FloorBuffers b;
        constexpr int kRounds = 31;
        std::vector<std::vector<double>> times(variants.size());
        for (int round = 0; round < kRounds; ++round) {
            for (std::size_t k = 0; k < variants.size(); ++k) {
                const auto start = std::chrono::steady_clock::now();
                variants[k].run(b);
                benchmark::ClobberMemory();
                times[k].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
        }
        std::size_t pick = 0;
        double pickMedian = 0.0;
        for (std::size_t k = 0; k < variants.size(); ++k) {
            std::nth_element(times[k].begin(), times[k].begin() + kRounds / 2, times[k].end());
            const double median = times[k][kRounds / 2];
            if (k == 0 || median < pickMedian) pick = k, pickMedian = median;
        }
        return pick;
    }();
    return variants[best];
}

void BM_floor(benchmark::State& state) {
    const FloorVariant& v = FastestFloor();
    state.SetLabel(v.name);
    RunFloor(state, v.run);
}
void BM_floor_loops(benchmark::State& state) {
    RunFloor(state, FloorLoops);
}
void BM_floor_libc(benchmark::State& state) {
    RunFloor(state, FloorLibc);
}
void BM_floor_wide(benchmark::State& state) {
    if (!HasWideStores()) {
        state.SkipWithError("no AVX-512");
        return;
    }
    RunFloor(state, FloorWide);
}
BENCHMARK(BM_floor)->Name("floor");
BENCHMARK(BM_floor_loops)->Name("floor_loops");
BENCHMARK(BM_floor_libc)->Name("floor_libc");
BENCHMARK(BM_floor_wide)->Name("floor_wide");

// ---------------------------------------------------------------- frames

// The program's start-up, headless: a window, the device, the projection.
class ProgramFixture {
public:
    ProgramFixture() {
        win32::UseHeadlessWindows();
        programState = ProgramState{};
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(WNDCLASSEXW);
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"BenchWindow";
        RegisterClassExW(&wc);
        window_ = CreateWindowExW(0, L"BenchWindow", L"bench", WS_OVERLAPPEDWINDOW, 0, 0, kWidth, kHeight, nullptr,
                                  nullptr, nullptr, nullptr);
        StartDevice(window_);
        SetProjection(kWidth, kHeight);
    }
    ~ProgramFixture() {
        StopDevice();
        DestroyWindow(window_);
        programState = ProgramState{};
    }
    bool ok() const { return window_ != nullptr && programState.pDevice != nullptr; }

private:
    HWND window_ = nullptr;
};

struct FrameSetup {
    DWORD shadeMode = D3DSHADE_FLAT;
    DWORD zEnable = D3DZB_TRUE;
    float camOffsetY = 0.0f;
    float camOffsetZ = 0.0f;
};

void RunFrames(benchmark::State& state, const FrameSetup& setup) {
    ProgramFixture program;
    if (!program.ok()) {
        state.SkipWithError("no device");
        return;
    }
    programState.pDevice->SetRenderState(D3DRS_SHADEMODE, setup.shadeMode);
    programState.pDevice->SetRenderState(D3DRS_ZENABLE, setup.zEnable);
    programState.camOffsetY = setup.camOffsetY;
    programState.camOffsetZ = setup.camOffsetZ;
    for (auto _ : state) {
        DrawFrame();
    }
}

void BM_frame(benchmark::State& state) {
    RunFrames(state, {});
}
void BM_frame_gouraud(benchmark::State& state) {
    RunFrames(state, {.shadeMode = D3DSHADE_GOURAUD});
}
void BM_frame_depth_off(benchmark::State& state) {
    RunFrames(state, {.zEnable = D3DZB_FALSE});
}
// Page Up fifteen times: the eye at (0, 10, -5), the sphere fills the view.
void BM_frame_close(benchmark::State& state) {
    RunFrames(state, {.camOffsetZ = 15.0f});
}
// The close view in Gouraud: big triangles whose rows' chunks the fill
// often misses, where the default view's small ones have few.
void BM_frame_close_gouraud(benchmark::State& state) {
    RunFrames(state, {.shadeMode = D3DSHADE_GOURAUD, .camOffsetZ = 15.0f});
}
// The eye at (0, 2, -2), inside the sphere of radius 5.
void BM_frame_inside(benchmark::State& state) {
    RunFrames(state, {.camOffsetY = -8.0f, .camOffsetZ = 18.0f});
}

// The default view at the window's pace: a frame's interval asleep between
// frames, as the program sleeps in its window, and only the frames timed.
// Set against `frame` it shows what a frame costs once the caches have gone
// cold and the core has been given to others in between.
void BM_frame_paced(benchmark::State& state) {
    ProgramFixture program;
    if (!program.ok()) {
        state.SkipWithError("no device");
        return;
    }
    DrawFrame();  // the window's memory made and first touched, as a window's first frame does
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(16667));
        const auto start = std::chrono::steady_clock::now();
        DrawFrame();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// The device's own floor: the frame's two clears and its present, nothing
// drawn. What a frame costs over it is the drawing.
void BM_device_floor(benchmark::State& state) {
    ProgramFixture program;
    if (!program.ok()) {
        state.SkipWithError("no device");
        return;
    }
    IDirect3DDevice9* device = programState.pDevice;
    for (auto _ : state) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
}
BENCHMARK(BM_device_floor)->Name("device_floor");

BENCHMARK(BM_frame)->Name("frame");
BENCHMARK(BM_frame_gouraud)->Name("frame_gouraud");
BENCHMARK(BM_frame_depth_off)->Name("frame_depth_off");
BENCHMARK(BM_frame_close)->Name("frame_close");
BENCHMARK(BM_frame_close_gouraud)->Name("frame_close_gouraud");
BENCHMARK(BM_frame_inside)->Name("frame_inside");
BENCHMARK(BM_frame_paced)->Name("frame_paced")->UseManualTime()->Iterations(60);

// ---------------------------------------------------------------- core alone

// The rendering core alone on the program's own frame, captured from the
// software device as it hands each draw to the core.
void RunCore(benchmark::State& state, const capture::View& view) {
    const capture::Frame frame = capture::CaptureFrame(view);
    if (frame.draws.empty()) {
        state.SkipWithError("no frame");
        return;
    }
    const std::size_t pixels = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
    std::vector<std::uint32_t> color(pixels);
    std::vector<std::uint16_t> depth(pixels);
    raster::RenderTarget target;
    target.color = color.data();
    target.colorPitch = frame.width;
    target.depth = depth.data();
    target.depthPitch = frame.width;
    target.width = frame.width;
    target.height = frame.height;
    raster::Renderer renderer;
    for (auto _ : state) {
        // The depth buffer must be clear for the frame's draws to do their
        // usual work; its cost is in `floor`, not here.
        state.PauseTiming();
        raster::ClearDepth(target, 0xFFFF);
        state.ResumeTiming();
        for (const capture::Draw& d : frame.draws)
            renderer.Draw(target, d.state, d.transform, d.topology, d.Stream(), d.firstVertex, d.primitiveCount);
        benchmark::DoNotOptimize(color.data());
    }
}

void BM_raster_core(benchmark::State& state) {
    RunCore(state, capture::DefaultView());
}
void BM_raster_core_close(benchmark::State& state) {
    RunCore(state, capture::CloseView());
}
void BM_raster_core_gouraud(benchmark::State& state) {
    RunCore(state, capture::GouraudView());
}
BENCHMARK(BM_raster_core)->Name("raster_core");
BENCHMARK(BM_raster_core_close)->Name("raster_core_close");
BENCHMARK(BM_raster_core_gouraud)->Name("raster_core_gouraud");

// The default frame's draws binned as the device bins them, after its two
// clears (which drop what the frame before binned).
class BinnedFrame {
public:
    BinnedFrame()
        : frame_(capture::CaptureFrame(capture::DefaultView())),
          color_(Pixels()),
          depth_(Pixels()),
          bins_(raster::RenderTarget{color_.data(), frame_.width, depth_.data(), frame_.width, frame_.width,
                                     frame_.height}) {}
    bool ok() const { return !frame_.draws.empty(); }
    int width() const { return frame_.width; }
    int height() const { return frame_.height; }
    raster::BinnedTarget& bins() { return bins_; }

    void Draw() {
        bins_.ClearColor(0, 0, frame_.width, frame_.height, 0xFF000000u);
        bins_.ClearDepth(0, 0, frame_.width, frame_.height, 0xFFFF);
        for (const capture::Draw& d : frame_.draws)
            renderer_.Draw(bins_, d.state, d.transform, d.topology, d.Stream(), d.firstVertex, d.primitiveCount);
    }

private:
    std::size_t Pixels() const {
        return static_cast<std::size_t>(frame_.width) * static_cast<std::size_t>(frame_.height);
    }
    capture::Frame frame_;
    std::vector<std::uint32_t> color_;
    std::vector<std::uint16_t> depth_;
    raster::BinnedTarget bins_;
    raster::Renderer renderer_;
};

// The frame binned and resolved one to one into window-sized memory that
// kept the last picture: the binned target's cost without the device's and
// the program's; and its binning alone (the vertex stage and set-up
// included), which the next frame's clears drop.
void BM_raster_core_binned(benchmark::State& state) {
    BinnedFrame f;
    if (!f.ok()) {
        state.SkipWithError("no frame");
        return;
    }
    std::vector<std::uint32_t> window(static_cast<std::size_t>(f.width()) * static_cast<std::size_t>(f.height()));
    const raster::Destination to{reinterpret_cast<std::byte*>(window.data()), f.width(), f.height(), f.width() * 4, {}};
    bool holdsLast = false;
    for (auto _ : state) {
        f.Draw();
        f.bins().Resolve(0, 0, f.width(), f.height(), to, holdsLast);
        holdsLast = true;
        benchmark::DoNotOptimize(window.data());
    }
}
void BM_raster_core_binning(benchmark::State& state) {
    BinnedFrame f;
    if (!f.ok()) {
        state.SkipWithError("no frame");
        return;
    }
    for (auto _ : state) {
        f.Draw();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_raster_core_binned)->Name("raster_core_binned");
BENCHMARK(BM_raster_core_binning)->Name("raster_core_binning");

// ---------------------------------------------------------------- stretched presents

// The program's frames presented stretched over a larger window, as a window
// lends its memory: the captured draws binned, then resolved into memory of
// the window's size that kept the last picture. The sphere turns a degree
// from present to present, back and forth over a few captured frames, so
// what changes is what changes in the window: only that is written (each
// destination row made once per source row and copied to the rows that
// sample the same row).
void RunStretched(benchmark::State& state, int width, int height) {
    constexpr int kFrames = 8;
    std::vector<capture::Frame> frames;
    for (int f = 0; f < kFrames; ++f) {
        capture::View view = capture::DefaultView();
        view.frame += f;
        frames.push_back(capture::CaptureFrame(view));
        if (frames.back().draws.empty()) {
            state.SkipWithError("no frame");
            return;
        }
    }
    const int fw = frames[0].width, fh = frames[0].height;
    const std::size_t pixels = static_cast<std::size_t>(fw) * static_cast<std::size_t>(fh);
    std::vector<std::uint32_t> color(pixels);
    std::vector<std::uint16_t> depth(pixels);
    const raster::RenderTarget target{color.data(), fw, depth.data(), fw, fw, fh};
    raster::BinnedTarget bins(target);
    raster::Renderer renderer;
    std::vector<std::uint32_t> window(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const raster::Destination to{reinterpret_cast<std::byte*>(window.data()), width, height, width * 4, {}};
    std::vector<raster::Rect> changed;
    bool holdsLast = false;
    int step = 0;  // 0, 1, .., kFrames - 1, kFrames - 2, .., 1, 0, ..
    std::int64_t area = 0;
    for (auto _ : state) {
        const int k = step < kFrames ? step : 2 * (kFrames - 1) - step;
        step = (step + 1) % (2 * (kFrames - 1));
        const capture::Frame& frame = frames[static_cast<std::size_t>(k)];
        bins.ClearColor(0, 0, fw, fh, 0xFF000000u);
        bins.ClearDepth(0, 0, fw, fh, 0xFFFF);
        for (const capture::Draw& d : frame.draws)
            renderer.Draw(bins, d.state, d.transform, d.topology, d.Stream(), d.firstVertex, d.primitiveCount);
        bins.Resolve(0, 0, fw, fh, to, holdsLast, &changed);
        holdsLast = true;
        for (const raster::Rect& r : changed) area += std::int64_t(r.width) * r.height;
        benchmark::DoNotOptimize(window.data());
    }
    // The share of the window a present hands on as changed, and in how many rectangles.
    state.counters["changed_share"] =
        benchmark::Counter(double(area) / (double(width) * double(height)), benchmark::Counter::kAvgIterations);
    state.counters["rects"] = double(changed.size());
}
void BM_present_1920x1080(benchmark::State& state) {
    RunStretched(state, 1920, 1080);
}
void BM_present_3840x2160(benchmark::State& state) {
    RunStretched(state, 3840, 2160);
}
BENCHMARK(BM_present_1920x1080)->Name("present_stretched_1920x1080");
BENCHMARK(BM_present_3840x2160)->Name("present_stretched_3840x2160");

// ---------------------------------------------------------------- ratios

// Passes everything to the console and keeps each entry's median.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") medians_[name] = run.GetAdjustedRealTime();
            } else if (medians_.find(name) == medians_.end() || singles_.count(name) != 0) {
                // Without repetitions there is no aggregate: the one run stands in.
                singles_.insert(name);
                medians_[name] = run.GetAdjustedRealTime();
            }
        }
    }

    // Against the fastest floor measured in this run: `floor` picks its way
    // by a short trial, and the three ways also run as entries of their own.
    void PrintRatios() const {
        std::string floorName;
        double floor = 0.0;
        for (const auto& [name, median] : medians_) {
            if (name.rfind("floor", 0) != 0 || median <= 0.0) continue;
            if (floor == 0.0 || median < floor) floorName = name, floor = median;
        }
        if (floor <= 0.0) return;
        std::printf("\nthe floor: %s, %.1f us\n", floorName.c_str(), floor / 1000.0);
        for (const auto& [name, median] : medians_) {
            if (name.rfind("floor", 0) == 0) continue;
            std::printf("ratio %s/floor: %.2f\n", name.c_str(), median / floor);
        }
        // Each frame over the device's own floor (its clears and present).
        const auto device = medians_.find("device_floor");
        if (device == medians_.end()) return;
        for (const auto& [name, median] : medians_) {
            if (name.rfind("frame", 0) != 0) continue;
            std::printf("%s over device_floor: %.1f us\n", name.c_str(), (median - device->second) / 1000.0);
        }
    }

private:
    std::map<std::string, double> medians_;
    std::set<std::string> singles_;
};

}  // namespace

int main(int argc, char** argv) {
    // Medians need repetitions: nine unless the caller says otherwise, run
    // in random order across the entries, so that a burst of load on the
    // machine falls on the floor and the frames alike instead of on whichever
    // entry was running (on a shared virtual machine the ratios of one run
    // otherwise swing by a third).
    std::vector<char*> args(argv, argv + argc);
    bool hasRepetitions = false, hasInterleaving = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) hasRepetitions = true;
        if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0) hasInterleaving = true;
    }
    static char repetitions[] = "--benchmark_repetitions=9";
    static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    if (!hasRepetitions) {
        args.push_back(repetitions);
        args.push_back(aggregatesOnly);
        if (!hasInterleaving) args.push_back(interleaving);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
