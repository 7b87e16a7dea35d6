// SPDX-License-Identifier: MIT
// The instance channel on POSIX systems: a Unix socket in a folder that only the user may enter,
// guarded by a lock file beside it.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/files.h"
#include "base/instance.h"
#include "base/utf8.h"

namespace parvelo::instance {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw Error(what + ": " + native_text(path) + " (" + std::generic_category().message(error) +
                ")");
}

// $XDG_RUNTIME_DIR, which is the user's alone by its rules; else "parvelo-{uid}" in the
// temporary folder, made for the user alone, and refused when someone else made it or opened it.
std::filesystem::path channel_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
            return runtime;
        }
    }
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        throw Error("Kein temporärer Ordner für den Kanal (" + ec.message() + ")");
    }
    const std::filesystem::path folder = base / ("parvelo-" + std::to_string(::geteuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        fail("Ordner des Kanals kann nicht angelegt werden", folder, errno);
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        fail("Ordner des Kanals kann nicht geöffnet werden", folder, errno);
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        throw Error("Ordner des Kanals gehört nicht allein diesem Benutzer: " +
                    native_text(folder));
    }
    return folder;
}

// The socket's address; throws when the path is too long for one.
sockaddr_un address_of(const std::filesystem::path& socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = socket_path.native();
    if (text.size() >= sizeof address.sun_path) {
        throw Error("Pfad des Kanals ist zu lang: " + native_text(socket_path));
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

struct Places {
    std::filesystem::path socket;
    std::filesystem::path lock;
};

Places places_of(const std::string& name) {
    const std::filesystem::path folder = channel_folder();
    return {folder / (name + ".socket"), folder / (name + ".lock")};
}

}  // namespace

struct Channel::Handle {
    std::unique_ptr<files::FileLock> lock;
    std::filesystem::path socket_path;
    int fd = -1;

    ~Handle() {
        if (fd >= 0) {
            ::close(fd);
            // Before the lock goes, so that the next holder never loses a socket of its own.
            ::unlink(socket_path.c_str());
        }
    }
};

Channel::Channel(const std::string& name) : handle_(std::make_unique<Handle>()) {
    const Places places = places_of(name);
    try {
        handle_->lock = std::make_unique<files::FileLock>(places.lock);
    } catch (const std::runtime_error& e) {
        throw Error(e.what());
    }
    if (!handle_->lock->held()) {
        throw Taken();
    }
    const sockaddr_un address = address_of(places.socket);
    // The lock is ours: a socket file there is a crashed holder's, and nobody listens on it.
    ::unlink(places.socket.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        fail("Kanal kann nicht angelegt werden", places.socket, errno);
    }
    handle_->fd = fd;
    handle_->socket_path = places.socket;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        const int error = errno;
        fail("Kanal kann nicht angelegt werden", places.socket, error);
    }
}

Channel::~Channel() = default;

bool Channel::asked() {
    bool any = false;
    for (;;) {
        const int client = ::accept4(handle_->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) {
                continue;
            }
            return any;  // EAGAIN: nobody else waits
        }
        // Only the user can reach the folder, so a connection is the request itself.
        ::close(client);
        any = true;
    }
}

bool ask(const std::string& name) {
    Places places;
    sockaddr_un address{};
    try {
        places = places_of(name);
        address = address_of(places.socket);
    } catch (const Error&) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    int result = 0;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    ::close(fd);
    return result == 0;
}

}  // namespace parvelo::instance
