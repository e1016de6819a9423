// The PNG plug-in's one entry: libpng, loaded only by a scan that writes pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Writes width × height 8-bit RGB pixels, rows top to bottom, to file as a PNG; true when written,
// false with libpng's reason in message (size bytes, terminated).
extern "C" bool metrovo_scan_write_png(const uint8_t* pixels, int32_t width, int32_t height, FILE* file, char* message,
                                       size_t size);
