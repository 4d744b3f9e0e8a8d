// quorvane-resolve-capabilities: turns the capability files into the access-policy table.
//
//   quorvane-resolve-capabilities --output FILE --target PLATFORM --service-origin ORIGIN FILE.json...
//
// Two kinds of file, told apart by their top-level keys:
//   permission sets:  {"description"?, "permission": [{"identifier", "description"?,
//                      "commands": {"allow"?: [names], "deny"?: [names]}}]}
//   capabilities:     {"identifier", "description"?, "platforms"?: [names], "local"?: false,
//                      "remote": {"urls": [origins]}, "windows"?: [globs], "webviews"?: [globs],
//                      "permissions": [permission identifiers]}
// Every capability whose platforms include --target (or that names none) is enabled. Each of
// its permissions contributes, per command and remote URL, one allowed or denied entry with the
// capability's window and web view patterns. "${QUORVANE_SERVICE_ORIGIN}" in a URL stands for
// --service-origin. Unknown keys, unknown permissions and capabilities that would grant to
// built-in (local) pages are errors: a policy that does not say exactly what it means fails the
// build instead of widening or narrowing access silently.
//
// The output defines quorvane::acl::resolved_policy(), entries sorted by command.

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "codegen.hpp"

namespace {

using nlohmann::json;
using quorvane::codegen::string_literal;

constexpr std::string_view k_origin_placeholder = "${QUORVANE_SERVICE_ORIGIN}";
const std::set<std::string, std::less<>> k_platforms = {"linux", "macOS", "windows", "android", "iOS"};

struct Failure {
    std::string message;
};

struct Entry {
    std::string command;
    std::string url_pattern;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    auto key() const { return std::tie(command, url_pattern, windows, webviews); }
    bool operator<(const Entry& other) const { return key() < other.key(); }
    bool operator==(const Entry& other) const { return key() == other.key(); }
};

struct Permission {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

void only_keys(const json& object, std::initializer_list<std::string_view> keys, const std::string& where) {
    for (const auto& [key, value] : object.items())
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            throw Failure{where + ": unknown key \"" + key + "\""};
}

std::vector<std::string> strings(const json& object, std::string_view key, const std::string& where,
                                 bool required) {
    auto it = object.find(key);
    if (it == object.end()) {
        if (required) throw Failure{where + ": \"" + std::string(key) + "\" is missing"};
        return {};
    }
    if (!it->is_array()) throw Failure{where + ": \"" + std::string(key) + "\" must be an array of strings"};
    std::vector<std::string> out;
    for (const auto& item : *it) {
        if (!item.is_string() || item.get_ref<const std::string&>().empty())
            throw Failure{where + ": \"" + std::string(key) + "\" must hold non-empty strings"};
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::string string_at(const json& object, std::string_view key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        throw Failure{where + ": \"" + std::string(key) + "\" must be a non-empty string"};
    return it->get<std::string>();
}

bool is_command_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

void read_permission_set(const json& doc, const std::string& where, std::map<std::string, Permission>& out) {
    only_keys(doc, {"$schema", "description", "permission"}, where);
    const auto& list = doc.at("permission");
    if (!list.is_array()) throw Failure{where + ": \"permission\" must be an array"};
    for (const auto& item : list) {
        if (!item.is_object()) throw Failure{where + ": a permission must be an object"};
        auto id = string_at(item, "identifier", where);
        auto here = where + ": permission " + id;
        only_keys(item, {"identifier", "description", "commands"}, here);
        auto commands = item.find("commands");
        if (commands == item.end() || !commands->is_object())
            throw Failure{here + ": \"commands\" must be an object"};
        only_keys(*commands, {"allow", "deny"}, here);
        Permission p{strings(*commands, "allow", here, false), strings(*commands, "deny", here, false)};
        if (p.allow.empty() && p.deny.empty()) throw Failure{here + ": names no command"};
        for (const auto* names : {&p.allow, &p.deny})
            for (const auto& name : *names)
                if (!is_command_name(name)) throw Failure{here + ": not a command name: " + name};
        if (!out.emplace(id, std::move(p)).second) throw Failure{here + ": defined twice"};
    }
}

struct Capability {
    std::string where;
    std::string identifier;
    json doc;
};

void resolve(const Capability& cap, const std::map<std::string, Permission>& permissions,
             const std::string& service_origin, std::vector<Entry>& allowed, std::vector<Entry>& denied) {
    const auto& doc = cap.doc;
    const auto here = cap.where + ": capability " + cap.identifier;
    if (auto local = doc.find("local"); local != doc.end()) {
        if (!local->is_boolean()) throw Failure{here + ": \"local\" must be a boolean"};
        if (local->get<bool>())
            throw Failure{here + ": built-in pages are local and may call no command; set \"local\": false"};
    }
    auto remote = doc.find("remote");
    if (remote == doc.end() || !remote->is_object())
        throw Failure{here + ": \"remote\" with \"urls\" is required"};
    only_keys(*remote, {"urls"}, here + " remote");
    auto urls = strings(*remote, "urls", here + " remote", true);
    if (urls.empty()) throw Failure{here + ": \"remote.urls\" is empty"};
    for (auto& u : urls)
        for (auto at = u.find(k_origin_placeholder); at != std::string::npos; at = u.find(k_origin_placeholder))
            u.replace(at, k_origin_placeholder.size(), service_origin);
    auto windows = strings(doc, "windows", here, false);
    auto webviews = strings(doc, "webviews", here, false);
    if (windows.empty() && webviews.empty()) throw Failure{here + ": names no window or web view"};
    for (const auto& id : strings(doc, "permissions", here, true)) {
        auto it = permissions.find(id);
        if (it == permissions.end()) throw Failure{here + ": unknown permission " + id};
        for (const auto& url : urls) {
            for (const auto& command : it->second.allow) allowed.push_back({command, url, windows, webviews});
            for (const auto& command : it->second.deny) denied.push_back({command, url, windows, webviews});
        }
    }
}

std::string emit(const std::string& name, std::vector<Entry> entries, std::string& decls) {
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    if (entries.empty()) return "std::span<const ResolvedEntry>{}";
    auto labels = [&](const std::vector<std::string>& list, const std::string& id) -> std::string {
        if (list.empty()) return "std::span<const std::string_view>{}";
        decls += "constexpr std::string_view " + id + "[] = {";
        for (std::size_t i = 0; i < list.size(); ++i) decls += (i ? ", " : "") + string_literal(list[i]);
        decls += "};\n";
        return id;
    };
    std::string rows;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        auto w = labels(e.windows, name + "_windows_" + std::to_string(i));
        auto v = labels(e.webviews, name + "_webviews_" + std::to_string(i));
        rows += "    {" + string_literal(e.command) + ", " + string_literal(e.url_pattern) + ", " + w + ", " + v + "},\n";
    }
    decls += "constexpr ResolvedEntry " + name + "[] = {\n" + rows + "};\n\n";
    return name;
}

int fail(const std::string& message) {
    std::cerr << "quorvane-resolve-capabilities: " << message << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string output, target, service_origin;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if ((arg == "--output" || arg == "--target" || arg == "--service-origin") && i + 1 < argc) {
            (arg == "--output" ? output : arg == "--target" ? target : service_origin) = argv[++i];
        } else {
            files.emplace_back(arg);
        }
    }
    if (output.empty() || target.empty() || service_origin.empty() || files.empty())
        return fail("usage: quorvane-resolve-capabilities --output FILE --target PLATFORM "
                    "--service-origin ORIGIN FILE.json...");
    if (!k_platforms.contains(target)) return fail("unknown target platform " + target);

    try {
        std::map<std::string, Permission> permissions;
        std::vector<Capability> capabilities;
        std::set<std::string> identifiers;
        for (const auto& path : files) {
            auto text = quorvane::codegen::read_file(path);
            if (!text) throw Failure{"cannot read " + path};
            json doc;
            try {
                doc = json::parse(*text);
            } catch (const json::exception& e) {
                throw Failure{path + ": " + e.what()};
            }
            if (!doc.is_object()) throw Failure{path + ": expected a JSON object"};
            if (doc.contains("permission") && !doc.contains("identifier")) {
                read_permission_set(doc, path, permissions);
                continue;
            }
            auto id = string_at(doc, "identifier", path);
            only_keys(doc, {"$schema", "identifier", "description", "platforms", "local", "remote", "windows",
                            "webviews", "permissions"},
                      path);
            if (!identifiers.insert(id).second) throw Failure{path + ": capability " + id + " defined twice"};
            capabilities.push_back({path, id, std::move(doc)});
        }

        std::vector<Entry> allowed, denied;
        for (const auto& cap : capabilities) {
            auto platforms = strings(cap.doc, "platforms", cap.where, false);
            for (const auto& p : platforms)
                if (!k_platforms.contains(p)) throw Failure{cap.where + ": unknown platform " + p};
            // Permissions are checked on every platform, so a mobile-only capability cannot rot.
            std::vector<Entry> a, d;
            resolve(cap, permissions, service_origin, a, d);
            if (!platforms.empty() && std::find(platforms.begin(), platforms.end(), target) == platforms.end())
                continue;
            allowed.insert(allowed.end(), a.begin(), a.end());
            denied.insert(denied.end(), d.begin(), d.end());
        }

        std::string decls;
        auto allowed_name = emit("k_allowed", allowed, decls);
        auto denied_name = emit("k_denied", denied, decls);
        std::string text =
            "// Generated by quorvane-resolve-capabilities from capabilities/ for " + target +
            ". Do not edit.\n#include \"rules/acl.hpp\"\n\nnamespace quorvane::acl {\n\nnamespace {\n\n" + decls +
            "}  // namespace\n\nResolvedPolicy resolved_policy() { return {" + allowed_name + ", " + denied_name +
            "}; }\n\n}  // namespace quorvane::acl\n";
        if (!quorvane::codegen::write_if_changed(output, text)) throw Failure{"cannot write " + output};
    } catch (const Failure& f) {
        return fail(f.message);
    } catch (const json::exception& e) {
        return fail(e.what());
    }
    return 0;
}
