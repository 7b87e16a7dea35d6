// SPDX-License-Identifier: MIT
#pragma once
// config.json's text as its two readers take it: sign-in, which needs its settings, and the
// start-up with its first-run setup, which writes members back. Both read the same object by the
// same rules; each words its own failures.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace parvelo::oauth {

struct ConfigText {
    enum class Fault { none, not_json, not_object };
    Fault fault = Fault::none;
    std::string detail;  // for not_json: the parser's message
    // The object with its members in the file's order, so that a writer keeps them; an empty
    // object on a fault.
    nlohmann::ordered_json members = nlohmann::ordered_json::object();
};

// Parses the text; a UTF-8 byte-order mark, as some Windows editors write it, is skipped.
ConfigText parse_config_text(const std::string& text);

// True when the object's client_id is a non-empty text and not the unfilled template (any text
// holding "SETZE_HIER").
bool client_id_filled(const nlohmann::ordered_json& members);

// The endpoints among "authority" and "graph_url" that lie on this machine (a loopback host, as
// the drive simulator's), each as scheme, host and port, once; sign-in's rules decide, and an
// endpoint they refuse is none. Empty when both are Microsoft's.
std::vector<std::string> loopback_services(const nlohmann::ordered_json& members);

}  // namespace parvelo::oauth
