// The program's entry point and its window procedure.
#pragma once

#include "app/startup_failure.h"
#include "platform/win32/win32.h"

int WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);
LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Start-up before the main loop: registers the class "WindowClass", creates
// the 800 x 600 window "Our Direct3D Program" at (0, 0) and shows it, starts
// the device and sets the first projection. True with the window in `window`;
// false with what is missing in `failure`, and nothing left open.
// WinMain and the snapshot tool both start this way.
bool StartProgram(HINSTANCE instance, int showCommand, HWND* window, StartupFailure* failure);

// The main loop after start-up: empties the message queue, then draws a
// frame, until the quit message is taken; returns its wParam. The device is
// left for StopDevice.
WPARAM RunMainLoop();
