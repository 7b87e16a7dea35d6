// SPDX-License-Identifier: MIT
// The drive's answer to each request, the status on the first line and the body after it, put
// through the rules of every operation at once: the look-up by path, the permission list with the
// reuse of an existing link, the created link, the drive's id, a page of children and the
// deletions. The decoding is checked against
// a reading of the same JSON made here: a member that is absent or null is none, one of another
// type makes the answer unreadable.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "graph/answers.h"
#include "workflows/sharing.h"

using namespace parvelo::fuzz;
using nlohmann::json;

namespace {

struct Answer {
    long status;
    std::string body;
    json parsed;
    bool error_status;
};

// The failure of one operation on the answer, or none; every failure is German, names the
// operation and the status in its detail, carries the status, and stays one line in the log.
std::optional<std::string> failure_of(const Answer& answer, const std::string& op,
                                      const std::function<void()>& run) {
    try {
        run();
        return std::nullopt;
    } catch (const parvelo::graph::Error& e) {
        const std::string message = e.what();
        check(e.status() == answer.status, "failure carries another status", message);
        check(starts_with(message, "OneDrive"), "failure does not say what failed", message);
        check(message.find(" (" + op + ", HTTP " + std::to_string(answer.status)) !=
                  std::string::npos,
              "failure does not name the operation and the status", message);
        check(is_one_line(message), "failure spans lines", message);
        const json& body = answer.parsed;
        if (answer.error_status && body.is_object() && body.contains("error") &&
            body["error"].is_object() && body["error"].contains("code") &&
            body["error"]["code"].is_string()) {
            const std::string code = body["error"]["code"];
            check(e.code() == code, "failure carries another error code", message);
            check(!is_one_line(code) || message.find(code) != std::string::npos,
                  "failure leaves out the drive's error code", message);
        }
        return message;
    }
}

// A member as text: none when absent or null; false when it is of another type.
bool text_member(const json& object, const char* name, std::string& out) {
    out.clear();
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return true;
    }
    if (!it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// A member as an object: none when absent or null; false when it is of another type.
bool object_member(const json& object, const char* name, const json*& out) {
    out = nullptr;
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return true;
    }
    out = &*it;
    return it->is_object();
}

void check_lookup(const Answer& a, const parvelo::http::Response& response) {
    parvelo::graph::PathLookup lookup;
    const auto failed = failure_of(a, "get_item_by_path",
                                   [&] { lookup = parvelo::graph::lookup_answer(response); });
    if (a.status == 200) {
        // The item's id, and where it is: its name and its parent's path, each text when given.
        std::string id;
        std::string name;
        std::string above;
        const json* parent = nullptr;
        const bool readable = a.parsed.is_object() && text_member(a.parsed, "id", id) &&
                              text_member(a.parsed, "name", name) &&
                              object_member(a.parsed, "parentReference", parent) &&
                              (!parent || text_member(*parent, "path", above));
        check(failed.has_value() == (!readable || id.empty()), "200 decoded against the rules");
        check(failed || (lookup.outcome == parvelo::graph::PathLookup::found && lookup.item &&
                         lookup.item->id == id),
              "the item is not the answer's id");
        const bool placed = !name.empty() && above.find(':') != std::string::npos;
        check(failed || lookup.item->path.empty() != placed, "the item's path is read differently");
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

// The permissions as read here, or none when the answer is unreadable.
std::optional<std::vector<parvelo::graph::Permission>> read_permissions(const json& answer) {
    if (!answer.is_object()) {
        return std::nullopt;
    }
    std::vector<parvelo::graph::Permission> out;
    const auto value = answer.find("value");
    if (value == answer.end() || value->is_null()) {
        return out;
    }
    if (!value->is_array()) {
        return std::nullopt;
    }
    for (const json& entry : *value) {
        parvelo::graph::Permission p;
        const json* link = nullptr;
        const json* inherited_from = nullptr;
        if (!entry.is_object() || !text_member(entry, "id", p.id) ||
            !object_member(entry, "link", link) ||
            !object_member(entry, "inheritedFrom", inherited_from) ||
            !text_member(entry, "expirationDateTime", p.expiration)) {
            return std::nullopt;
        }
        p.inherited = inherited_from != nullptr;
        if (link) {
            parvelo::graph::Link l;
            if (!text_member(*link, "type", l.type) || !text_member(*link, "scope", l.scope) ||
                !text_member(*link, "webUrl", l.web_url)) {
                return std::nullopt;
            }
            p.link = l;
        }
        out.push_back(p);
    }
    return out;
}

bool same(const std::vector<parvelo::graph::Permission>& a,
          const std::vector<parvelo::graph::Permission>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].inherited != b[i].inherited ||
            a[i].expiration != b[i].expiration || a[i].link.has_value() != b[i].link.has_value() ||
            (a[i].link &&
             (a[i].link->type != b[i].link->type || a[i].link->scope != b[i].link->scope ||
              a[i].link->web_url != b[i].link->web_url))) {
            return false;
        }
    }
    return true;
}

