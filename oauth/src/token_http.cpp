// The POST to the token endpoint, shared by the code exchange and the refresh.
#include <curl/curl.h>

#include <memory>

#include "internal.h"

namespace parvelo::oauth {

using json = nlohmann::json;
namespace {

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::string error_details(const std::string& body) {
    const json answer = json::parse(body, nullptr, false);
    if (!answer.is_object()) {
        return {};
    }
    std::string details;
    if (const auto e = answer.find("error"); e != answer.end() && e->is_string()) {
        details = e->get<std::string>();
    }
    if (const auto d = answer.find("error_description"); d != answer.end() && d->is_string()) {
        details += (details.empty() ? "" : ": ") + d->get<std::string>();
    }
    return details.empty() ? details : " (" + one_line(details) + ")";
}

}  // namespace

std::string one_line(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            c = ' ';
        }
    }
    return text;
}

json post_token_form(const std::string& url, const Fields& fields) {
    const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        throw Error("Token-Endpunkt: HTTP-Client nicht verfügbar.");
    }
    const std::string body = form_encode(fields);
    curl_slist* list = nullptr;
    for (const char* header :
         {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"}) {
        curl_slist* longer = curl_slist_append(list, header);
        if (!longer) {
            curl_slist_free_all(list);
            throw Error("Token-Endpunkt: kein Speicher für die Anfrage.");
        }
        list = longer;
    }
    const std::unique_ptr<curl_slist, SlistDeleter> headers(list);
    std::string answer;
    char message[CURL_ERROR_SIZE] = {};

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM, safe beside Qt
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);

    if (const CURLcode rc = curl_easy_perform(h); rc != CURLE_OK) {
        throw Error(std::string("Token-Endpunkt nicht erreichbar: ") +
                    (message[0] ? message : curl_easy_strerror(rc)));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return read_token_answer(status, answer);
}

json read_token_answer(long status, const std::string& body) {
    if (status >= 400 && status <= 599) {
        throw Error("Token-Endpunkt antwortete mit HTTP " + std::to_string(status) +
                    error_details(body));
    }
    json result = json::parse(body, nullptr, false);
    if (!result.is_object()) {
        throw Error("Token-Endpunkt: Antwort ist kein JSON-Objekt (HTTP " + std::to_string(status) +
                    ").");
    }
    return result;
}

}  // namespace parvelo::oauth
