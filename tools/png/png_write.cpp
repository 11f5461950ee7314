#include "tools/png/png_write.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace png {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};

struct WriteStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStruct() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

// libpng reports errors by longjmp; this keeps the message for the caller.
void OnError(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    if (text != nullptr) *text = message;
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Kept apart so that no local of the caller is live across setjmp.
bool WriteRows(png_structp png, png_infop info, std::FILE* file, png_bytepp rows, int width, int height) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool WriteXrgb(const std::string& path, const std::uint32_t* pixels, int width, int height, int pitch,
               std::string& error) {
    if (pixels == nullptr || width <= 0 || height <= 0 || pitch < width) {
        error = "nothing to write: the picture is empty";
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }

    // Rows converted before libpng is entered: WriteRows only hands them on.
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

    std::string message;
    WriteStruct ws;
    ws.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, OnError, OnWarning);
    if (ws.png != nullptr) ws.info = png_create_info_struct(ws.png);
    bool ok = false;
    if (ws.png != nullptr && ws.info != nullptr) {
        ok = WriteRows(ws.png, ws.info, file.get(), rows.data(), width, height);
    } else {
        message = "out of memory";
    }
    if (ok && std::fflush(file.get()) != 0) {
        ok = false;
        message = std::strerror(errno);
    }
    if (!ok) {
        file.reset();
        std::remove(path.c_str());
        error = message;
        return false;
    }
    return true;
}

}  // namespace png
