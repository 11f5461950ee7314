// The device's life: start-up for the program's window, the projection, and
// release at the end.
#pragma once

#include "platform/win32/win_types.h"

void StartDevice(HWND window);
void StopDevice();
void SetProjection(int width, int height);
