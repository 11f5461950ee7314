// Outside text escaped for a terminal line: valid UTF-8 passes, control
// characters and bytes that are not UTF-8 become \xNN, a backslash becomes
// \\, and the result always reads back to the bytes it was made from.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "app/terminal_text.h"

namespace {

struct EscapeCase {
    const char* name;
    std::string_view in;
    std::string_view out;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class Escape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, GivesTheExpectedLine) {
    EXPECT_EQ(EscapeForTerminal(GetParam().in), GetParam().out);
}

using namespace std::string_view_literals;

const EscapeCase kEscapeCases[] = {
    {"Empty", "", ""},
    {"Ascii", "--out sphere.png", "--out sphere.png"},
    // Valid multi-byte UTF-8, at the edges of each length and of the
    // surrogate gap.
    {"TwoBytes", "sph\xC3\xA8re \xC2\xA0", "sph\xC3\xA8re \xC2\xA0"},
    {"ThreeBytes", "\xE0\xA0\x80 \xE2\x82\xAC \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD",
     "\xE0\xA0\x80 \xE2\x82\xAC \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD"},
    {"FourBytes", "\xF0\x90\x80\x80 \xF0\x9F\x8C\x90 \xF4\x8F\xBF\xBF",
     "\xF0\x90\x80\x80 \xF0\x9F\x8C\x90 \xF4\x8F\xBF\xBF"},
    // Overlong forms of '/', U+07FF and U+FFFF: every byte escaped.
    {"OverlongTwo", "\xC0\xAF", "\\xC0\\xAF"},
    {"OverlongThree", "\xE0\x9F\xBF", "\\xE0\\x9F\\xBF"},
    {"OverlongFour", "\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF"},
    // Continuation bytes with no lead.
    {"LoneContinuation", "a\x80|\xBF", "a\\x80|\\xBF"},
    // A truncated sequence: its bytes are escaped and the character after
    // it is kept whole, whether plain or itself multi-byte.
    {"TruncatedAtEnd", "\xE2\x82", "\\xE2\\x82"},
    {"TruncatedBeforeAscii", "\xF0\x9F\x8C|", "\\xF0\\x9F\\x8C|"},
    {"TruncatedBeforeMultiByte", "\xE2\xC3\xA9", "\\xE2\xC3\xA9"},
    // UTF-16 surrogates, high and low, and a pair, encoded in UTF-8.
    {"Surrogates", "\xED\xA0\x80|\xED\xBF\xBF|\xED\xA0\xBD\xED\xB8\x80",
     "\\xED\\xA0\\x80|\\xED\\xBF\\xBF|\\xED\\xA0\\xBD\\xED\\xB8\\x80"},
    // Past U+10FFFF, and bytes that never occur in UTF-8.
    {"PastTheLast", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    {"NeverUtf8", "\xF5\xFE\xFF", "\\xF5\\xFE\\xFF"},
    // Control characters: C0 with NUL, DEL, and the C1 ones (U+0085 NEL,
    // U+009B CSI), which some terminals act on.
    {"Controls", "a\0b\tc\nd\re\x1B[31m\x7F"sv, "a\\x00b\\x09c\\x0Ad\\x0De\\x1B[31m\\x7F"},
    {"C1Controls", "\xC2\x85|\xC2\x9B|\xC2\x80|\xC2\x9F", "\\xC2\\x85|\\xC2\\x9B|\\xC2\\x80|\\xC2\\x9F"},
    // A backslash is doubled: the text "\xFF" and the byte FF differ.
    {"Backslash", "\\", "\\\\"},
    {"EscapeLookAlike", "\\xFF", "\\\\xFF"},
    {"ByteAndLookAlike", "\xFF\\xFF", "\\xFF\\\\xFF"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Escape, ::testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a reader of the line does: \\ is a backslash, \xNN the byte NN, any
// other byte itself. False for a backslash followed by anything else.
bool ReadBack(std::string_view line, std::string& bytes) {
    bytes.clear();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            bytes += line[i];
            continue;
        }
        if (i + 1 < line.size() && line[i + 1] == '\\') {
            bytes += '\\';
            i += 1;
            continue;
        }
        if (i + 3 >= line.size() || line[i + 1] != 'x') return false;
        const std::string hex(line.substr(i + 2, 2));
        if (hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) return false;
        bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
        i += 3;
    }
    return true;
}

// The line is safe: escaping it again changes nothing but its backslashes
// (so it holds nothing the function would escape), and it reads back to the
// bytes it was made from (so it is unambiguous).
void ExpectSafeAndReversible(const std::string& in) {
    const std::string line = EscapeForTerminal(in);
    std::string doubled;
    for (char c : line) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
    std::string shown;
    for (unsigned char c : in) shown += std::to_string(c) + " ";
    ASSERT_EQ(EscapeForTerminal(line), doubled) << "bytes " << shown;
    std::string back;
    ASSERT_TRUE(ReadBack(line, back)) << "bytes " << shown;
    ASSERT_EQ(back, in) << "bytes " << shown;
}

TEST(EscapeForTerminal, EveryShortByteStringIsSafeAndReadsBack) {
    // Every string of one and two bytes, and every string of three and four
    // made of the bytes where UTF-8's rules change.
    const unsigned char edges[] = {0x00, 0x1F, 0x20, 0x5C, 0x7E, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                   0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    for (int a = 0; a < 256; ++a) {
        ExpectSafeAndReversible(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) ExpectSafeAndReversible({static_cast<char>(a), static_cast<char>(b)});
    }
    for (unsigned char a : edges)
        for (unsigned char b : edges)
            for (unsigned char c : edges) {
                const std::string three = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
                ExpectSafeAndReversible(three);
                for (unsigned char d : edges) ExpectSafeAndReversible(three + static_cast<char>(d));
            }
}

// UTF-8 of `code` in `length` bytes, overlong when `length` is more than it needs.
std::string Encode(std::uint32_t code, int length) {
    if (length == 1) return std::string(1, static_cast<char>(code));
    static const unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    std::string out(static_cast<std::size_t>(length), '\0');
    for (int i = length - 1; i > 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(0x80 | (code & 0x3F));
        code >>= 6;
    }
    out[0] = static_cast<char>(kLead[length] | code);
    return out;
}

std::string EscapedBytes(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) out += std::string("\\x") + kHex[c >> 4] + kHex[c & 0xF];
    return out;
}

TEST(EscapeForTerminal, EveryCodePointInEveryForm) {
    const int shortest[] = {0x80, 0x800, 0x10000, 0x110000};  // the first code point each length is too short for
    for (std::uint32_t code = 0; code < 0x200000; ++code) {
        const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
        const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
        for (int length = 1; length <= 4; ++length) {
            if (length < 4 && code >= static_cast<std::uint32_t>(shortest[length - 1])) continue;
            const std::string bytes = Encode(code, length);
            const bool fitsShorter = length > 1 && code < static_cast<std::uint32_t>(shortest[length - 2]);
            const bool valid = !fitsShorter && !surrogate && code <= 0x10FFFF;
            std::string expected = bytes;
            if (!valid || control) expected = EscapedBytes(bytes);
            if (valid && code == '\\') expected = "\\\\";
            ASSERT_EQ(EscapeForTerminal(bytes), expected) << "U+" << std::hex << code << " in " << length << " bytes";
        }
    }
}

}  // namespace
