#include "tools/png/png_write.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace png {
namespace {

struct WriteStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStruct() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

// Where libpng's bytes go, and the first system error met on the way.
struct Sink {
    std::FILE* file = nullptr;
    int error = 0;
    char message[128] = "";  // libpng's own, when it stops for a reason of its own
};

// libpng reports errors by longjmp; this keeps the message for the caller.
void OnError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
    if (sink != nullptr && sink->message[0] == '\0') std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// libpng's own writer says only "Write Error"; this keeps errno (EFBIG,
// ENOSPC, EIO...) so that the user learns why.
void OnWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fwrite(data, 1, length, sink->file) != length) {
        sink->error = errno != 0 ? errno : EIO;
        png_error(png, "write failed");
    }
}

void OnFlush(png_structp png) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fflush(sink->file) != 0) {
        sink->error = errno != 0 ? errno : EIO;
        png_error(png, "write failed");
    }
}

// Kept apart so that no local of the caller is live across setjmp.
bool WriteRows(png_structp png, png_infop info, Sink* sink, png_bytepp rows, int width, int height) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_write_fn(png, sink, OnWrite, OnFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

// Encodes the rows into an open file; false with the cause in `error`.
bool Encode(std::FILE* file, png_bytepp rows, int width, int height, std::string& error) {
    Sink sink;
    sink.file = file;
    WriteStruct ws;
    ws.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnError, OnWarning);
    if (ws.png != nullptr) ws.info = png_create_info_struct(ws.png);
    if (ws.png == nullptr || ws.info == nullptr) {
        error = "out of memory";
        return false;
    }
    bool ok = WriteRows(ws.png, ws.info, &sink, rows, width, height);
    if (ok) {
        errno = 0;
        if (std::fflush(file) != 0) {
            ok = false;
            sink.error = errno != 0 ? errno : EIO;
        }
    }
    if (!ok) error = sink.error != 0 ? std::strerror(sink.error) : sink.message;
    return ok;
}

// Closes `file`; a close that fails (a delayed write error) fails the write.
bool Close(std::FILE* file, std::string& error) {
    errno = 0;
    if (std::fclose(file) != 0) {
        error = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

// A device or a pipe: written in place, nothing to remove on failure.
bool WriteInPlace(const std::string& path, png_bytepp rows, int width, int height, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    std::string closeError;
    const bool encoded = Encode(file, rows, width, height, error);
    const bool closed = Close(file, closeError);
    if (encoded && !closed) error = closeError;
    return encoded && closed;
}

// The temporary goes beside the output so that the rename stays within one
// file system; mkstemp makes its name unique among runs writing there at once.
std::string TemporaryTemplate(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    name.resize(std::min<std::size_t>(name.size(), 200));  // room for the rest within NAME_MAX
    return folder + "/." + name + ".XXXXXX";
}

// The temporary file, removed unless it was renamed into place.
struct Temporary {
    std::string name;
    bool renamed = false;
    ~Temporary() {
        if (!name.empty() && !renamed) unlink(name.c_str());
    }
};

bool Replace(const std::string& path, png_bytepp rows, int width, int height, std::string& error) {
    std::string name = TemporaryTemplate(path);
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    Temporary temporary{std::move(name)};
    // mkstemp makes the file 0600; a new output gets what open() would give.
    const mode_t mask = umask(0);
    umask(mask);
    std::FILE* file = fchmod(fd, 0666 & ~mask) == 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        error = std::strerror(errno);
        close(fd);
        return false;
    }
    std::string closeError;
    const bool encoded = Encode(file, rows, width, height, error);
    const bool closed = Close(file, closeError);
    if (!encoded) return false;
    if (!closed) {
        error = closeError;
        return false;
    }
    if (std::rename(temporary.name.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    temporary.renamed = true;
    return true;
}

}  // namespace

bool WriteXrgb(const std::string& path, const std::uint32_t* pixels, int width, int height, int pitch,
               std::string& error) {
    if (pixels == nullptr || width <= 0 || height <= 0 || pitch < width) {
        error = "nothing to write: the picture is empty";
        return false;
    }
    // What is at the path now decides how it is written (stat follows a
    // link: a link to a folder or a device counts as one).
    struct stat existing {};
    const bool exists = stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        error = std::strerror(EISDIR);
        return false;
    }
    const bool inPlace = exists && !S_ISREG(existing.st_mode);

    // Rows converted before any file is made: writing only hands them on.
    // The sides and pitch are known positive from here on.
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    const auto rowPitch = static_cast<std::size_t>(pitch);
    std::vector<png_byte> rgb(w * h * 3);
    std::vector<png_bytep> rows(h);
    for (std::size_t y = 0; y < h; ++y) {
        png_bytep out = rgb.data() + y * w * 3;
        rows[y] = out;
        const std::uint32_t* in = pixels + y * rowPitch;
        for (std::size_t x = 0; x < w; ++x) {
            out[3 * x + 0] = static_cast<png_byte>(in[x] >> 16);
            out[3 * x + 1] = static_cast<png_byte>(in[x] >> 8);
            out[3 * x + 2] = static_cast<png_byte>(in[x]);
        }
    }
    return inPlace ? WriteInPlace(path, rows.data(), width, height, error)
                   : Replace(path, rows.data(), width, height, error);
}

}  // namespace png
