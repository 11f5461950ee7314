// Preloaded into the program by scripts/measure-window.sh: notes the wall-clock
// time of the first picture handed to the desktop (the first call of
// XShmPutImage or XPutImage, which X11 windows show their memory with, or of
// SDL_UpdateWindowSurface, which other SDL drivers do) in the file named by
// FIRST_PRESENT_FILE, as nanoseconds since the epoch, then passes every call
// on unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

void NoteFirst() {
    static bool noted = false;
    if (noted) return;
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

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The Xlib and SDL types stay opaque: only pointers and integers pass through.
struct SDL_Window;
struct _XDisplay;
struct _XGC;
struct _XImage;

extern "C" int SDL_UpdateWindowSurface(SDL_Window* window) {
    using Update = int (*)(SDL_Window*);
    static Update next = Next<Update>("SDL_UpdateWindowSurface");
    NoteFirst();
    return next != nullptr ? next(window) : -1;
}

extern "C" int XShmPutImage(_XDisplay* d, unsigned long drawable, _XGC* gc, _XImage* image, int sx, int sy, int dx,
                            int dy, unsigned w, unsigned h, int sendEvent) {
    using Put = int (*)(_XDisplay*, unsigned long, _XGC*, _XImage*, int, int, int, int, unsigned, unsigned, int);
    static Put next = Next<Put>("XShmPutImage");
    NoteFirst();
    return next != nullptr ? next(d, drawable, gc, image, sx, sy, dx, dy, w, h, sendEvent) : 0;
}

extern "C" int XPutImage(_XDisplay* d, unsigned long drawable, _XGC* gc, _XImage* image, int sx, int sy, int dx, int dy,
                         unsigned w, unsigned h) {
    using Put = int (*)(_XDisplay*, unsigned long, _XGC*, _XImage*, int, int, int, int, unsigned, unsigned);
    static Put next = Next<Put>("XPutImage");
    NoteFirst();
    return next != nullptr ? next(d, drawable, gc, image, sx, sy, dx, dy, w, h) : 0;
}
