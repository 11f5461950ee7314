// Preloaded with first_present_probe.cpp (the same module) by
// scripts/measure-window.sh: on Wayland, notes the wall-clock time of the
// first picture handed to the compositor (the first commit of the first
// surface the program made, once a buffer was attached to it) in the file
// named by FIRST_PRESENT_FILE, as nanoseconds since the epoch, then passes
// every request on unchanged. libwayland sends every request through
// wl_proxy_marshal_array_flags, which is what is caught here.
#include <dlfcn.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// libwayland-client's own types, as its public header declares them; no
// Wayland header is included here.
struct wl_proxy;
struct wl_interface;
union wl_argument {
    std::int32_t i;
    std::uint32_t u;
    std::int32_t f;
    const char* s;
    void* o;
    std::uint32_t n;
    void* a;
    std::int32_t h;
};

namespace {

// Request numbers in wayland.xml's order.
constexpr std::uint32_t kCreateSurface = 0;  // wl_compositor
constexpr std::uint32_t kAttach = 1;         // wl_surface
constexpr std::uint32_t kCommit = 6;         // wl_surface

wl_proxy* firstSurface = nullptr;
bool attached = false;
bool noted = false;

const char* ClassOf(wl_proxy* proxy) {
    using GetClass = const char* (*)(wl_proxy*);
    static GetClass getClass = reinterpret_cast<GetClass>(dlsym(RTLD_DEFAULT, "wl_proxy_get_class"));
    return getClass != nullptr && proxy != nullptr ? getClass(proxy) : "";
}

void Note() {
    noted = true;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (const char* path = std::getenv("FIRST_PRESENT_FILE")) {
        if (std::FILE* f = std::fopen(path, "w")) {
            std::fprintf(f, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fclose(f);
        }
    }
}

}  // namespace

extern "C" wl_proxy* wl_proxy_marshal_array_flags(wl_proxy* proxy, std::uint32_t opcode, const wl_interface* interface,
                                                  std::uint32_t version, std::uint32_t flags, wl_argument* args) {
    using Marshal =
        wl_proxy* (*)(wl_proxy*, std::uint32_t, const wl_interface*, std::uint32_t, std::uint32_t, wl_argument*);
    static Marshal next = reinterpret_cast<Marshal>(dlsym(RTLD_NEXT, "wl_proxy_marshal_array_flags"));
    if (next == nullptr) return nullptr;
    if (!noted && proxy == firstSurface && firstSurface != nullptr) {
        if (opcode == kAttach && args != nullptr && args[0].o != nullptr) attached = true;
        if (opcode == kCommit && attached) Note();
    }
    wl_proxy* made = next(proxy, opcode, interface, version, flags, args);
    if (firstSurface == nullptr && opcode == kCreateSurface && std::strcmp(ClassOf(proxy), "wl_compositor") == 0)
        firstSurface = made;
    return made;
}
