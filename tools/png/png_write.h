// Writing a picture as an 8-bit RGB PNG file.
#pragma once

#include <cstdint>
#include <string>

namespace png {

// Writes `width` × `height` X8R8G8B8 pixels (top byte ignored), rows `pitch`
// pixels apart, to `path`. On failure returns false with the cause alone in
// `error` (the caller names the file).
//
// The file is replaced whole: the picture goes to a new temporary file in the
// folder of `path` (so that folder must be writable), which is renamed over
// `path` only once it is complete and closed. On any failure the temporary is
// removed and whatever was at `path` is left as it was. The new file gets the
// permissions any new file gets (0666 less the umask). A symbolic link at
// `path` is replaced, not followed, as mv does. A path that names a device or a
// pipe (/dev/stdout, a FIFO) is written straight through instead: there is no
// file there to replace.
//
// A process that can reach its file size limit (ulimit -f) must ignore
// SIGXFSZ for that to be reported here as a failed write (File too large).
bool WriteXrgb(const std::string& path, const std::uint32_t* pixels, int width, int height, int pitch,
               std::string& error);

}  // namespace png
