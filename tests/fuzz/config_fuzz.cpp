// config.json as the settings file may hold it: whatever it says, the result is settings that
// keep every rule or a one-line error, and settings written back read the same.
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "sign_in.h"

namespace {

using namespace parvelo::fuzz;

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// An endpoint root as requests are built on it: https, or http to this machine only; nothing
// after the path that an appended path would end up behind.
void check_root(const std::string& url) {
    check(!url.empty() && url.back() != '/', "endpoint root ends in a separator", url);
    check(url.find_first_of("?#") == std::string::npos, "endpoint root has a query", url);
    const std::string scheme = lower(url.substr(0, url.find("://")));
    const std::string rest = url.substr(scheme.size() + 3);
    const std::string authority = rest.substr(0, rest.find('/'));
    check(!authority.empty() && authority.find('@') == std::string::npos,
          "endpoint root without a plain host", url);
    if (scheme == "http") {
        const std::string host =
            lower(authority.front() == '[' ? authority.substr(0, authority.find(']') + 1)
                                           : authority.substr(0, authority.find(':')));
        check(host == "127.0.0.1" || host == "localhost" || host == "[::1]",
              "plain http to another machine", url);
    } else {
        check(scheme == "https", "endpoint root is neither https nor http", url);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = text_of(data, size);
    oauth::Settings settings;
    try {
        settings = oauth::parse_config(text);
    } catch (const oauth::Error& e) {
        check(starts_with(e.what(), "config.json"), "message does not name the file", e.what());
        check(is_one_line(e.what()), "message spans lines", e.what());
        return 0;
    }
    check(!settings.client_id.empty(), "empty client_id accepted");
    check(settings.client_id.find("SETZE_HIER") == std::string::npos, "placeholder accepted");
    check_root(settings.authority);
    check_root(settings.graph_url);

    const oauth::json written = {{"client_id", settings.client_id},
                                 {"scopes", settings.scopes},
                                 {"authority", settings.authority},
                                 {"graph_url", settings.graph_url}};
    const oauth::Settings again = oauth::parse_config(written.dump());
    check(again.client_id == settings.client_id && again.scopes == settings.scopes &&
              again.authority == settings.authority && again.graph_url == settings.graph_url,
          "settings written back read differently", written.dump());
    return 0;
}
