/*
 * Produces JPEG bytes from an image file, choosing the way by the file's first bytes and not by
 * its extension. JPEG data is returned as read; PNG data is decoded by Cairo, painted over white
 * and fed to libjpeg one row at a time. Failures of reading, decoding and encoding all come back
 * as a failed result, libjpeg's by way of a long jump.
 */
#include "pdf/JpegEncoding.h"

#include "fnd/files/File.h"

#include <cairo.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace pdf {

namespace {

constexpr size_t kMaximumImageBytes = size_t{16} << 20;
constexpr char kJpegSignature[] = "\xFF\xD8\xFF";
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

struct PngReader {
    const std::string& bytes;
    size_t offset = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    // Comparing what is left, and not offset + length, cannot overflow, since the offset never
    // passes the size.
    if (reader->bytes.size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes.data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

// libjpeg reports a fatal error by calling the error exit, which must not return: it jumps back to the encoder.
struct JpegErrors {
    // Must stay the first member: failJpeg() casts the pointer to the manager back to the whole
    // struct.
    jpeg_error_mgr manager;
    std::jmp_buf back;
};
[[noreturn]] void failJpeg(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->back, 1); }

} // namespace

fnd::Result<std::string> jpegDataFromImageFile(const std::string& path, double quality) {
    auto read = fnd::readFile(path, kMaximumImageBytes);
    if (!read) return fnd::failure(read.error().text);
    std::string bytes = std::move(read).value();
    if (bytes.rfind(kJpegSignature, 0) == 0) return bytes;
    // The explicit length, 8 bytes without the closing zero, has the whole signature compared.
    if (bytes.rfind(std::string_view(kPngSignature, sizeof(kPngSignature) - 1), 0) != 0)
        return fnd::failure("neither a JPEG nor a PNG image");

    PngReader reader{bytes};
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> image(
        cairo_image_surface_create_from_png_stream(readPng, &reader), cairo_surface_destroy);
    // Cairo hands back a surface object even when decoding fails, so the status tells the outcome,
    // not a null pointer.
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS)
        return fnd::failure("the PNG image cannot be read");
    const int width = cairo_image_surface_get_width(image.get());
    const int height = cairo_image_surface_get_height(image.get());
    // Drawn over white into a surface without alpha, whose pixels are 0xffRRGGBB words.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> flat(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), cairo_surface_destroy);
    {
        std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(flat.get()), cairo_destroy);
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        cairo_set_source_surface(cr.get(), image.get(), 0, 0);
        cairo_paint(cr.get());
    }
    // Cairo must finish pending drawing before the pixels are read directly.
    cairo_surface_flush(flat.get());
    const unsigned char* pixels = cairo_image_surface_get_data(flat.get());
    const int stride = cairo_image_surface_get_stride(flat.get());

    // Nothing with a destructor is made between the jump's mark and the end of the encoding.
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    // Zeroed so that jpeg_destroy_compress() can run even when creating the compressor is what
    // failed.
    jpeg_compress_struct info{};
    JpegErrors errors{};
    // The error manager goes in before jpeg_create_compress(), which may itself report an error
    // through it.
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = failJpeg;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    if (setjmp(errors.back)) {
        jpeg_destroy_compress(&info);
        std::free(out);
        return fnd::failure("the image cannot be encoded as JPEG");
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // Rounded to a whole percentage and kept within libjpeg's 1 to 100: 0.75 gives 75, and 0 gives
    // 1.
    jpeg_set_quality(&info, std::clamp(static_cast<int>(quality * 100 + 0.5), 1, 100), TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines() advances next_scanline, which ends the loop.
    while (info.next_scanline < info.image_height) {
        // Rows are found by the stride, in bytes, as Cairo may pad them.
        const auto* word = reinterpret_cast<const uint32_t*>(pixels + static_cast<size_t>(info.next_scanline) *
                                                                          static_cast<size_t>(stride));
        for (int x = 0; x < width; ++x) {
            // Shifts pick the channels whatever the byte order of the machine: 0xff336699 becomes
            // 33, 66, 99 in hex.
            row[static_cast<size_t>(x) * 3] = static_cast<unsigned char>(word[x] >> 16);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<unsigned char>(word[x] >> 8);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<unsigned char>(word[x]);
        }
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    // The last bytes and the final outSize are there only after this call, so the copy into the
    // string comes later.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string result(reinterpret_cast<const char*>(out), outSize);
    std::free(out);
    return result;
}

} // namespace pdf
