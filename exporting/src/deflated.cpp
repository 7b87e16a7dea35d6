// SPDX-License-Identifier: MIT
#include "deflated.h"

#include <zlib.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/utf8.h"

namespace fs = std::filesystem;

namespace parvelo::exporting {

namespace {

// The entries are JPEG and PNG data, which Deflate hardly shrinks: the fastest level gives
// entries next to no larger than libzip's default of 9, in less time (bench/README.md).
constexpr int ENTRY_LEVEL = 1;

// The text ends up in the "Übersprungen" line of the photo, since export_zip catches it in the
// worker step and goes on with the other photos.
[[noreturn]] void fail(const fs::path& file, const std::string& detail) {
    throw std::runtime_error("Kopie kann nicht komprimiert werden: " + to_utf8(file.filename()) +
                             " (" + detail + ")");
}

// File streams need not set errno when they fail. With errno at 0 the message would describe
// success, so EIO stands in.
std::string system_text() {
    return std::generic_category().message(errno != 0 ? errno : EIO);
}

// State of one archive entry while libzip reads it. It keeps its own copy of the entry, and its
// last error until libzip asks for it with ZIP_SOURCE_ERROR.
struct Reader {
    std::ifstream in;
    const DeflatedEntry entry;
    zip_error_t error{};
    explicit Reader(const DeflatedEntry& e) : entry(e) { zip_error_init(&error); }
    ~Reader() { zip_error_fini(&error); }
};

// libzip drives this callback, mostly from zip_close, so the file at entry.data must still exist
// then; export_zip keeps it in its temporary folder until after the archive is written.
zip_int64_t read_deflated(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* reader = static_cast<Reader*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            reader->in.open(reader->entry.data, std::ios::binary);
            if (!reader->in) {
                zip_error_set(&reader->error, ZIP_ER_OPEN, errno);
                return -1;
            }
            return 0;
        case ZIP_SOURCE_READ:
            reader->in.read(static_cast<char*>(data), static_cast<std::streamsize>(length));
            // A read that reaches the end sets failbit as well as eofbit, so only badbit counts as
            // an error here. The short count, and then 0, tells libzip that the data has ended.
            if (reader->in.bad()) {
                zip_error_set(&reader->error, ZIP_ER_READ, errno);
                return -1;
            }
            return reader->in.gcount();
        case ZIP_SOURCE_CLOSE:
            reader->in.close();
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            // Naming the method as Deflate, with both sizes and the CRC, is what lets libzip take
            // the bytes over without compressing them again.
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
            stat->size = reader->entry.size;
            stat->comp_size = reader->entry.compressed;
            stat->comp_method = ZIP_CM_DEFLATE;
            stat->crc = reader->entry.crc;
            return sizeof(*stat);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&reader->error, data, length);
        case ZIP_SOURCE_FREE:
            delete reader;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&reader->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

DeflatedEntry deflate_file(const fs::path& file, const fs::path& data) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> content{std::istreambuf_iterator<char>(in), {}};
    if (!in && !in.eof()) {
        fail(file, system_text());
    }

    z_stream stream{};
    // Raw Deflate (no zlib header), as ZIP entries hold it.
    if (deflateInit2(&stream, ENTRY_LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        fail(file, "zlib");
    }
    // Set up only after deflateInit2 succeeded, so that zlib's state is released on each later
    // path, exceptions included.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, deflateEnd);
    // deflateBound gives the worst-case size, so one call with Z_FINISH can take the whole input;
    // anything but Z_STREAM_END is then a failure.
    std::vector<unsigned char> out(deflateBound(&stream, content.size()));
    stream.next_in = const_cast<unsigned char*>(content.data());
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        fail(file, stream.msg != nullptr ? stream.msg : "zlib");
    }

    DeflatedEntry entry;
    entry.data = data;
    entry.size = content.size();
    entry.compressed = stream.total_out;
    entry.crc =
        static_cast<std::uint32_t>(crc32(0L, content.data(), static_cast<uInt>(content.size())));
    std::ofstream write(data, std::ios::binary | std::ios::trunc);
    write.write(reinterpret_cast<const char*>(out.data()),
                static_cast<std::streamsize>(entry.compressed));
    // Closed before the check, because buffered bytes may reach the disk only now and a full disk
    // would otherwise go unnoticed.
    write.close();
    if (!write) {
        fail(file, system_text());
    }
    return entry;
}

// The reader belongs to this function until libzip accepts it, and is deleted here when the result
// is null. Afterwards it goes with the source, also when write_archive frees that after a failed
// zip_file_add.
zip_source_t* deflated_source(zip_t* archive, const DeflatedEntry& entry) {
    auto reader = std::make_unique<Reader>(entry);
    zip_source_t* source = zip_source_function(archive, read_deflated, reader.get());
    if (source != nullptr) {
        (void)reader.release();  // freed by ZIP_SOURCE_FREE
    }
    return source;
}

}  // namespace parvelo::exporting
