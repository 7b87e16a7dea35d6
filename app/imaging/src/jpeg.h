#pragma once
// JPEG data rewritten by libjpeg without decoding it to pixels.
#include <cstddef>

#include "imaging/pipeline.h"

namespace parvelo::imaging {

// The baseline JPEG `data` with Huffman tables optimized for it and, when asked, in progressive
// scans: the same bytes libjpeg writes when it encodes the picture with those settings straight
// away, where it holds the coefficients of the whole picture while the picture is computed.
// Here they are held only for this short step. Its markers (JFIF, EXIF, ICC profile) stay.
// Throws std::runtime_error when libjpeg refuses the data.
Encoded optimized_jpeg(const unsigned char* data, std::size_t size, bool progressive);

}  // namespace parvelo::imaging
