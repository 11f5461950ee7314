/*
 * Turns the snapshot tool's argument list into a checked Options value, or into one line saying
 * why it was refused. ParseOptions walks the arguments once, taking each option with its value,
 * and hands number and list values to small helpers that accept a text whole or not at all. The
 * first problem ends the parse, so a caller should use the options only after a true result. Text
 * quoted from the command line goes through EscapeForTerminal before it enters a message. The help
 * text is built from the same limits that the parser enforces.
 */
#include "tools/snapshot_options.h"

#include <charconv>

#include "app/terminal_text.h"
#include "platform/win32/win32.h"

namespace snapshot {

namespace {

struct KeyName {
    const char* name;
    WPARAM key;
};

// Names are matched exactly, case included, so "pageup" is unknown. The help text lists these
// names by hand and has to change along with this table.
const KeyName KEY_NAMES[] = {
    {"PageUp", VK_PRIOR}, {"PageDown", VK_NEXT}, {"Left", VK_LEFT}, {"Up", VK_UP}, {"Right", VK_RIGHT},
    {"Down", VK_DOWN},    {"F1", VK_F1},         {"F2", VK_F2},     {"F3", VK_F3}, {"F4", VK_F4},
    {"F5", VK_F5},        {"F6", VK_F6},         {"F7", VK_F7},
};

// A whole decimal number of digits only (no sign, no spaces) within [low, high].
bool ParseNumber(const std::string& text, int low, int high, int& value) {
    // The digit check comes first because from_chars alone would accept a leading minus and stop
    // quietly at trailing text such as "12x". A number too big for int comes back as an error in
    // `ec`. One that fits but lies outside the range has already been stored in `value` when false
    // is returned, so callers must not use it then.
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= low && value <= high;
}

// Keeps empty parts, so stray separators reach the caller and can be refused: "8," gives "8" and
// "", and an empty text gives one empty part.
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

// Appends the presses in order: "Left*3,Up" gives VK_LEFT three times, then VK_UP. An item without
// a star counts once. On failure `keys` keeps what earlier items added.
bool ParseKeys(const std::string& text, std::vector<WPARAM>& keys, std::string& error) {
    for (const std::string& item : Split(text, ',')) {
        std::string name = item;
        int repeat = 1;
        const std::size_t star = item.find('*');
        if (star != std::string::npos) {
            name = item.substr(0, star);
            // Everything after the first star must be the count, so "F1*" (empty) and "F1*2*3" (a
            // star among the digits) are both refused.
            if (!ParseNumber(item.substr(star + 1), 1, kMaxKeyRepeat, repeat)) {
                error = "bad repeat count in --keys item '" + EscapeForTerminal(item) + "' (1 to " +
                        std::to_string(kMaxKeyRepeat) + ")";
                return false;
            }
        }
        const KeyName* found = nullptr;
        for (const KeyName& known : KEY_NAMES) {
            if (name == known.name) found = &known;
        }
        if (found == nullptr) {
            error = "unknown key '" + EscapeForTerminal(name) + "' in --keys";
            return false;
        }
        // Tested before the insert, so the list never grows past the limit: ten items of 1000
        // presses fill it exactly, and one more press is refused.
        if (keys.size() + static_cast<std::size_t>(repeat) > kMaxKeys) {
            error = "too many keys (at most " + std::to_string(kMaxKeys) + ")";
            return false;
        }
        keys.insert(keys.end(), static_cast<std::size_t>(repeat), found->key);
    }
    return true;
}

}  // namespace

// The limits come from the header's constants and follow any change there; the default of 1 frame
// and the picture size are plain text and do not.
std::string Usage() {
    const std::string frames = std::to_string(kMaxFrames);
    const std::string side = std::to_string(kMaxSide);
    const std::string repeat = std::to_string(kMaxKeyRepeat);
    const std::string keys = std::to_string(kMaxKeys);
    return "Usage: sphere-snapshot --out FILE.png [--frames N] [--size W,H] [--keys K,K,...]\n"
           "Draws the checkered sphere without a window system and writes the last frame\n"
           "as an 800 x 600 PNG.\n"
           "\n"
           "Options:\n"
           "  --out FILE.png   where to write the picture (required)\n"
           "  --frames N       how many frames to draw, 1 to " +
           frames +
           " (default 1); the\n"
           "                   sphere turns one degree per frame\n"
           "  --size W,H       right before the last frame, resize the window to W x H,\n"
           "                   each from 0 to " +
           side +
           "\n"
           "  --keys K,K,...   right before the last frame, press these keys in order:\n"
           "                   PageUp PageDown Left Up Right Down F1 F2 F3 F4 F5 F6 F7;\n"
           "                   K*R presses K R times, R from 1 to " +
           repeat + "; at most " + keys +
           "\n"
           "                   presses in all\n"
           "  -h, --help       print this help and exit\n"
           "\n"
           "FILE.png is replaced whole: the picture is written to a new file beside it,\n"
           "renamed over FILE.png once complete (so its folder must be writable). On any\n"
           "failure nothing is left behind and an existing FILE.png stays as it was. A\n"
           "symbolic link at FILE.png is replaced by the picture, not followed; a device\n"
           "or a pipe (such as /dev/stdout) is written straight through.\n"
           "\n"
           "Exit status: 0 when the file was written, 1 when it could not be, 2 for a bad\n"
           "command line.\n";
}

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    // Clears anything left from an earlier call, which would otherwise look like a repeated option
    // below.
    options = Options{};
    bool haveFrames = false;
    bool haveKeys = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Help wins at once: later arguments are not looked at and --out is not required. An error
        // in an earlier argument is still reported first.
        if (option == "--help" || option == "-h") {
            options.help = true;
            return true;
        }
        if (option != "--out" && option != "--frames" && option != "--size" && option != "--keys") {
            error = "unknown option '" + EscapeForTerminal(option) + "'";
            return false;
        }
        // `option` is one of the four known names by now, so it can be quoted without escaping.
        if (i + 1 >= args.size()) {
            error = option + " needs a value";
            return false;
        }
        // The next argument is the value whatever it looks like, so "--out --help" names a file
        // called "--help".
        const std::string& value = args[++i];
        // A non-empty `out` or a set `size` shows that option was already given. Frames needs its
        // own flag, because its default of 1 looks the same as a given 1.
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
                error = "--frames takes a whole number from 1 to " + std::to_string(kMaxFrames) + ", not '" +
                        EscapeForTerminal(value) + "'";
                return false;
            }
            haveFrames = true;
        } else if (option == "--size") {
            const std::vector<std::string> parts = Split(value, ',');
            Size size;
            // Exactly two parts are needed: "640,480" passes, "640" and "1,2,3" do not. The upper
            // bound matters later, when each side is cast to a 16-bit WORD and 65536 would turn
            // into 0.
            if (parts.size() != 2 || !ParseNumber(parts[0], 0, kMaxSide, size.width) ||
                !ParseNumber(parts[1], 0, kMaxSide, size.height)) {
                error = "--size takes W,H with each from 0 to " + std::to_string(kMaxSide) + ", not '" +
                        EscapeForTerminal(value) + "'";
                return false;
            }
            // Stored only once both sides have parsed, so `options.size` never holds half a size.
            options.size = size;
        } else {
            if (!ParseKeys(value, options.keys, error)) return false;
            haveKeys = true;
        }
    }
    // Can only be checked after the loop, as the options may come in any order.
    if (options.out.empty()) {
        error = "--out FILE.png is required";
        return false;
    }
    return true;
}

}  // namespace snapshot
