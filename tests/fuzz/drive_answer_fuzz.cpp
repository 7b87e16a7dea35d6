// The drive's answer to each request, the status on the first line and the body after it, put
// through the rules of every operation at once: the look-up by path, the permission list with the
// reuse of an existing link, the created link and the deletions.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "graph_client/answers.h"
#include "workflows/sharing.h"

using json = nlohmann::json;

using namespace parvelo::fuzz;
using nlohmann::json;

namespace {

struct Answer {
    long status;
    std::string body;
    json parsed;
    bool error_status;
};

// The failure of one operation on the answer, or none; every failure names the operation and
// the status, carries it, and stays one line in the activity log.
std::optional<std::string> failure_of(const Answer& answer, const std::string& op,
                                      const std::function<void()>& run) {
    try {
        run();
        return std::nullopt;
    } catch (const parvelo::graph::GraphError& e) {
        const std::string message = e.what();
        check(e.status() == answer.status, "failure carries another status", message);
        check(starts_with(message, op + ": HTTP " + std::to_string(answer.status)),
              "failure does not name the operation and the status", message);
        check(is_one_line(message), "failure spans lines", message);
        const json& body = answer.parsed;
        if (answer.error_status && body.is_object() && body.contains("error") &&
            body["error"].is_object() && body["error"].contains("code") &&
            body["error"]["code"].is_string()) {
            const std::string code = body["error"]["code"];
            check(!is_one_line(code) || message.find(code) != std::string::npos,
                  "failure leaves out the drive's error code", message);
        }
        return message;
    }
}

// The URL that a link result offers, read the way the callers read it.
std::string url_in(const json& link_result) {
    if (!link_result.is_object() || !link_result.contains("link") ||
        !link_result["link"].is_object()) {
        return {};
    }
    const json& link = link_result["link"];
    return link.contains("webUrl") && link["webUrl"].is_string() ? link["webUrl"].get<std::string>()
                                                                 : std::string{};
}

void check_lookup(const Answer& a, const parvelo::http::Response& response) {
    parvelo::graph::PathLookup lookup;
    const auto failed = failure_of(a, "get_item_by_path",
                                   [&] { lookup = parvelo::graph::lookup_answer(response); });
    if (a.status == 200) {
        check(failed.has_value() != a.parsed.is_object(), "200 with an object is no item");
        check(failed ||
                  (lookup.outcome == parvelo::graph::PathLookup::found && lookup.item == a.parsed),
              "the item is not the answer's object");
    } else if (a.status == 404) {
        check(!failed && lookup.outcome == parvelo::graph::PathLookup::not_found && !lookup.item,
              "404 is not the drive's \"not found\"");
    } else if (a.error_status) {
        check(failed.has_value(), "an error status gave no failure");
    } else {
        check(!failed && lookup.outcome == parvelo::graph::PathLookup::other && !lookup.item,
              "a status without a verdict gave one");
    }
    check(failed || lookup.status == a.status, "the look-up carries another status");
}

void check_permissions(const Answer& a, const parvelo::http::Response& response) {
    json list;
    const auto failed = failure_of(a, "list_permissions",
                                   [&] { list = parvelo::graph::permissions_answer(response); });
    if (a.error_status || !a.parsed.is_object()) {
        check(failed.has_value(), "an error status or a body without an object was accepted");
        return;
    }
    const auto value = a.parsed.find("value");
    if (value != a.parsed.end() && !value->is_array()) {
        check(failed.has_value(), "a \"value\" that is no list was accepted");
        return;
    }
    check(!failed, "a readable permission list failed");
    check(list == (value == a.parsed.end() ? json::array() : *value), "the list is not \"value\"");

    for (const std::string type : {"view", "edit"}) {
        std::optional<std::string> expected;
        for (const json& perm : list) {
            if (perm.is_object() && perm.contains("link") && perm["link"].is_object() &&
                perm["link"].contains("scope") && perm["link"]["scope"] == "anonymous" &&
                perm["link"].contains("type") && perm["link"]["type"] == type) {
                expected = url_in(perm);
                break;
            }
        }
        const auto reused = parvelo::existing_link(list, type);
        check(reused.has_value() == expected.has_value(), "reuse of an existing link", type);
        check(!reused || parvelo::web_url_of(*reused) == *expected, "reused link has another URL");
    }
}

void check_link(const Answer& a, const parvelo::http::Response& response) {
    json result;
    const auto failed =
        failure_of(a, "create_link", [&] { result = parvelo::graph::link_answer(response); });
    if (a.error_status || !a.parsed.is_object()) {
        check(failed.has_value(), "an error status or a body without an object was accepted");
        return;
    }
    check(!failed && result == a.parsed, "the link result is not the answer's object");
    check(parvelo::web_url_of(result) == url_in(a.parsed), "the link's URL is read differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [status, body] = split_answer(text_of(data, size));
    const Answer a{status, body, json::parse(body, nullptr, false), status >= 400 && status <= 599};
    const parvelo::http::Response response{status, body};

    check_lookup(a, response);
    check_permissions(a, response);
    check_link(a, response);
    const auto failed = failure_of(a, "delete_item",
                                   [&] { parvelo::graph::check_answer("delete_item", response); });
    check(failed.has_value() == a.error_status, "a deletion fails exactly on an error status");
    return 0;
}
