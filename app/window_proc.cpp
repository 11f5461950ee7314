// MainWindowProc: ends the program when the window goes, follows size
// changes with a new projection, and turns key presses into camera moves and
// render-state changes.
#include "app/app.h"
#include "device/device.h"
#include "platform/d3d9/d3d9.h"
#include "scene/program_state.h"

namespace {

// Window creation and the first showing run before the device exists; a
// message that would use the device then changes nothing.
void SetDeviceState(D3DRENDERSTATETYPE state, DWORD value) {
    if (programState.pDevice != nullptr) {
        programState.pDevice->SetRenderState(state, value);
    }
}

}  // namespace

LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY: PostQuitMessage(0); return 0;

        case WM_SIZE:
            if (programState.pDevice != nullptr) {
                SetProjection(LOWORD(lParam), HIWORD(lParam));
            }
            return 0;

        case WM_KEYDOWN:
            // The key table. The offsets take effect in the next frame; the
            // render states at once (the sphere re-culls all but its upper cap).
            switch (wParam) {
                case VK_PRIOR: programState.camOffsetZ += 1.0f; break;
                case VK_NEXT: programState.camOffsetZ -= 1.0f; break;
                case VK_LEFT: programState.camOffsetX -= 1.0f; break;
                case VK_UP: programState.camOffsetY += 1.0f; break;
                case VK_RIGHT: programState.camOffsetX += 1.0f; break;
                case VK_DOWN: programState.camOffsetY -= 1.0f; break;
                case VK_F1: SetDeviceState(D3DRS_CULLMODE, D3DCULL_NONE); break;
                case VK_F2: SetDeviceState(D3DRS_CULLMODE, D3DCULL_CCW); break;
                case VK_F3: SetDeviceState(D3DRS_CULLMODE, D3DCULL_CW); break;
                case VK_F4: SetDeviceState(D3DRS_SHADEMODE, D3DSHADE_FLAT); break;
                case VK_F5: SetDeviceState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD); break;
                case VK_F6: SetDeviceState(D3DRS_ZENABLE, D3DZB_TRUE); break;
                case VK_F7: SetDeviceState(D3DRS_ZENABLE, D3DZB_FALSE); break;
                default: break;
            }
            // Every key-down, listed or not, goes on to the default procedure.
            return DefWindowProcW(window, message, wParam, lParam);

        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}
