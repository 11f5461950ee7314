/*
 * Builds the one line a failed start shows by looking the failure up in a fixed table and joining
 * the program name, what is missing, an optional reason and the advice. ReportStartupFailure
 * prints that line at once, while main also builds two of them early for its window-system
 * handlers. Only the reason is escaped; the program name goes in as given.
 */
#include "app/startup_failure.h"

#include <cstdio>

#include "app/terminal_text.h"

namespace {

struct FailureText {
    StartupFailure failure;
    const char* missing;
    const char* whatToDo;
};

// Rows are found by their failure value, so their order is free.
const FailureText FAILURE_TEXTS[] = {
    {StartupFailure::NoDisplay, "no display: cannot open a window", "set DISPLAY or run under xvfb-run"},
    {StartupFailure::NoWindow, "cannot create the window \"Our Direct3D Program\"",
     "check that the display accepts new windows"},
    {StartupFailure::NoDirect3D, "cannot start Direct3D 9 (no Direct3D object)",
     "the software renderer is missing from this build; rebuild checkered-sphere"},
    {StartupFailure::NoDevice, "cannot create the drawing device (800 x 600 with a 16-bit depth buffer)",
     "free some memory and start the program again"},
    {StartupFailure::NoMemory, "out of memory", "free some memory and start the program again"},
    {StartupFailure::DisplayLost, "lost the connection to the display",
     "start the program again once the display is back"},
    {StartupFailure::WindowLost, "its window was destroyed by another program",
     "close the window with its close button or Alt+F4 to end the program"},
};

// The window system's reason, on one line: line breaks read as spaces, and
// whatever else could upset a terminal (it can hold $DISPLAY as it was set)
// is escaped.
std::string OneLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    // Escaping comes last: done first, it would turn a line feed into \x0A and leave no break to
    // replace.
    return EscapeForTerminal(line);
}

}  // namespace

std::string StartupFailureLine(const std::string& program, StartupFailure failure, const std::string& detail) {
    for (const FailureText& text : FAILURE_TEXTS) {
        if (text.failure == failure) {
            std::string line = program + ": " + text.missing;
            // An empty detail leaves out the parentheses too, as in "checkered-sphere: out of
            // memory; free some memory...".
            if (!detail.empty()) {
                line += " (" + OneLine(detail) + ")";
            }
            return line + "; " + text.whatToDo;
        }
    }
    // Reached when no row matches; any detail is dropped.
    return program + ": cannot start";
}

int ReportStartupFailure(const std::string& program, StartupFailure failure, const std::string& detail) {
    std::fprintf(stderr, "%s\n", StartupFailureLine(program, failure, detail).c_str());
    return 1;
}
