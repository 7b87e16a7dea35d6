// SPDX-License-Identifier: MIT
// A new mail with an attachment through Simple MAPI (MAPISendMailW): what Windows's own "Senden
// an > E-Mail-Empfänger" uses, answered by whichever mail program is the default (Thunderbird,
// classic Outlook, others). The mail window is modal to the call, so the call runs on a thread
// of its own while the GUI thread ticks.
#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "base/win_text.h"
#include "mail/mail.h"

namespace parvelo::mail {
namespace {

// The Unicode forms of Simple MAPI's structures, as the Windows SDK's mapi.h declares them
// (mingw's header has the ANSI ones only).
struct MapiFileDescW {
    ULONG reserved;
    ULONG flags;
    ULONG position;
    PWSTR path_name;
    PWSTR file_name;
    void* file_type;
};
struct MapiRecipDescW;
struct MapiMessageW {
    ULONG reserved;
    PWSTR subject;
    PWSTR note_text;
    PWSTR message_type;
    PWSTR date_received;
    PWSTR conversation_id;
    ULONG flags;
    MapiRecipDescW* originator;
    ULONG recip_count;
    MapiRecipDescW* recips;
    ULONG file_count;
    MapiFileDescW* files;
};
using SendMailW = ULONG(WINAPI*)(ULONG_PTR session, ULONG_PTR ui_param, MapiMessageW* message,
                                 ULONG flags, ULONG reserved);
constexpr ULONG MAPI_LOGON_UI = 0x00000001;
constexpr ULONG MAPI_DIALOG = 0x00000008;
constexpr ULONG SUCCESS_SUCCESS = 0;
constexpr ULONG MAPI_USER_ABORT = 1;

std::string mapi_error(ULONG code) {
    const char* name = nullptr;
    switch (code) {
        case 2:
            name = "MAPI_E_FAILURE";
            break;
        case 3:
            name = "MAPI_E_LOGIN_FAILURE";
            break;
        case 5:
            name = "MAPI_E_INSUFFICIENT_MEMORY";
            break;
        case 6:
            name = "MAPI_E_ACCESS_DENIED";
            break;
        case 11:
            name = "MAPI_E_ATTACHMENT_NOT_FOUND";
            break;
        case 12:
            name = "MAPI_E_ATTACHMENT_OPEN_FAILURE";
            break;
        case 26:
            name = "MAPI_E_NOT_SUPPORTED";
            break;
        default:
            break;
    }
    return "das Mailprogramm hat die Mail nicht angenommen (MAPI-Fehler " + std::to_string(code) +
           (name != nullptr ? std::string(": ") + name : std::string()) + ")";
}

// Everything the call reads, kept alive by the thread that makes it: a cancelled wait leaves the
// mail window open and the thread running on its own copy.
struct Call {
    HMODULE module = nullptr;
    SendMailW send = nullptr;
    std::wstring subject, body, path, name;
    MapiFileDescW file{};
    MapiMessageW message{};
    std::atomic<bool> done{false};
    ULONG result = SUCCESS_SUCCESS;
    ~Call() {
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
};

class SimpleMapiMail final : public MailAutomation {
  public:
    explicit SimpleMapiMail(std::filesystem::path library) : library_(std::move(library)) {}

    void compose(const std::string& subject, const std::string& body,
                 const std::filesystem::path& attachment, const Tick& tick) override {
        auto call = std::make_shared<Call>();
        call->module = LoadLibraryExW(library_.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (call->module == nullptr) {
            throw std::runtime_error("kein Simple MAPI (" + to_text(library_) + ": " +
                                     win::error_message(GetLastError()) + ")");
        }
        call->send = reinterpret_cast<SendMailW>(
            reinterpret_cast<void*>(GetProcAddress(call->module, "MAPISendMailW")));
        if (call->send == nullptr) {
            throw std::runtime_error("kein Mailprogramm für Simple MAPI eingerichtet (" +
                                     to_text(library_) + " ohne MAPISendMailW)");
        }
        call->subject = win::widen(subject);
        call->body = win::widen(body);
        call->path = attachment.wstring();
        call->name = attachment.filename().wstring();
        call->file.position = static_cast<ULONG>(-1);  // not placed in the text
        call->file.path_name = call->path.data();
        call->file.file_name = call->name.data();
        call->message.subject = call->subject.data();
        call->message.note_text = call->body.data();
        call->message.file_count = 1;
        call->message.files = &call->file;

        std::thread worker([call] {
            // A MAPI provider may use COM on the calling thread.
            const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            call->result = call->send(0, 0, &call->message, MAPI_DIALOG | MAPI_LOGON_UI, 0);
            if (SUCCEEDED(com)) {
                CoUninitialize();
            }
            call->done = true;
        });
        // A Cancelled from tick leaves the mail window to the user and the thread to itself.
        struct Detach {
            std::thread& thread;
            ~Detach() {
                if (thread.joinable()) {
                    thread.detach();
                }
            }
        } detach{worker};
        while (!call->done) {
            if (tick) {
                tick();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        worker.join();
        // Closed without sending is the user's choice: the mail was handed over.
        if (call->result != SUCCESS_SUCCESS && call->result != MAPI_USER_ABORT) {
            throw std::runtime_error(mapi_error(call->result));
        }
    }

  private:
    static std::string to_text(const std::filesystem::path& p) { return win::narrow(p.wstring()); }
    std::filesystem::path library_;
};

}  // namespace

std::unique_ptr<MailAutomation> make_simple_mapi_mail(const std::filesystem::path& library) {
    return std::make_unique<SimpleMapiMail>(library);
}

std::unique_ptr<MailAutomation> make_platform_default_mail() {
    // The system's own mapi32.dll, never one that lies beside the program or in the working
    // folder; it hands the call to the default mail program's MAPI library.
    std::wstring system(MAX_PATH, L'\0');
    system.resize(GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size())));
    return make_simple_mapi_mail(std::filesystem::path(system) / L"mapi32.dll");
}

}  // namespace parvelo::mail
