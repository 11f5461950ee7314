/*
 * Turns a test's pixels into a PNG through png::WriteXrgb, reading the environment afresh on each
 * call.
 */
#include "tests/support/test_png.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tools/png/png_write.h"

namespace test_png {

void Save(const std::string& name, const std::uint32_t* pixels, int width, int height, int pitch) {
    const char* dir = std::getenv("SPHERE_TEST_PNG_DIR");
    // An empty variable counts as unset; otherwise the path would start at the root, as
    // "/name.png".
    if (dir == nullptr || *dir == '\0' || pixels == nullptr || width <= 0 || height <= 0) return;
    std::string error;
    const std::string path = std::string(dir) + "/" + name + ".png";
    EXPECT_TRUE(png::WriteXrgb(path, pixels, width, height, pitch, error)) << path << ": " << error;
}

}  // namespace test_png
