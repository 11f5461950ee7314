/*
 * Sends Direct3DCreate9 to the installed factory, or to the software device when there is none.
 * The factory and the request list are shared statics, so scopes must not nest: an inner one
 * replaces the outer factory and leaves none behind when it ends.
 */
#include "tests/scene/direct3d_seam.h"

#include <utility>

#include "platform/d3d9/software_direct3d.h"

namespace recording {

namespace {
std::function<IDirect3D9*(UINT)>& InstalledFactory() {
    static std::function<IDirect3D9*(UINT)> factory;
    return factory;
}
}  // namespace

Direct3DFactoryScope::Direct3DFactoryScope(std::function<IDirect3D9*(UINT)> factory) {
    InstalledFactory() = std::move(factory);
    // Cleared on entry, so the requests can still be read after a scope has ended.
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

IDirect3D9* Direct3DCreate9(UINT SDKVersion) {
    auto& factory = recording::InstalledFactory();
    if (factory) {
        recording::Direct3DFactoryScope::Requests().push_back(SDKVersion);
        return factory(SDKVersion);
    }
    return d3d9::CreateSoftwareDirect3D(SDKVersion);
}
