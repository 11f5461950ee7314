// device-fuzz-replay: runs saved inputs through the fuzz target without
// libFuzzer, so the regression corpus is part of every test run (and of the
// sanitizer build's). Arguments are files or folders of files.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/device_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool ReadFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: device-fuzz-replay FILE_OR_FOLDER...\n");
        return 2;
    }
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(path, error))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else if (std::filesystem::is_regular_file(path, error)) {
            inputs.push_back(path);
        } else {
            std::fprintf(stderr, "device-fuzz-replay: no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }
    // A folder that lost its inputs must not pass as a clean replay.
    if (inputs.empty()) {
        std::fprintf(stderr, "device-fuzz-replay: no inputs found\n");
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    std::vector<std::uint8_t> bytes;
    std::size_t refused = 0;
    for (const auto& path : inputs) {
        if (!ReadFile(path, bytes)) {
            std::fprintf(stderr, "device-fuzz-replay: cannot read %s\n", path.c_str());
            return 1;
        }
        // An input this build cannot read would pass without testing anything.
        if (!fuzz::Readable(bytes.data(), bytes.size())) {
            if (bytes.empty()) {
                std::fprintf(stderr, "device-fuzz-replay: %s refused: empty, no format version byte\n", path.c_str());
            } else {
                std::fprintf(stderr, "device-fuzz-replay: %s refused: format version %u, this build reads version %u\n",
                             path.c_str(), static_cast<unsigned>(bytes[0]),
                             static_cast<unsigned>(fuzz::kFormatVersion));
            }
            ++refused;
            continue;
        }
        std::fprintf(stderr, "%s (%zu bytes)\n", path.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    if (refused > 0) {
        std::printf("replayed %zu inputs, refused %zu\n", inputs.size() - refused, refused);
        return 1;
    }
    std::printf("replayed %zu inputs, no finding\n", inputs.size());
    return 0;
}
