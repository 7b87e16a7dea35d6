// SPDX-License-Identifier: MIT
// What both implementations of the instance channel share: its name and the claim.
#include <cstdint>
#include <cstdio>
#include <thread>

#include "base/instance.h"
#include "base/utf8.h"

namespace parvelo::instance {

std::string channel_name(const std::filesystem::path& user_folder) {
    // FNV-1a over the folder's UTF-8 text: a short name that no path character can break. It
    // needs to tell users apart, not to keep a secret; the channel's own protection does that.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char c : to_utf8(user_folder.lexically_normal())) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("parvelo-") + hex;
}

Claimed claim(const std::string& name, std::chrono::milliseconds patience) {
    Claimed claimed;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        try {
            claimed.channel = std::make_unique<Channel>(name);
            claimed.outcome = Claimed::Outcome::first;
            return claimed;
        } catch (const Channel::Taken&) {
            // Another start holds it; it listens already, or soon, or is ending.
        } catch (const Error& e) {
            claimed.outcome = Claimed::Outcome::unguarded;
            claimed.problem = e.what();
            return claimed;
        }
        if (ask(name)) {
            claimed.outcome = Claimed::Outcome::handed_over;
            return claimed;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            claimed.outcome = Claimed::Outcome::unanswered;
            claimed.problem = "Ein laufendes Parvelo hält den Kanal, antwortet aber nicht.";
            return claimed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace parvelo::instance
