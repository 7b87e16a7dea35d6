// SPDX-License-Identifier: MIT
// The calls of a new Outlook mail against a stand-in Outlook object: which members are called
// how, with which values, what a failing step reports, and that every reference is given back.
#include <windows.h>

#include <oaidl.h>

#include <map>
#include <stdexcept>

#include "base/win_text.h"
#include "check.h"
#include "mail/outlook_mail_win.h"
#include "tests.h"

namespace {

using parvelo::mail::compose_outlook_mail;
using parvelo::win::narrow;
using parvelo::win::widen;
using wintest::Checker;

// One Script is shared by reference among the fakes of a test, so calls is a single list that
// shows the order of calls across objects, not just within one. fail_at is compared with the bare
// member name, such as "Add".
struct Script {
    std::vector<std::string> calls;
    std::string fail_at;    // the member whose call fails
    bool with_text = true;  // the failure carries a description, or only an scode
};

// The variant type is written before the value, so a right value passed in the wrong type still
// fails the comparison: a VT_I4 of 0 becomes "I4 0".
std::string describe(const VARIANT& v) {
    switch (v.vt) {
        case VT_I4:
            return "I4 " + std::to_string(v.lVal);
        case VT_BSTR:
            // The length comes from the BSTR's own prefix, not from the first NUL, so an embedded
            // NUL would show up in the record.
            return "BSTR " + narrow(std::wstring(v.bstrVal, SysStringLen(v.bstrVal)));
        case VT_BOOL:
            // VARIANT_TRUE is -1, so a plain C++ true stored as 1 is recorded as "BOOL other".
            return v.boolVal == VARIANT_TRUE    ? "BOOL true"
                   : v.boolVal == VARIANT_FALSE ? "BOOL false"
                                                : "BOOL other";
        default:
            return "VT " + std::to_string(v.vt);
    }
}

// An object of the automation model. It lives on the test's stack; the reference count only
// shows whether the code under test gives back every reference it took.
class FakeObject final : public IDispatch {
  public:
    FakeObject(Script& script, std::map<std::wstring, FakeObject*> results)
        : script_(script), results_(std::move(results)) {}

    ULONG refs() const { return refs_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        // Names are looked up one at a time; a request that also asks for argument names is
        // refused.
        if (count != 1) {
            return E_INVALIDARG;
        }
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (members_[i] == names[0]) {
                // The id is the index plus one, so CreateItem is 1 and Display is 6. This keeps 0
                // free, which automation reserves for the default member (DISPID_VALUE). Invoke
                // subtracts the one again.
                ids[0] = static_cast<DISPID>(i + 1);
                return S_OK;
            }
        }
        return DISP_E_UNKNOWNNAME;
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT*) override {
        const std::wstring& name = members_.at(static_cast<std::size_t>(id - 1));
        std::string call = narrow(name);
        // The flags are compared whole, not bit by bit: a call that combines DISPATCH_METHOD and
        // DISPATCH_PROPERTYGET is recorded as "flags 3" and does not match an expected "method" or
        // "get".
        if (flags == DISPATCH_METHOD) {
            call += " method";
        } else if (flags == DISPATCH_PROPERTYGET) {
            // A property put counts as one only with its value passed as the named argument
            // DISPID_PROPERTYPUT, as automation requires.
            call += " get";
        } else if (flags == DISPATCH_PROPERTYPUT && params->cNamedArgs == 1 &&
                   params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT) {
            call += " put";
        } else {
            call += " flags " + std::to_string(flags);
        }
        // rgvarg holds arguments last to first, so a call with several would be recorded in
        // reverse; the expected calls have at most one.
        for (UINT i = 0; i < params->cArgs; ++i) {
            call += " (" + describe(params->rgvarg[i]) + ")";
        }
        // Recorded before the failure is raised, so the failing call is the last entry, which the
        // failing-step test relies on.
        script_.calls.push_back(call);

        if (narrow(name) == script_.fail_at) {
            if (exception == nullptr) {
                return E_FAIL;
            }
            *exception = EXCEPINFO{};
            // The return value only says that an exception occurred; the real cause travels in
            // scode and, if with_text is set, in a description that the caller has to free.
            exception->scode = E_ACCESSDENIED;
            if (script_.with_text) {
                exception->bstrDescription = SysAllocString(L"Vorgang abgebrochen: Grüße");
            }
            return DISP_E_EXCEPTION;
        }
        const auto found = results_.find(name);
        if (result != nullptr) {
            VariantInit(result);
            if (found != results_.end()) {
                result->vt = VT_DISPATCH;
                result->pdispVal = found->second;
                // The caller owns the reference in the result, so one is added here. Without a
                // result pointer nothing is handed out and nothing is counted.
                found->second->AddRef();
            }
        }
        return S_OK;
    }

