// SPDX-License-Identifier: MIT
#include "imaging/pipeline.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <jpeglib.h>

namespace parvelo::imaging {

namespace {

// libjpeg reports a failure through error_exit, which must not return; it jumps back to the
// setjmp in rewrite(). No C++ object lives between the two, so nothing is skipped.
struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void error_exit(j_common_ptr info) {
    auto* errors = reinterpret_cast<Errors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void no_message(j_common_ptr, int) {}

struct Rewrite {
    jpeg_decompress_struct source;
    jpeg_compress_struct target;
    Errors errors;
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
};

bool is_jfif(const jpeg_saved_marker_ptr marker) {
    return marker->marker == JPEG_APP0 && marker->data_length >= 5 &&
           std::memcmp(marker->data, "JFIF", 5) == 0;
}

bool is_adobe(const jpeg_saved_marker_ptr marker) {
    return marker->marker == JPEG_APP0 + 14 && marker->data_length >= 5 &&
           std::memcmp(marker->data, "Adobe", 5) == 0;
}

// Fills r.out; false, with r.errors.message, when libjpeg fails.
bool rewrite(Rewrite& r, const unsigned char* data, std::size_t size, bool progressive) {
    if (setjmp(r.errors.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&r.source);
    jpeg_create_compress(&r.target);
    jpeg_mem_src(&r.source, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&r.source, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) {
        jpeg_save_markers(&r.source, JPEG_APP0 + m, 0xFFFF);
    }
    jpeg_read_header(&r.source, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&r.source);

    jpeg_mem_dest(&r.target, &r.out, &r.out_size);
    jpeg_copy_critical_parameters(&r.source, &r.target);
    // libjpeg writes these two markers itself, as the source had them.
    r.target.write_JFIF_header = r.source.saw_JFIF_marker;
    r.target.write_Adobe_marker = r.source.saw_Adobe_marker;
    r.target.optimize_coding = TRUE;
    if (progressive) {
        jpeg_simple_progression(&r.target);
    }
    jpeg_write_coefficients(&r.target, coefficients);
    for (auto marker = r.source.marker_list; marker != nullptr; marker = marker->next) {
        if (!is_jfif(marker) && !is_adobe(marker)) {
            jpeg_write_marker(&r.target, marker->marker, marker->data, marker->data_length);
        }
    }
    jpeg_finish_compress(&r.target);
    jpeg_finish_decompress(&r.source);
    return true;
}

}  // namespace

Encoded optimize_jpeg(const Encoded& baseline, bool progressive) {
    Rewrite r{};
    r.source.err = jpeg_std_error(&r.errors.manager);
    r.target.err = &r.errors.manager;
    r.errors.manager.error_exit = error_exit;
    r.errors.manager.emit_message = no_message;
    const bool done = rewrite(r, baseline.bytes.get(), baseline.size, progressive);
    // Both are safe to destroy whether or not they were created (their memory is then null).
    jpeg_destroy_compress(&r.target);
    jpeg_destroy_decompress(&r.source);
    if (!done) {
        std::free(r.out);
        throw std::runtime_error(std::string("JPEG kann nicht optimiert werden: ") +
                                 r.errors.message);
    }
    // Encoded frees with g_free; libjpeg allocated with malloc.
    Encoded out;
    out.bytes.reset(static_cast<unsigned char*>(g_malloc(r.out_size)));
    std::memcpy(out.bytes.get(), r.out, r.out_size);
    out.size = r.out_size;
    std::free(r.out);
    return out;
}

std::size_t jpeg_rewrite_memory(Size size) {
    // Two bytes per coefficient: a full plane of luma and two quarter planes of chroma.
    return static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 3;
}

}  // namespace parvelo::imaging
