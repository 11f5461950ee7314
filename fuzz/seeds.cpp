// device-fuzz-seeds FOLDER: writes the hand-made starting inputs of the
// device fuzz target, each a short program of operations (device_ops.h)
// that reaches a state worth mutating from: the program's own frame, pieces
// as it submits them, buffers locked and drawn by hand, lifetimes, windows.
// Each starts with the format version byte; byte layouts follow the order in
// which device_fuzz.cpp reads each operation's choices; a zero byte picks what
// the program itself passes.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "fuzz/device_ops.h"

namespace {

using fuzz::Op;

class Seed {
public:
    Seed() { bytes_.push_back(fuzz::kFormatVersion); }
    Seed& Do(Op op, std::initializer_list<std::uint8_t> choices = {}) {
        bytes_.push_back(static_cast<std::uint8_t>(op));
        bytes_.insert(bytes_.end(), choices);
        return *this;
    }
    // Zero choices: as the program does.
    Seed& Default(Op op, int count) {
        bytes_.push_back(static_cast<std::uint8_t>(op));
        bytes_.insert(bytes_.end(), static_cast<std::size_t>(count), 0);
        return *this;
    }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Choice counts of the operations whose every choice is a single zero byte
// when taken as the program's (see device_fuzz.cpp).
constexpr int kCreateDirect3D = 2;
constexpr int kCreateDevice = 21;
constexpr int kClear = 23;
constexpr int kPresent = 11;
constexpr int kFrame = 9;

Seed Started() {
    Seed s;
    s.Default(Op::CreateDirect3D, kCreateDirect3D).Default(Op::CreateDevice, kCreateDevice);
    // As StartDevice leaves it: lighting off (Direct3D starts with it on,
    // and every vertex black), no culling.
    s.Do(Op::SetRenderState, {0, 4, 3}).Do(Op::SetRenderState, {0, 0, 0});
    return s;
}

// PickFloat's encodings: {0, i} is the i-th special value, {2, lo, hi} is a
// signed 16-bit number of quarters.
constexpr std::uint8_t kFive = 6;
constexpr std::uint8_t kOne = 2;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: device-fuzz-seeds FOLDER\n");
        return 2;
    }
    std::vector<std::pair<std::string, Seed>> seeds;

