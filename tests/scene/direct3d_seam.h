// The test entry into Direct3D 9: test executables link this Direct3DCreate9
// in place of the software one (platform/d3d9/direct3d_create9.cpp). While a
// factory is installed, the program's calls go to it; otherwise they get the
// software device, as the program does.
#pragma once

#include <functional>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace recording {

// Installs `factory` for one scope; the SDK versions asked for are kept.
class Direct3DFactoryScope {
public:
    explicit Direct3DFactoryScope(std::function<IDirect3D9*(UINT)> factory);
    ~Direct3DFactoryScope();
    Direct3DFactoryScope(const Direct3DFactoryScope&) = delete;
    Direct3DFactoryScope& operator=(const Direct3DFactoryScope&) = delete;
    // The SDK versions asked for while installed.
    static std::vector<UINT>& Requests();
};

}  // namespace recording
