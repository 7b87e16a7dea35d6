// SPDX-License-Identifier: MIT
// The file layer on POSIX systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>  // FICLONE
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/utf8.h"
#include "files_internal.h"

namespace parvelo::files {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    detail::fail(what, path, std::generic_category().message(error));
}

// The replacing file's and replace()'s failures.
[[noreturn]] void fail_write(const std::string& what, const std::filesystem::path& path,
                             int error) {
    WriteProblem problem = WriteProblem::other;
    if (error == ENOSPC || error == EDQUOT) {
        problem = WriteProblem::no_space;
    } else if (error == EACCES || error == EPERM || error == EROFS) {
        problem = WriteProblem::refused;
    }
    detail::fail_write(what, path, std::generic_category().message(error), problem);
}

// A rename is on the disk only once its folder is; before that a crash could bring back the
// old file. Some file systems refuse to flush a folder; the file is in place by then anyway,
// so that is no failure.
void flush_folder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A descriptor that closes itself.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

bool clone_into(int from, int to) {
#ifdef FICLONE
    return ::ioctl(to, FICLONE, from) == 0;
#else
    (void)from;
    (void)to;
    return false;
#endif
}

// Copies the rest of `from` into `to`; errno is set when it returns false.
bool copy_data(int from, int to) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            done += put;
        }
    }
}

}  // namespace

std::size_t longest_path() {
    return PATH_MAX - 1;
}

CopyKind copy_file_cheaply(const std::filesystem::path& from, const std::filesystem::path& to) {
    const Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) {
        fail("Datei kann nicht gelesen werden", from, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        fail("Keine Datei", from, EINVAL);
    }
    CopyKind kind = CopyKind::clone;
    {
        const Fd out(
            ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0666));
        if (out.get() < 0) {
            fail_write("Datei kann nicht angelegt werden", to, errno);
        }
        if (!clone_into(in.get(), out.get())) {
            kind = CopyKind::plain;
            if (!copy_data(in.get(), out.get())) {
                const int error = errno;
                ::unlink(to.c_str());
                fail_write("Datei kann nicht kopiert werden", to, error);
            }
        }
        // The photo keeps its time, so that galleries sort the copy where the original stood.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.get(), times);
    }
    return kind;
}

std::filesystem::path make_private_temp_folder(const std::string& prefix) {
    // mkdtemp makes the folder 0700, whatever the umask.
    std::string pattern = (detail::temp_base() / from_utf8(prefix + "XXXXXX")).native();
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("Temporärer Ordner kann nicht angelegt werden", pattern, errno);
    }
    return pattern;
}

struct ReplacingFile::Handle {
    int fd = -1;
};

ReplacingFile::ReplacingFile(std::filesystem::path target)
    : target_(std::move(target)), handle_(std::make_unique<Handle>()) {
    for (int attempt = 0; attempt < 100 && handle_->fd < 0; ++attempt) {
        temp_ = temp_name_beside(target_);
        // 0666 lets the umask decide, so the final file gets the usual permissions.
        handle_->fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle_->fd < 0 && errno != EEXIST) {
            fail_write("Datei kann nicht angelegt werden", target_, errno);
        }
    }
    if (handle_->fd < 0) {
        fail_write("Kein freier Dateiname neben", target_, EEXIST);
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
            fail_write("Datei kann nicht geschrieben werden", target_, errno);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void ReplacingFile::commit() {
    // Flushed before the rename: otherwise a crash could leave the target's name on a file
    // whose content never reached the disk.
    const int fd = std::exchange(handle_->fd, -1);
    int error = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        std::error_code ignored;
        std::filesystem::remove(temp_, ignored);
        fail_write("Datei kann nicht geschrieben werden", target_, error);
    }
    try {
        replace(temp_, target_);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temp_, ignored);
        throw;
    }
}

std::filesystem::path running_program() {
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : program;
}

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& ec) {
    std::vector<FolderEntry> entries;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code type_ec;
        const auto status = it->symlink_status(type_ec);
        FolderEntry::Kind kind = FolderEntry::Kind::other;
        if (std::filesystem::is_symlink(status)) {
            kind = FolderEntry::Kind::link;
        } else if (std::filesystem::is_directory(status)) {
            kind = FolderEntry::Kind::folder;
        } else if (std::filesystem::is_regular_file(status)) {
            kind = FolderEntry::Kind::file;
        }
        entries.push_back({it->path(), kind});
    }
    if (ec) {
        entries.clear();
    }
    return entries;
}

void remove_tree_ignoring_errors(const std::filesystem::path& p) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(p, ec);
    if (ec || !std::filesystem::exists(status)) {
        return;
    }
    if (std::filesystem::is_directory(status)) {
        for (std::filesystem::directory_iterator it(p, ec), end; !ec && it != end;
             it.increment(ec)) {
            remove_tree_ignoring_errors(it->path());
        }
    }
    std::filesystem::remove(p, ec);
}

void replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        fail_write("Datei kann nicht ersetzt werden", to, errno);
    }
    flush_folder(to.parent_path());
}

struct FileLock::Handle {
    int fd = -1;
};

FileLock::FileLock(const std::filesystem::path& file) : handle_(std::make_unique<Handle>()) {
    // Its own open file description: flock() then excludes other FileLocks of this process too,
    // and O_CLOEXEC keeps a started browser or mail program from holding the lock on.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail("Sperrdatei kann nicht angelegt werden", file, errno);
    }
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK) {
            fail("Sperrdatei kann nicht gesperrt werden", file, error);
        }
        return;
    }
    handle_->fd = fd;
}

FileLock::~FileLock() {
    if (handle_->fd >= 0) {
        ::close(handle_->fd);  // releases the lock
    }
}

bool FileLock::held() const {
    return handle_->fd >= 0;
}

}  // namespace parvelo::files
