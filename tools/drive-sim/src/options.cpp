// SPDX-License-Identifier: MIT
#include "base/utf8.h"
#include "drive_sim/simulator.h"

#include <charconv>
#include <stdexcept>

namespace parvelo::drive_sim {

namespace {

// The whole text has to be consumed, so "80x", " 80" and an empty string are refused along with
// numbers outside the range; min and max themselves are accepted. The option's name is passed in
// only for the error message.
template <typename T>
T number(const std::string& option, const std::string& text, T min, T max) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < min || value > max) {
        throw std::invalid_argument(option + ": not a valid number: '" + text + "'");
    }
    return value;
}

}  // namespace

std::string usage() {
    return "usage: parvelo-drive-sim --root DIR [--port N] [--sync-delay SECONDS]\n"
           "                         [--upload-delay SECONDS]\n"
           "                         [--token-lifetime SECONDS] [--client-id ID]\n"
           "                         [--consent] [--state FILE]\n";
}

// Returns nothing when help is asked for and throws std::invalid_argument on bad input. Arguments
// are read left to right, so an error before --help still throws, and a repeated option overrides
// its earlier value.
std::optional<Options> parse_args(const std::vector<std::string>& args) {
    Options options;
    bool have_root = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            return std::nullopt;
        }
        if (arg == "--consent") {
            options.consent = true;
            continue;
        }
        // The name is checked before the value is fetched, so a mistyped last option is reported
        // as unknown rather than as lacking a value. It also means that the final else below can
        // only be --state.
        if (arg != "--root" && arg != "--port" && arg != "--sync-delay" &&
            arg != "--upload-delay" && arg != "--token-lifetime" && arg != "--client-id" &&
            arg != "--state") {
            throw std::invalid_argument("unknown option: " + arg);
        }
        if (i + 1 >= args.size()) {
            throw std::invalid_argument(arg + " needs a value");
        }
        // Advancing i here keeps the loop from reading the value as an option. A value that begins
        // with dashes is therefore taken as it stands.
        const std::string& value = args[++i];
        if (arg == "--root") {
            options.root = from_utf8(value);
            have_root = true;
        } else if (arg == "--port") {
            options.port = number<int>(arg, value, 0, 65535);
        } else if (arg == "--sync-delay") {
            options.sync_delay = number<double>(arg, value, 0.0, 86400.0);
        } else if (arg == "--upload-delay") {
            options.upload_delay = number<double>(arg, value, 0.0, 86400.0);
        } else if (arg == "--token-lifetime") {
            options.token_lifetime = number<int>(arg, value, 0, 100000000);
        } else if (arg == "--client-id") {
            // serve_authorize treats an empty client_id as missing, so no request could ever match
            // an empty one set here.
            if (value.empty()) {
                throw std::invalid_argument("--client-id must not be empty");
            }
            options.client_id = value;
        } else {
            options.state_file = from_utf8(value);
        }
    }
    if (!have_root) {
        throw std::invalid_argument("--root DIR is required");
    }
    // With the error_code overload, a path that cannot be examined counts as "not a folder"
    // instead of throwing a filesystem_error.
    std::error_code ec;
    if (!std::filesystem::is_directory(options.root, ec)) {
        throw std::invalid_argument("--root: not a folder: " + to_utf8(options.root));
    }
    return options;
}

}  // namespace parvelo::drive_sim
