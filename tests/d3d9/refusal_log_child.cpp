// Refuses one CreateDevice and one EndScene, then exits 0: the child that
// refusal_log_test.cpp runs under different SPHERE_D3D9_REFUSALS values,
// since the device reads the variable once per process.

#include "platform/d3d9/d3d9.h"
#include "platform/win32/win32.h"

int main() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"RefusalLogChild";
    if (RegisterClassExW(&wc) == 0) return 2;
    HWND window = CreateWindowExW(0, L"RefusalLogChild", L"refusal log", WS_OVERLAPPEDWINDOW, 0, 0, 16, 16, nullptr,
                                  nullptr, nullptr, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (window == nullptr || d3d == nullptr) return 2;

    D3DPRESENT_PARAMETERS pp{};
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    const DWORD flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    if (d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, flags, &pp, nullptr) != D3DERR_INVALIDCALL) {
        return 3;
    }
    IDirect3DDevice9* device = nullptr;
    if (d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, flags, &pp, &device) != D3D_OK) return 3;
    const HRESULT endScene = device->EndScene();
    device->Release();
    d3d->Release();
    DestroyWindow(window);
    return endScene == D3DERR_INVALIDCALL ? 0 : 3;
}