  private:
    Script& script_;
    std::map<std::wstring, FakeObject*> results_;
    // Each fake knows these names; results_ decides which of them yield an object.
    std::vector<std::wstring> members_ = {L"CreateItem",  L"Subject", L"Body",
                                          L"Attachments", L"Add",     L"Display"};
    // The starting 1 stands for the test's own reference, so a balanced object ends at 1, not 0.
    ULONG refs_ = 1;
};

// The chain is built from its end: each fake takes the address of one declared before it, and
// script must come first because the fakes hold a reference to it. Since the members point at each
// other, a copy would still refer to the original.
struct FakeOutlook {
    Script script;
    FakeObject attachment{script, {}};
    FakeObject attachments{script, {{L"Add", &attachment}}};
    FakeObject item{script, {{L"Attachments", &attachments}}};
    FakeObject outlook{script, {{L"CreateItem", &item}}};

    bool references_balanced() const {
        return attachment.refs() == 1 && attachments.refs() == 1 && item.refs() == 1 &&
               outlook.refs() == 1;
    }
};

const std::string PATH = "C:\\Users\\Grüße Ω 漢\\Bilder.pdf";

// The list is compared whole, so an extra, missing or reordered call fails, as does a changed
// argument type.
void mail_is_made_by_the_object_model_steps(Checker& t) {
    FakeOutlook fake;
    compose_outlook_mail(fake.outlook, "Freigabe Ä", "Zeile 1\r\nZeile 2",
                         std::filesystem::path(widen(PATH)));
    CHECK_EQ(t, fake.script.calls,
             (std::vector<std::string>{
                 "CreateItem method (I4 0)",
                 "Subject put (BSTR Freigabe Ä)",
                 "Body put (BSTR Zeile 1\r\nZeile 2)",
                 "Attachments get",
                 "Add method (BSTR " + PATH + ")",
                 "Display method (BOOL false)",
             }));
    CHECK(t, fake.references_balanced());
}

// member is the name the fake fails on, step the name expected in the message; they differ for
// "Add", which is reported as "Attachments.Add".
void a_failing_step_stops_the_mail_and_names_the_step(Checker& t) {
    const struct {
        const char* member;
        const char* step;
        bool with_text;
        const char* reason;
    } cases[] = {
        {"CreateItem", "CreateItem", true, "Vorgang abgebrochen: Grüße"},
        {"Subject", "Subject", true, "Vorgang abgebrochen: Grüße"},
        {"Attachments", "Attachments", true, "Vorgang abgebrochen: Grüße"},
        {"Add", "Attachments.Add", true, "Vorgang abgebrochen: Grüße"},
        {"Add", "Attachments.Add", false, "0x80070005"},  // E_ACCESSDENIED, not DISP_E_EXCEPTION
        {"Display", "Display", true, "Vorgang abgebrochen: Grüße"},
    };
    for (const auto& c : cases) {
        FakeOutlook fake;
        fake.script.fail_at = c.member;
        fake.script.with_text = c.with_text;
        std::string message;
        // If nothing is thrown, message stays empty and the prefix check below fails.
        try {
            compose_outlook_mail(fake.outlook, "s", "b", std::filesystem::path(L"C:\\a.pdf"));
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        const std::string prefix = std::string(c.step) + ": ";
        t.check(message.rfind(prefix, 0) == 0 && message.find(c.reason) != std::string::npos,
                "message names the step and its reason", __FILE__, __LINE__, message);
        // Nothing after the failing step, so a half-made mail is never shown.
        const std::string last = fake.script.calls.empty() ? "" : fake.script.calls.back();
        // Entries begin with the member name, for example "Add method (...)", so a prefix match is
        // enough.
        t.check(last.rfind(c.member, 0) == 0, "stopped at the failing step", __FILE__, __LINE__,
                last);
        // Objects obtained before the failure must be released on the error path too: when Add
        // fails, item and attachments have already been handed out.
        t.check(fake.references_balanced(), "references given back", __FILE__, __LINE__, c.member);
    }
}

}  // namespace

void run_outlook_mail_tests(Checker& t) {
    t.run("mail is made by the object model's steps", mail_is_made_by_the_object_model_steps);
    t.run("a failing step stops the mail and names the step",
          a_failing_step_stops_the_mail_and_names_the_step);
}
