/*
 * Holds connection values by name, reduces instance URLs to one form, and unpacks stored
 * connection text. parse_connection_blob checks the envelope and the provider id, then fills a
 * RawConnectionFields; whether the names and values suit the provider is left to catalog
 * validation. Values are wiped before they are replaced or cleared.
 */
#include "zevadev/connector_kit/integration/connection.hpp"

#include "zevadev/connector_kit/integration/request_wipe.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/platform/url.hpp"

namespace zevadev::connector_kit {

namespace json = platform::json;
using model::StorageError;

RawConnectionFields& RawConnectionFields::operator=(RawConnectionFields&& other) noexcept {
    // Assigning to itself would otherwise wipe the values that are about to be moved.
    if (this != &other) {
        wipe();
        fields_ = std::move(other.fields_);
    }
    return *this;
}

void RawConnectionFields::set(std::string name, std::string value) {
    // A new name starts with an empty string, so the wipe below has an effect only when an earlier
    // value is being replaced.
    auto [it, added] = fields_.try_emplace(std::move(name));
    platform::wipe_string(it->second);
    it->second = std::move(value);
}

// The pointer refers to the stored string itself, so it must not be used after wipe or after the
// fields are assigned over.
const std::string* RawConnectionFields::find(std::string_view name) const {
    auto it = fields_.find(name);
    return it == fields_.end() ? nullptr : &it->second;
}

void RawConnectionFields::wipe() noexcept {
    // Clearing frees the strings without overwriting them, so the wipe has to come first. Only
    // values are wiped, not names.
    for (auto& [name, value] : fields_) platform::wipe_string(value);
    fields_.clear();
}

namespace {

// A parsed document whose strings are wiped when it goes.
struct WipedDocument {
    json::Value value;
    ~WipedDocument() { wipe_json_strings(value); }
};

std::expected<RawConnectionFields, StorageError> unreadable() {
    return std::unexpected(StorageError::invalid_value("connection"));
}

}  // namespace

std::expected<std::string, StorageError> normalize_instance_url(std::string_view text) {
    const auto refuse = [] { return std::unexpected(StorageError::invalid_value("instance url")); };
    if (text.size() > 2048) return refuse();
    // Looked for in the raw text, so queries, fragments, user info and backslashes are refused
    // before any parsing.
    if (text.find_first_of("#?@\\") != std::string_view::npos) return refuse();
    if (!model::validate_custom_http_endpoint(text)) return refuse();
    auto url = platform::parse_url(text);
    if (!url || url->port || url->host.text.empty()) return refuse();
    // Trailing dots are removed before the length test, so "a.xy." and "a.xy" give the same result
    // and the 253 limit counts only what is kept.
    std::string host = url->host.text;
    while (!host.empty() && host.back() == '.') host.pop_back();
    if (host.empty() || host.size() > 253) return refuse();
    return "https://" + host;
}

// Adds rules for typed URLs on top of normalize_instance_url: no bracketed host, no port but 443,
// and a host that parses as a domain. The extra parsing only tests; the value returned is the
// normalized one.
std::expected<std::string, StorageError> check_entered_instance_url(std::string_view text) {
    auto normal = normalize_instance_url(text);
    if (!normal) return normal;
    const auto refuse = [] { return std::unexpected(StorageError::invalid_value("instance url")); };
    // The authority as written, before the parser drops a default port.
    std::string_view rest = text;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    std::string_view authority = rest.substr(0, rest.find('/'));
    if (!authority.empty() && authority.front() == '[') return refuse();
    std::string_view host = authority;
    if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        // Compared as text, so "a.xy:443" passes, while "a.xy:" and "a.xy:0443" are refused.
        if (authority.substr(colon + 1) != "443") return refuse();
        host = authority.substr(0, colon);
    } else {
        while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    }
    auto parsed = platform::parse_url("https://" + std::string(host) + "/");
    if (!parsed || parsed->host.kind != platform::UrlHostKind::Domain) return refuse();
    return normal;
}

// Accepts an object with exactly the keys v, provider and fields, or an array of those three
// values in that order. Failures share one "connection" error. An empty fields object is valid and
// gives an empty result.
std::expected<RawConnectionFields, StorageError> parse_connection_blob(std::string_view provider_id,
                                                                       std::string_view text) {
    if (text.size() > kMaxConnectionTextBytes) return unreadable();
    auto parsed = json::parse(text, json::ParseOptions{.duplicate_keys = json::DuplicateKeys::Keep});
    if (!parsed) return unreadable();
    WipedDocument doc{std::move(*parsed)};

    const json::Value* version = nullptr;
    const json::Value* provider = nullptr;
    const json::Value* fields = nullptr;
    if (doc.value.is_object()) {
        for (const auto& member : doc.value.members()) {
            // Points at the variable to fill, so one test covers both an unknown key (no slot) and
            // a repeated one (slot already filled).
            const json::Value** slot = member.key == "v"          ? &version
                                       : member.key == "provider" ? &provider
                                       : member.key == "fields"   ? &fields
                                                                  : nullptr;
            if (slot == nullptr || *slot != nullptr) return unreadable();  // unknown or repeated
            *slot = &member.value;
        }
    } else if (doc.value.is_array() && doc.value.size() == 3) {
        version = &doc.value.items()[0];
        provider = &doc.value.items()[1];
        fields = &doc.value.items()[2];
    } else {
        return unreadable();
    }
    if (version == nullptr || provider == nullptr || fields == nullptr) return unreadable();
    auto v = version->is_number() ? version->as_u64() : std::nullopt;
    if (!v || *v > 255 || *v != 2) return unreadable();
    // Text saved for one provider cannot be read as another's.
    if (!provider->is_string() || provider->as_string() != provider_id) return unreadable();
    if (!fields->is_object()) return unreadable();
    RawConnectionFields out;
    for (const auto& member : fields->members()) {
        if (!member.value.is_string()) return unreadable();
        out.set(member.key, member.value.as_string());  // a repeated name keeps its last value
    }
    return out;
}

}  // namespace zevadev::connector_kit
