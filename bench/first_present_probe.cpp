// Preloaded into the program by scripts/measure-window.sh: notes the wall-clock
// time of the first picture handed to the desktop (the first call of
// SDL_UpdateWindowSurface) in the file named by FIRST_PRESENT_FILE, as
// nanoseconds since the epoch, then passes every call on unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

struct SDL_Window;

extern "C" int SDL_UpdateWindowSurface(SDL_Window* window) {
    using Update = int (*)(SDL_Window*);
    static Update next = reinterpret_cast<Update>(dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface"));
    static bool noted = false;
    if (!noted) {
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
    return next != nullptr ? next(window) : -1;
}
