// The program's entry point and its window procedure.
#pragma once

#include "platform/win32/win32.h"

int WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);
LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The first three steps of start-up: registers the class "WindowClass",
// creates the 800 x 600 window "Our Direct3D Program" at (0, 0) and shows it.
// Null when the window cannot be created. WinMain and the snapshot tool both
// open their window this way.
HWND OpenMainWindow(HINSTANCE instance, int showCommand);
