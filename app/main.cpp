// The program on Linux: the command line, real desktop windows, then the
// Windows entry point.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "app/app.h"
#include "app/startup_failure.h"
#include "app/terminal_text.h"
#include "platform/win32/desktop_windows.h"

namespace {

const char kProgram[] = "checkered-sphere";
// data/CMakeLists.txt reads the version from this line for the man pages.
const char kVersion[] = "1.0.0";

const char kUsage[] =
    "Usage: checkered-sphere [--help | --version]\n"
    "Shows a red-and-white checkered sphere spinning in a window, steered from the keyboard.\n"
    "\n"
    "Keys:\n"
    "  Page Up / Page Down   camera nearer / farther\n"
    "  Left / Right          camera to the left / right\n"
    "  Up / Down             camera up / down\n"
    "  F1 / F2 / F3          cull nothing / counter-clockwise / clockwise\n"
    "  F4 / F5               flat / Gouraud shading\n"
    "  F6 / F7               depth test on / off\n"
    "  Alt+F4                close the window (as does the window's close button)\n"
    "The numpad's arrows, 9 and 3 work as the arrows, Page Up and Page Down with NumLock off.\n"
    "\n"
    "Options:\n"
    "  --help      print this help and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "Exit status: 0 when the window is closed, 1 when it cannot start (no display,\n"
    "no window, no device, no memory), 2 for a bad command line.\n";

// Made before the display is opened: when the display goes away memory may
// be short too, so the handlers only write what is ready.
std::string displayLostLine;
std::string windowLostLine;

[[noreturn]] void EndWith(const std::string& line) {
    const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    (void)written;
    std::_Exit(1);
}

// Called by the window system when the display, or the window, goes away
// from under the program; there is no way on.
[[noreturn]] void OnDisplayLost() {
    EndWith(displayLostLine);
}
[[noreturn]] void OnWindowLost() {
    EndWith(windowLostLine);
}

enum class Command { Run, Help, Version, Bad };

// --help and --version stand alone; anything else is a mistake.
Command ParseCommandLine(int argc, char** argv, std::string& bad) {
    if (argc <= 1) return Command::Run;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return Command::Help;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return Command::Version;
    for (int i = 1; i < argc; ++i) {
        const bool known = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
                           std::strcmp(argv[i], "--version") == 0;
        if (!known) {
            bad = argv[i];
            return Command::Bad;
        }
    }
    bad = argv[2];  // a known option, but not alone
    return Command::Bad;
}

// A failed write (a closed pipe, a full disk) is a failed command.
int Print(std::FILE* to, const std::string& text, int status) {
    const bool ok = std::fputs(text.c_str(), to) >= 0 && std::fflush(to) == 0;
    return ok ? status : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Memory running out anywhere, at start-up or while drawing, ends the
    // program with its one line rather than with the C++ runtime's abort.
    try {
        std::string bad;
        switch (ParseCommandLine(argc, argv, bad)) {
            case Command::Help: return Print(stdout, kUsage, 0);
            case Command::Version: return Print(stdout, std::string(kProgram) + " " + kVersion + "\n", 0);
            case Command::Bad:
                // The argument is shown escaped: it goes to a terminal.
                Print(stderr,
                      std::string(kProgram) + ": unknown argument '" + EscapeForTerminal(bad) + "'\n" + "Try '" +
                          kProgram + " --help' for more information.\n",
                      2);
                return 2;
            case Command::Run: break;
        }

        displayLostLine = StartupFailureLine(kProgram, StartupFailure::DisplayLost) + "\n";
        windowLostLine = StartupFailureLine(kProgram, StartupFailure::WindowLost) + "\n";
        std::string whyNot;
        if (!win32::UseDesktopWindows(whyNot, {OnDisplayLost, OnWindowLost})) {
            return ReportStartupFailure(kProgram, StartupFailure::NoDisplay, whyNot);
        }
        // The command line has been read; the window is shown as a normal window.
        char commandLine[] = "";
        return WinMain(nullptr, nullptr, commandLine, SW_SHOWNORMAL);
    } catch (const std::bad_alloc&) {
        return ReportStartupFailure(kProgram, StartupFailure::NoMemory);
    }
}
