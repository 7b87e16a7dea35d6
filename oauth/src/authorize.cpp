// SPDX-License-Identifier: MIT
// The interactive sign-in: PKCE, the browser, the loopback redirect and the code exchange.
#include <iostream>

#include "internal.h"
#include "oauth/listener.h"
#include "oauth/sign_in.h"

namespace parvelo::oauth {

using json = nlohmann::json;
namespace {

std::string spoken(std::chrono::milliseconds limit) {
    using namespace std::chrono;
    if (limit >= minutes(1) && limit % minutes(1) == milliseconds(0)) {
        const auto n = duration_cast<minutes>(limit).count();
        return std::to_string(n) + (n == 1 ? " Minute" : " Minuten");
    }
    const auto n = duration_cast<seconds>(limit + milliseconds(999)).count();
    return std::to_string(n) + (n == 1 ? " Sekunde" : " Sekunden");
}

}  // namespace

std::string refusal_message(const Redirect& redirect) {
    const std::string description = one_line(redirect.error_description);
    return "Anmeldung im Browser abgelehnt (" + one_line(redirect.error.value_or("")) +
           (description.empty() ? "" : ": " + description) + ")";
}

json authorize_interactive(const Settings& settings, const SignIn& sign_in) {
    const auto [verifier, challenge] = pkce_pair();
    // Ties the redirect to this sign-in; see Handler.
    const std::string state = random_b64url(32);

    Handler handler(state);
    std::optional<Redirect> redirect;
    // The exchange must name the redirect URI that the authorization request named.
    std::string redirect_uri;
    {
        Listener listener(handler);  // fails here, before the browser opens, if no port is free
        redirect_uri = listener.redirect_uri();
        if (listener.port() != REDIRECT_PORT && sign_in.log) {
            sign_in.log("Port " + std::to_string(REDIRECT_PORT) +
                        " für die Anmeldung ist belegt (ein anderes Programm oder ein anderer "
                        "Benutzer dieses Rechners); die Anmeldung nimmt Port " +
                        std::to_string(listener.port()) + ".");
        }
        if (sign_in.open_browser) {
            sign_in.open_browser(authorization_url(settings, challenge, state, redirect_uri));
        }
        const std::string notice = "Bitte Anmeldung im Browser durchführen...";
        std::cout << notice << std::endl;
        if (sign_in.notice) {
            sign_in.notice(notice);  // a GUI program on Windows has no console
        }
        redirect = handler.wait(sign_in.redirect_timeout, sign_in.while_waiting);
    }  // the listener is stopped, joined and closed on every way out of this block

    if (!redirect) {
        throw Error("Keine Antwort aus dem Browser innerhalb von " +
                    spoken(sign_in.redirect_timeout) + "; Anmeldung abgebrochen.");
    }
    if (redirect->error && !redirect->code) {
        // Refused in the browser ("No" on the consent page): the exchange could only fail.
        throw Error(refusal_message(*redirect));
    }
    Fields form{{"client_id", settings.client_id}, {"grant_type", "authorization_code"}};
    if (redirect->code) {
        form.emplace_back("code", *redirect->code);
    }
    form.emplace_back("redirect_uri", redirect_uri);
    form.emplace_back("code_verifier", verifier);
    form.emplace_back("scope", join_scopes(settings.scopes));
    return post_token_form(settings.token_url(), form, sign_in.while_waiting);
}

}  // namespace parvelo::oauth
