// The link seam behind Direct3DFactoryScope. The test executables link with
// --wrap for Direct3DCreate9 (its C++ symbol, see CMakeLists.txt), so every
// call of it outside the software device lands in the wrapper below, which
// hands it to the installed factory or else to the real function.
#include <utility>

#include "tests/scene/recording_device.h"

IDirect3D9* RealDirect3DCreate9(UINT SDKVersion) __asm__("__real__Z15Direct3DCreate9j");
IDirect3D9* WrappedDirect3DCreate9(UINT SDKVersion) __asm__("__wrap__Z15Direct3DCreate9j");

namespace recording {

namespace {
std::function<IDirect3D9*(UINT)>& InstalledFactory() {
    static std::function<IDirect3D9*(UINT)> factory;
    return factory;
}
}  // namespace

Direct3DFactoryScope::Direct3DFactoryScope(std::function<IDirect3D9*(UINT)> factory) {
    InstalledFactory() = std::move(factory);
    Requests().clear();
}

Direct3DFactoryScope::~Direct3DFactoryScope() {
    InstalledFactory() = nullptr;
}

std::vector<UINT>& Direct3DFactoryScope::Requests() {
    static std::vector<UINT> requests;
    return requests;
}

}  // namespace recording

IDirect3D9* WrappedDirect3DCreate9(UINT SDKVersion) {
    auto& factory = recording::InstalledFactory();
    if (factory) {
        recording::Direct3DFactoryScope::Requests().push_back(SDKVersion);
        return factory(SDKVersion);
    }
    return RealDirect3DCreate9(SDKVersion);
}
