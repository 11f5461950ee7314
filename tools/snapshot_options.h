// The snapshot tool's command line:
//   sphere-snapshot --out FILE.png [--frames N] [--size W,H] [--keys K,K,...]
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/win_types.h"

namespace snapshot {

// Upper bounds that keep a run short and its memory small.
inline constexpr int kMaxFrames = 3600;         // ten full turns
inline constexpr int kMaxKeyRepeat = 1000;      // per Name*K item
inline constexpr std::size_t kMaxKeys = 10000;  // presses in all
inline constexpr int kMaxSide = 0xFFFF;         // as WM_SIZE carries it

struct Size {
    int width = 0;  // 0 ... kMaxSide
    int height = 0;
};

struct Options {
    std::string out;
    int frames = 1;
    std::optional<Size> size;
    std::vector<WPARAM> keys;  // virtual-key codes, in order
    bool help = false;
};

// False, with a one-line reason in `error`, for anything it does not accept;
// an argument quoted there is escaped as EscapeForTerminal does.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// The usage text, several lines, with every limit above.
std::string Usage();

}  // namespace snapshot
