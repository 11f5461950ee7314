// The tests' pictures as PNG files, for a person to look at: written only
// when SPHERE_TEST_PNG_DIR names a folder.
#pragma once

#include <cstdint>
#include <string>

namespace test_png {

// Writes `width` × `height` X8R8G8B8 pixels, rows `pitch` pixels apart, as
// <SPHERE_TEST_PNG_DIR>/<name>.png when that variable is set (a failed
// write fails the test); does nothing otherwise or for an empty picture.
void Save(const std::string& name, const std::uint32_t* pixels, int width, int height, int pitch);

}  // namespace test_png
