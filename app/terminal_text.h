// Text from outside the program (arguments, file names, the window system's
// reasons) made safe to print on one terminal line.
#pragma once

#include <string>
#include <string_view>

// Valid UTF-8 passes through unchanged, except that every byte of a control
// character (U+0000 to U+001F, U+007F, U+0080 to U+009F) and every byte that
// is not part of valid UTF-8 becomes \xNN (two upper-case hex digits), and a
// backslash becomes \\. So the result is printable, holds no line break or
// terminal escape sequence, and reads back to the exact bytes it was made
// from: \\ is a backslash, \xNN the byte NN, any other character itself.
// Valid UTF-8 here is strict: no overlong forms, no surrogates (U+D800 to
// U+DFFF), nothing past U+10FFFF. A byte that cannot start or continue a
// valid sequence is escaped alone and reading resumes at the next byte, so a
// truncated sequence never swallows the character that follows it.
std::string EscapeForTerminal(std::string_view outside);
