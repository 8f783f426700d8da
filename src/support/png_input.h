#pragma once
// libpng's input from bytes held in memory, for the decoders that read a whole file at once.
// Header only: its users link libpng themselves.

#include <png.h>

#include <cstddef>
#include <cstring>

namespace veltra::support {

/// The bytes a libpng read struct takes its input from, through `read_png_input`.
struct PngInput {
    const unsigned char* data;
    std::size_t size;
    std::size_t offset;
};

/// libpng's read callback over the `PngInput` set as the struct's io pointer; reading past the
/// end is a libpng error (a longjmp through libpng's own frames).
inline void read_png_input(png_structp png, png_bytep out, png_size_t length) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (length > input->size - input->offset) png_error(png, "read past the end");
    std::memcpy(out, input->data + input->offset, length);
    input->offset += length;
}

}  // namespace veltra::support
