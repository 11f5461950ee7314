// Writing a picture as an 8-bit RGB PNG file.
#pragma once

#include <cstdint>
#include <string>

namespace png {

// Writes `width` × `height` X8R8G8B8 pixels (top byte ignored), rows `pitch`
// pixels apart, to `path`. On failure returns false with the cause alone in
// `error` (the caller names the file); a partly written file is removed.
bool WriteXrgb(const std::string& path, const std::uint32_t* pixels, int width, int height, int pitch,
               std::string& error);

}  // namespace png