    {  // The program's frames: projection, two frames a degree apart, presents.
        Seed s = Started();
        s.Do(Op::Projection, {0, 0, 1})
            .Default(Op::Frame, kFrame)
            .Default(Op::Present, kPresent)
            .Do(Op::Frame, {0, 0, 0, 0, 0, 0, 0, 2, 120, 0})
            .Default(Op::Present, kPresent);
        seeds.emplace_back("seed-program-frames", s);
    }
    {  // Pieces as the program submits them: a fan, a strip, a list.
        Seed s = Started();
        s.Default(Op::Clear, kClear)
            .Do(Op::BeginScene, {0})
            .Do(Op::SetFvf, {0, 0})
            .Do(Op::Piece, {0, 0, 0, 0, 0, 0, kFive, 0, 0, 0})
            .Do(Op::Piece, {0, 1, 5, 1, 1, 0, kFive, 0, kOne, 1})
            .Do(Op::Piece, {0, 2, 5, 2, 4, 0, kFive, 0, 0, 0})
            .Do(Op::EndScene, {0})
            .Default(Op::Present, kPresent);
        seeds.emplace_back("seed-pieces", s);
    }
    {  // A buffer by hand: 48 vertices, locked whole, a ring written, a strip drawn.
        Seed s = Started();
        s.Do(Op::CreateVertexBuffer, {0, 0, 0, 47, 0, 0, 0, 0})
            .Do(Op::Lock, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
            .Do(Op::Write, {0, 0, 3, 0, 0, 0, kFive, 0, kOne, 0, 0})
            .Do(Op::Unlock, {0})
            .Do(Op::SetFvf, {0, 0})
            .Do(Op::SetStreamSource, {0, 0, 0, 0, 0, 0, 0, 0, 0})
            .Default(Op::Clear, kClear)
            .Do(Op::BeginScene, {0})
            .Do(Op::DrawPrimitive, {0, 0, 0, 2, 40})
            .Do(Op::DrawPrimitive, {0, 2, 0, 2, 15})
            .Do(Op::EndScene, {0})
            .Default(Op::Present, kPresent);
        seeds.emplace_back("seed-buffer-by-hand", s);
    }
    {  // Lifetimes: a buffer released while bound, drawn from, then the device
        // released before the buffer's last reference.
        Seed s = Started();
        s.Do(Op::CreateVertexBuffer, {0, 0, 0, 15, 0, 0, 0, 0})
            .Do(Op::AddRef, {2, 0})
            .Do(Op::SetFvf, {0, 0})
            .Do(Op::SetStreamSource, {0, 0, 0, 0, 0, 0, 0, 0, 0})
            .Do(Op::Release, {2, 0})
            .Do(Op::BeginScene, {0})
            .Do(Op::DrawPrimitive, {0, 0, 0, 0})
            .Do(Op::EndScene, {0})
            .Do(Op::Release, {1, 0})
            .Do(Op::Lock, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
            .Do(Op::Release, {2, 0})
            .Do(Op::Release, {0, 0});
        seeds.emplace_back("seed-lifetimes", s);
    }
    {  // Two devices on two windows; a buffer of one offered to the other.
        Seed s = Started();
        s.Do(Op::CreateWindow, {1, 5, 5})
            .Do(Op::CreateDevice, {0, 1, 0, 0, 1, 0, 4, 4, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0})
            .Do(Op::CreateVertexBuffer, {0, 0, 0, 15, 0, 0, 0, 0})
            .Do(Op::SetStreamSource, {1, 0, 0, 0, 0, 0, 0, 0, 0})
            .Do(Op::Present, {1, 1, 0, 0, 1, 1, 1, 1, 3, 3, 0})
            .Do(Op::DestroyWindow, {0})
            .Default(Op::Present, kPresent)
            .Do(Op::Present, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3});
        seeds.emplace_back("seed-two-devices", s);
    }
    {  // The program's sphere with unusual tessellations and the camera far away.
        Seed s = Started();
        s.Do(Op::BeginScene, {0})
            .Do(Op::Sphere, {0, 0, kFive, 3, 3, 0, 0})
            .Do(Op::Sphere, {0, 0, kFive, 2, 5, 1, 1})
            .Do(Op::EndScene, {0})
            .Default(Op::Present, kPresent)
            .Do(Op::Frame, {0, 0, 24, 0, 24, 0, 25, 0, 0})
            .Default(Op::Present, kPresent);
        seeds.emplace_back("seed-sphere-shapes", s);
    }
    {  // Transforms of special values, then draws through them.
        Seed s = Started();
        s.Do(Op::BeginScene, {0})
            .Do(Op::SetFvf, {0, 0})
            .Do(Op::SetTransform, {0, 0, 0, 2, 0, 18})  // world all NaN
            .Do(Op::Piece, {0, 0, 0, 0, 0, 0, kFive, 0, 0, 0})
            .Do(Op::SetTransform, {0, 0, 0, 0})        // world identity again
            .Do(Op::SetTransform, {0, 2, 0, 5, 2, 4})  // projection 0 x 65535
            .Do(Op::Piece, {0, 0, 0, 0, 0, 0, kFive, 0, 0, 0})
            .Do(Op::SetTransform, {0, 1, 0, 8, 3, 1, 2})  // view from a million away
            .Do(Op::Piece, {0, 0, 5, 1, 1, 0, kFive, 0, kOne, 1})
            .Do(Op::EndScene, {0})
            .Default(Op::Present, kPresent);
        seeds.emplace_back("seed-extreme-transforms", s);
    }

    {  // Back buffers one past the rendering core's largest target, each way,
        // and a window wider than it whose client size the back buffer takes:
        // all refused; then the program's device, drawn and presented.
        Seed s;
        s.Default(Op::CreateDirect3D, kCreateDirect3D)
            .Do(Op::CreateDevice, {0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
            .Do(Op::CreateDevice, {0, 1, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
            .Do(Op::CreateWindow, {1, 7, 0})
            .Do(Op::CreateDevice, {0, 2, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})
            .Default(Op::CreateDevice, kCreateDevice)
            .Do(Op::SetRenderState, {0, 4, 3})
            .Do(Op::Projection, {0, 0, 1})
            .Default(Op::Frame, kFrame)
            .Default(Op::Present, kPresent);
        seeds.emplace_back("seed-back-buffer-too-large", s);
    }

    for (const auto& [name, seed] : seeds) {
        const std::string path = std::string(argv[1]) + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.Bytes().data()),
                  static_cast<std::streamsize>(seed.Bytes().size()));
        if (!out) {
            std::fprintf(stderr, "device-fuzz-seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("wrote %zu seeds\n", seeds.size());
    return 0;
}
