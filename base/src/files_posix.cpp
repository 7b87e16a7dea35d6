// The file layer on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>

#include "base/files.h"
#include "base/utf8.h"

namespace parvelo::files {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& p, int error) {
    throw std::system_error(error, std::generic_category(), what + " " + to_utf8(p));
}

}  // namespace

std::filesystem::path make_private_temp_folder(const std::string& prefix) {
    // mkdtemp makes the folder 0700.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("Temporärer Ordner kann nicht angelegt werden:", pattern, errno);
    }
    return pattern;
}

struct ReplacingFile::Handle {
    int fd = -1;
};

ReplacingFile::ReplacingFile(std::filesystem::path target)
    : target_(std::move(target)), handle_(std::make_unique<Handle>()) {
    std::random_device device;
    std::mt19937_64 random(device());
    // A dot in front keeps the unfinished file out of sight in file managers.
    std::string prefix = ".";
    prefix += to_utf8(target_.filename());
    prefix += '.';
    for (int attempt = 0; attempt < 100 && handle_->fd < 0; ++attempt) {
        temp_ = target_.parent_path() / from_utf8(prefix + std::to_string(random() % 1000000000));
        // 0666 lets the umask decide, so the final file gets the usual permissions.
        handle_->fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle_->fd < 0 && errno != EEXIST) {
            fail("Datei kann nicht angelegt werden:", temp_, errno);
        }
    }
    if (handle_->fd < 0) {
        fail("Kein freier Dateiname neben", target_, EEXIST);
    }
}

ReplacingFile::~ReplacingFile() {
    if (handle_->fd >= 0) {
        ::close(handle_->fd);
        std::error_code ignored;
        std::filesystem::remove(temp_, ignored);
    }
}

void ReplacingFile::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(handle_->fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Datei kann nicht geschrieben werden:", target_, errno);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void ReplacingFile::commit() {
    if (::fsync(handle_->fd) != 0) {
        fail("Datei kann nicht geschrieben werden:", target_, errno);
    }
    const int fd = handle_->fd;
    handle_->fd = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        std::error_code ignored;
        std::filesystem::remove(temp_, ignored);
        fail("Datei kann nicht geschrieben werden:", target_, error);
    }
    try {
        replace(temp_, target_);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temp_, ignored);
        throw;
    }
}

void replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        fail("Datei kann nicht ersetzt werden:", to, errno);
    }
}

}  // namespace parvelo::files