void check_permissions(const Answer& a, const parvelo::http::Response& response) {
    std::vector<parvelo::graph::Permission> list;
    const auto failed = failure_of(a, "list_permissions",
                                   [&] { list = parvelo::graph::permissions_answer(response); });
    const auto expected = a.error_status ? std::nullopt : read_permissions(a.parsed);
    check(failed.has_value() == !expected.has_value(), "permission list decoded against the rules");
    if (failed) {
        return;
    }
    check(same(list, *expected), "the permissions are not those of \"value\"");

    for (const std::string type : {"view", "edit"}) {
        std::optional<std::string> url;
        for (const auto& perm : list) {
            if (!perm.inherited && perm.link && perm.link->scope == "anonymous" &&
                perm.link->type == type) {
                url = perm.link->web_url;
                break;
            }
        }
        const auto reused = parvelo::own_link(list, type, "anonymous", true);
        check(reused.has_value() == url.has_value(), "reuse of an existing link", type);
        check(!reused || reused->link->web_url == *url, "reused link has another URL");
        check(!reused || !reused->inherited, "an inherited link is reused");
        check(!parvelo::own_link(list, type, "anonymous", false),
              "reuse without inheritance marks");
    }
}

void check_link(const Answer& a, const parvelo::http::Response& response) {
    parvelo::graph::CreatedLink result;
    const auto failed =
        failure_of(a, "create_link", [&] { result = parvelo::graph::link_answer(response); });
    std::optional<std::string> url;
    const json* link = nullptr;
    std::string text;
    std::string permission;  // the answer's id, recorded with the link
    if (!a.error_status && a.parsed.is_object() && object_member(a.parsed, "link", link) &&
        (!link || text_member(*link, "webUrl", text)) && text_member(a.parsed, "id", permission)) {
        url = text;
    }
    check(failed.has_value() == !url.has_value(), "link answer decoded against the rules");
    check(failed || result.web_url == *url, "the link's URL is read differently");
    check(failed || result.permission_id == permission, "the link's permission is read differently");
}

void check_drive(const Answer& a, const parvelo::http::Response& response) {
    std::string id;
    const auto failed =
        failure_of(a, "drive_id", [&] { id = parvelo::graph::drive_answer(response); });
    std::string expected;
    std::string type;  // "personal", "business", …: read with the id
    const bool readable = !a.error_status && a.parsed.is_object() &&
                          text_member(a.parsed, "id", expected) &&
                          text_member(a.parsed, "driveType", type);
    check(failed.has_value() == (!readable || expected.empty()), "drive decoded against the rules");
    check(failed || id == expected, "the drive is not the answer's id");
}

// A page of a folder's children: every entry an object with a non-empty text "id" and a text
// "name", the next page's link a text.
void check_children(const Answer& a, const parvelo::http::Response& response) {
    std::vector<parvelo::graph::ChildItem> children;
    std::string next;
    const auto failed = failure_of(
        a, "list_children", [&] { children = parvelo::graph::children_answer(response, next); });
    std::string expected_next;
    bool readable = !a.error_status && a.parsed.is_object() &&
                    text_member(a.parsed, "@odata.nextLink", expected_next);
    std::vector<parvelo::graph::ChildItem> expected;
    const json* value = nullptr;
    if (readable && a.parsed.contains("value") && !a.parsed["value"].is_null()) {
        value = &a.parsed["value"];
        readable = value->is_array();
    }
    for (std::size_t i = 0; readable && value != nullptr && i < value->size(); ++i) {
        const json& entry = (*value)[i];
        parvelo::graph::ChildItem child;
        readable = entry.is_object() && text_member(entry, "id", child.id) &&
                   text_member(entry, "name", child.name) && !child.id.empty();
        expected.push_back(child);
    }
    check(failed.has_value() == !readable, "children decoded against the rules");
    if (!failed) {
        check(next == expected_next, "the next page is not the answer's link");
        check(children.size() == expected.size(), "children lost or made up");
        for (std::size_t i = 0; i < children.size() && i < expected.size(); ++i) {
            check(children[i].id == expected[i].id && children[i].name == expected[i].name,
                  "a child is not the answer's");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [status, body] = split_answer(text_of(data, size));
    const Answer a{status, body, json::parse(body, nullptr, false), status >= 400 && status <= 599};
    const parvelo::http::Response response{status, body};

    check_lookup(a, response);
    check_permissions(a, response);
    check_link(a, response);
    check_drive(a, response);
    check_children(a, response);
    const auto failed = failure_of(a, "delete_item",
                                   [&] { parvelo::graph::check_answer("delete_item", response); });
    check(failed.has_value() == a.error_status, "a deletion fails exactly on an error status");
    return 0;
}
