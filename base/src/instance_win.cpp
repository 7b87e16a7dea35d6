// SPDX-License-Identifier: MIT
// The instance channel on Windows: a named pipe that only its first creator gets. It lies in the
// machine's one pipe namespace, so its name carries the user's own folder; only its owner may
// write to it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "base/instance.h"
#include "base/win_text.h"

namespace parvelo::instance {

namespace {

std::wstring pipe_name(const std::string& name) {
    return L"\\\\.\\pipe\\" + win::widen(name);
}

}  // namespace

struct Channel::Handle {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED overlapped{};
    bool waiting = false;    // a ConnectNamedPipe is under way
    bool connected = false;  // a client came in before the wait began

    ~Handle() {
        if (pipe != INVALID_HANDLE_VALUE) {
            CancelIo(pipe);
            CloseHandle(pipe);
        }
        if (event != nullptr) {
            CloseHandle(event);
        }
    }

    // Waits, without blocking, for the next start's connection.
    void accept_next() {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event;
        ResetEvent(event);
        waiting = false;
        connected = false;
        if (ConnectNamedPipe(pipe, &overlapped)) {
            connected = true;
            return;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            waiting = true;
        } else if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
            connected = true;  // came, and perhaps went, before the wait began
        }
    }
};

Channel::Channel(const std::string& name) : handle_(std::make_unique<Handle>()) {
    const std::wstring pipe = pipe_name(name);
    // Inbound only: a start that asks must write, which the default security of a pipe allows
    // its owner alone. Remote clients never reach it.
    handle_->pipe = CreateNamedPipeW(
        pipe.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64, 0, nullptr);
    if (handle_->pipe == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) {
            throw Taken();  // the pipe exists: another process made it first
        }
        throw Error("Kanal kann nicht angelegt werden: " + win::narrow(pipe) + " (" +
                    win::error_message(error) + ")");
    }
    handle_->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (handle_->event == nullptr) {
        throw Error("Kanal kann nicht angelegt werden (" + win::error_message(GetLastError()) +
                    ")");
    }
    handle_->accept_next();
}

Channel::~Channel() = default;

bool Channel::asked() {
    Handle& h = *handle_;
    bool came = h.connected;
    if (!came && h.waiting && WaitForSingleObject(h.event, 0) == WAIT_OBJECT_0) {
        DWORD ignored = 0;
        came = GetOverlappedResult(h.pipe, &h.overlapped, &ignored, FALSE) != 0;
    }
    if (came || !h.waiting) {
        // The one instance of the pipe serves the next start once this one is let go.
        DisconnectNamedPipe(h.pipe);
        h.accept_next();
    }
    return came;
}

bool ask(const std::string& name) {
    const std::wstring pipe = pipe_name(name);
    for (int attempt = 0; attempt < 10; ++attempt) {
        HANDLE handle =
            CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            const BOOL ok = WriteFile(handle, "raise", 5, &written, nullptr);
            CloseHandle(handle);
            return ok != 0;
        }
        if (GetLastError() != ERROR_PIPE_BUSY) {
            return false;
        }
        // Another start's request is being taken; the pipe is free again soon.
        WaitNamedPipeW(pipe.c_str(), 200);
    }
    return false;
}

}  // namespace parvelo::instance
