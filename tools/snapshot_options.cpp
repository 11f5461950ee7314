#include "tools/snapshot_options.h"

#include <charconv>

#include "platform/win32/win32.h"

namespace snapshot {

namespace {

struct KeyName {
    const char* name;
    WPARAM key;
};

const KeyName KEY_NAMES[] = {
    {"PageUp", VK_PRIOR}, {"PageDown", VK_NEXT}, {"Left", VK_LEFT}, {"Up", VK_UP}, {"Right", VK_RIGHT},
    {"Down", VK_DOWN},    {"F1", VK_F1},         {"F2", VK_F2},     {"F3", VK_F3}, {"F4", VK_F4},
    {"F5", VK_F5},        {"F6", VK_F6},         {"F7", VK_F7},
};

// A whole decimal number of digits only (no sign, no spaces) within [low, high].
bool ParseNumber(const std::string& text, int low, int high, int& value) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= low && value <= high;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

bool ParseKeys(const std::string& text, std::vector<WPARAM>& keys, std::string& error) {
    for (const std::string& item : Split(text, ',')) {
        std::string name = item;
        int repeat = 1;
        const std::size_t star = item.find('*');
        if (star != std::string::npos) {
            name = item.substr(0, star);
            if (!ParseNumber(item.substr(star + 1), 1, kMaxKeyRepeat, repeat)) {
                error = "bad repeat count in --keys item '" + item + "' (1 to " + std::to_string(kMaxKeyRepeat) + ")";
                return false;
            }
        }
        const KeyName* found = nullptr;
        for (const KeyName& known : KEY_NAMES) {
            if (name == known.name) found = &known;
        }
        if (found == nullptr) {
            error = "unknown key '" + name + "' in --keys";
            return false;
        }
        if (keys.size() + static_cast<std::size_t>(repeat) > kMaxKeys) {
            error = "too many keys (at most " + std::to_string(kMaxKeys) + ")";
            return false;
        }
        keys.insert(keys.end(), static_cast<std::size_t>(repeat), found->key);
    }
    return true;
}

}  // namespace

std::string Usage() {
    return "usage: sphere-snapshot --out FILE.png [--frames N] [--size W,H] [--keys K,K,...]\n"
           "  Draws N frames (default 1, at most " +
           std::to_string(kMaxFrames) +
           ") of the checkered sphere without a window system and\n"
           "  writes the last one as an 800 x 600 PNG. Right before that frame --size delivers\n"
           "  a resize to W x H (0 to 65535 each) and --keys delivers key presses in order:\n"
           "  PageUp PageDown Left Up Right Down F1 F2 F3 F4 F5 F6 F7; Name*K presses a key K times.\n";
}

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    options = Options{};
    bool haveFrames = false;
    bool haveKeys = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
            return true;
        }
        if (option != "--out" && option != "--frames" && option != "--size" && option != "--keys") {
            error = "unknown option '" + option + "'";
            return false;
        }
        if (i + 1 >= args.size()) {
            error = option + " needs a value";
            return false;
        }
        const std::string& value = args[++i];
        const bool repeated = (option == "--out" && !options.out.empty()) || (option == "--frames" && haveFrames) ||
                              (option == "--size" && options.size.has_value()) || (option == "--keys" && haveKeys);
        if (repeated) {
            error = option + " given twice";
            return false;
        }
        if (option == "--out") {
            if (value.empty()) {
                error = "--out needs a file name";
                return false;
            }
            options.out = value;
        } else if (option == "--frames") {
            if (!ParseNumber(value, 1, kMaxFrames, options.frames)) {
                error =
                    "--frames takes a whole number from 1 to " + std::to_string(kMaxFrames) + ", not '" + value + "'";
                return false;
            }
            haveFrames = true;
        } else if (option == "--size") {
            const std::vector<std::string> parts = Split(value, ',');
            Size size;
            if (parts.size() != 2 || !ParseNumber(parts[0], 0, 0xFFFF, size.width) ||
                !ParseNumber(parts[1], 0, 0xFFFF, size.height)) {
                error = "--size takes W,H with each from 0 to 65535, not '" + value + "'";
                return false;
            }
            options.size = size;
        } else {
            if (!ParseKeys(value, options.keys, error)) return false;
            haveKeys = true;
        }
    }
    if (options.out.empty()) {
        error = "--out FILE.png is required";
        return false;
    }
    return true;
}

}  // namespace snapshot
