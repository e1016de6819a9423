// The PNG plug-in: a picture's pixels written with libpng's simplified interface.
#include "tools/scan/picture_png.h"

#include <png.h>

#include <cstring>

extern "C" __attribute__((visibility("default"))) bool metrovo_scan_write_png(const uint8_t* pixels, int32_t width,
                                                                              int32_t height, FILE* file, char* message,
                                                                              size_t size) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    png.format = PNG_FORMAT_RGB;
    // The default compression adds two fifths to a 30 s track's scan; the fast one under a
    // tenth, for files about 40 % larger (21 kB for 50 s).
    png.flags = PNG_IMAGE_FLAG_FAST;
    const bool written = png_image_write_to_stdio(&png, file, 0, pixels, 0, nullptr) != 0;
    if (size > 0) {
        std::strncpy(message, png.message, size - 1);
        message[size - 1] = '\0';
    }
    png_image_free(&png);
    return written;
}
