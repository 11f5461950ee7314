// The ways start-up can fail, each with the one line that tells the user what
// is missing and what to do. The program prints that line and exits with 1.
#pragma once

#include <string>

enum class StartupFailure {
    NoDisplay,    // no window system could be opened
    NoWindow,     // the window could not be created
    NoDirect3D,   // the Direct3D object could not be created
    NoDevice,     // the device could not be created for the window
    NoMemory,     // memory ran out (at start-up or later)
    DisplayLost,  // the connection to the display broke
    WindowLost,   // the window was destroyed by another program
};

// "program: what is missing: ...; what to do". `detail`, when given, is the
// window system's own reason: its line breaks become spaces and the rest is
// escaped as EscapeForTerminal does (app/terminal_text.h).
std::string StartupFailureLine(const std::string& program, StartupFailure failure, const std::string& detail = {});

// Prints the line to standard error; returns the exit status, 1.
int ReportStartupFailure(const std::string& program, StartupFailure failure, const std::string& detail = {});
