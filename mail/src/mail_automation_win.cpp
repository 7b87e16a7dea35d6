// SPDX-License-Identifier: MIT
// A new Outlook mail with an attachment through Outlook's COM object model, late-bound through
// IDispatch so that no Outlook type library is needed to build. Runs on the GUI thread.
#include <windows.h>

#include <ole2.h>

#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/win_text.h"
#include "mail/mail.h"
#include "mail/outlook_mail_win.h"

namespace parvelo::mail {
namespace {

// Apartment-threaded COM for the length of one call. Balanced with CoUninitialize whenever
// CoInitializeEx succeeded, also when the thread had COM already (S_FALSE). A thread that is
// already in the multi-threaded apartment can still make the calls, so that is no failure.
class ComApartment {
  public:
    ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {
        if (FAILED(hr_) && hr_ != RPC_E_CHANGED_MODE) {
            throw std::runtime_error("COM nicht verfügbar: " +
                                     win::error_message(static_cast<DWORD>(hr_)));
        }
    }
    ~ComApartment() {
        if (SUCCEEDED(hr_)) {
            CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    HRESULT hr_;
};

class Dispatch {
  public:
    Dispatch() = default;
    explicit Dispatch(IDispatch* owned) : p_(owned) {}
    ~Dispatch() { reset(); }
    Dispatch(Dispatch&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Dispatch& operator=(Dispatch&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;

    IDispatch* get() const { return p_; }
    void** out() {
        reset();
        return reinterpret_cast<void**>(&p_);
    }

  private:
    void reset() {
        if (p_ != nullptr) {
            p_->Release();
            p_ = nullptr;
        }
    }
    IDispatch* p_ = nullptr;
};

class Variant {
  public:
    Variant() { VariantInit(&v_); }
    explicit Variant(const std::wstring& text) : Variant() {
        v_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (v_.bstrVal == nullptr) {
            throw std::bad_alloc();
        }
        v_.vt = VT_BSTR;
    }
    explicit Variant(LONG value) : Variant() {
        v_.vt = VT_I4;
        v_.lVal = value;
    }
    explicit Variant(bool value) : Variant() {
        v_.vt = VT_BOOL;
        v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    ~Variant() { VariantClear(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;

    VARIANT* get() { return &v_; }

    // The object the variant holds, with a reference of its own.
    Dispatch object(const std::string& what) const {
        if (v_.vt != VT_DISPATCH || v_.pdispVal == nullptr) {
            throw std::runtime_error(what + ": kein Objekt erhalten");
        }
        v_.pdispVal->AddRef();
        return Dispatch(v_.pdispVal);
    }

  private:
    VARIANT v_;
};

[[noreturn]] void fail(const std::string& what, HRESULT hr, EXCEPINFO* exception = nullptr) {
    std::string text;
    if (exception != nullptr) {
        if (exception->pfnDeferredFillIn != nullptr) {
            exception->pfnDeferredFillIn(exception);
        }
        if (exception->bstrDescription != nullptr) {
            text = win::narrow(
                std::wstring(exception->bstrDescription, SysStringLen(exception->bstrDescription)));
        }
        SysFreeString(exception->bstrSource);
        SysFreeString(exception->bstrDescription);
        SysFreeString(exception->bstrHelpFile);
    }
    if (text.empty() && exception != nullptr && FAILED(exception->scode)) {
        hr = exception->scode;  // the object's own reason is more telling than DISP_E_EXCEPTION
    }
    throw std::runtime_error(what + ": " +
                             (text.empty() ? win::error_message(static_cast<DWORD>(hr)) : text));
}

// One late-bound call: a method, a property read or a property write by name.
void invoke(IDispatch* object, const wchar_t* name, const std::string& what, WORD kind,
            Variant* arg, Variant* result) {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) {
        fail(what, hr);
    }
    DISPPARAMS params{};
    DISPID named_put = DISPID_PROPERTYPUT;
    if (arg != nullptr) {
        params.cArgs = 1;
        params.rgvarg = arg->get();
    }
    if (kind == DISPATCH_PROPERTYPUT) {
        params.cNamedArgs = 1;
        params.rgdispidNamedArgs = &named_put;
    }
    EXCEPINFO exception{};
    UINT bad_arg = 0;
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params,
                        result != nullptr ? result->get() : nullptr, &exception, &bad_arg);
    if (FAILED(hr)) {
        fail(what, hr, hr == DISP_E_EXCEPTION ? &exception : nullptr);
    }
}

Dispatch call_for_object(IDispatch* object, const wchar_t* name, const std::string& what, WORD kind,
                         Variant* arg) {
    Variant result;
    invoke(object, name, what, kind, arg, &result);
    return result.object(what);
}

}  // namespace

void compose_outlook_mail(IDispatch& outlook, const std::string& subject, const std::string& body,
                          const std::filesystem::path& attachment) {
    Variant mail_item_type(LONG{0});  // olMailItem
    const Dispatch item =
        call_for_object(&outlook, L"CreateItem", "CreateItem", DISPATCH_METHOD, &mail_item_type);

    Variant subject_value(win::widen(subject));
    invoke(item.get(), L"Subject", "Subject", DISPATCH_PROPERTYPUT, &subject_value, nullptr);
    Variant body_value(win::widen(body));
    invoke(item.get(), L"Body", "Body", DISPATCH_PROPERTYPUT, &body_value, nullptr);

    const Dispatch attachments =
        call_for_object(item.get(), L"Attachments", "Attachments", DISPATCH_PROPERTYGET, nullptr);
    Variant path(attachment.wstring());
    Variant added;
    invoke(attachments.get(), L"Add", "Attachments.Add", DISPATCH_METHOD, &path, &added);

    // Not modal: the mail window is Outlook's, and Parvelo's window goes on meanwhile (a modal
    // one would hold the GUI thread until the mail is closed, "Keine Rückmeldung").
    Variant modal(false);
    invoke(item.get(), L"Display", "Display", DISPATCH_METHOD, &modal, nullptr);
}

namespace {

class OutlookAutomation final : public MailAutomation {
  public:
    // Display(false) returns once the mail window is up, so there is nothing to tick.
    void compose(const std::string& subject, const std::string& body,
                 const std::filesystem::path& attachment, const Tick&) override {
        const ComApartment com;

        CLSID clsid{};
        HRESULT hr = CLSIDFromProgID(L"Outlook.Application", &clsid);
        if (FAILED(hr)) {
            fail("Outlook.Application nicht registriert", hr);
        }
        Dispatch outlook;
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, outlook.out());
        if (FAILED(hr)) {
            fail("Outlook.Application nicht erzeugbar", hr);
        }

        compose_outlook_mail(*outlook.get(), subject, body, attachment);
    }
};

}  // namespace

std::unique_ptr<MailAutomation> make_platform_mail_automation() {
    return std::make_unique<OutlookAutomation>();
}

void send_email_with_attachment(const Services& s, const Log& log, const Tick& tick,
                                const std::filesystem::path& filepath, const std::string& subject,
                                const std::string& body) {
    hand_off_to_outlook(s, log, tick, filepath, subject, body);
}

}  // namespace parvelo::mail
