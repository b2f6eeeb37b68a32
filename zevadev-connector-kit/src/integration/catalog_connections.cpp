/*
 * Checks connection fields against a provider's catalog entry and builds OAuth credentials from
 * them. Entered pairs go straight to validate_connection_fields, while stored text is first
 * unpacked by parse_connection_blob and then passes the same rules with stored set to true. OAuth
 * credentials come from the accepted fields or from an older text form, and both routes end in
 * build_oauth_credential. Intermediate copies of values are wiped along the way, so new steps that
 * copy a value need to do the same.
 */
#include "zevadev/connector_kit/integration/catalog_connections.hpp"

#include <algorithm>
#include <array>

#include "zevadev/connector_kit/integration/request_wipe.hpp"
#include "zevadev/model/lasting_label.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::connector_kit {

namespace json = platform::json;
using model::StorageError;

namespace {

// Counted in bytes, not characters. It bounds non-URL fields and the OAuth id and secret; URLs
// have their own limit in normalize_instance_url.
constexpr std::size_t kMaxValueBytes = 1024;

std::unexpected<StorageError> invalid(std::string_view label) {
    return std::unexpected(StorageError::invalid_value(model::lasting_label(label)));
}

// No character below U+0020 and none of U+007F to U+009F.
bool free_of_controls(std::string_view text) {
    // next_code_point advances pos, which is why the loop has no increment. Testing bytes instead
    // would refuse ordinary text: U+00C0 is stored as C3 80, and the 80 alone would look like a
    // control character.
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = model::next_code_point(text, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

// A host matches "*" + suffix when it is longer than the suffix and ends with it, any other
// pattern only when equal.
bool host_allowed(std::string_view host, const std::vector<std::string>& patterns) {
    // An empty list allows any host. Pattern "*.xy" has the suffix ".xy", so "a.xy" passes (4
    // bytes against 3) but "xy" does not; a bare "*" has an empty suffix and passes any host that
    // is not empty.
    if (patterns.empty()) return true;
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
        if (!pattern.empty() && pattern.front() == '*') {
            const std::string_view suffix = std::string_view(pattern).substr(1);
            return host.size() > suffix.size() && host.ends_with(suffix);
        }
        return host == pattern;
    });
}

// URL fields come back normalized, other fields come back byte for byte, without trimming. Errors
// carry the field's label, so the caller can tell which field was refused.
std::expected<std::string, StorageError> checked_value(const CatalogConnectionField& field,
                                                       std::string_view value, bool stored) {
    if (field.kind == CatalogConnectionField::Kind::url) {
        const std::string_view trimmed = model::trim_white_space(value);
        // Entered URLs get the stricter check and the allowed_hosts test below. Stored ones are
        // only normalized again, so a later change to allowed_hosts does not make them unreadable.
        auto url = stored ? normalize_instance_url(trimmed) : check_entered_instance_url(trimmed);
        if (!url) return invalid(field.label);
        if (!stored) {
            std::string_view host = *url;
            while (host.starts_with("https://")) host.remove_prefix(8);
            if (!host_allowed(host, field.allowed_hosts)) return invalid(field.label);
        }
        return std::move(*url);
    }
    if (value.size() > kMaxValueBytes || !free_of_controls(value)) return invalid(field.label);
    return std::string(value);
}

// The strings of a parsed document are wiped when it goes.
struct WipedDocument {
    json::Value value;
    ~WipedDocument() { wipe_json_strings(value); }
};

}  // namespace

// Works in three passes: each pair is checked by itself, then required fields are looked for, then
// the credential shape adds its own demands. The first failure ends the call, and nothing partial
// is returned.
std::expected<ConnectionFields, StorageError> validate_connection_fields(
    const ProviderCatalog& catalog, std::string_view provider_id, const ConnectionPairs& pairs,
    bool stored) {
    const CatalogProvider* provider = catalog.find_provider(provider_id);
    if (provider == nullptr || provider->connection_fields.empty())
        return invalid("provider takes no connection");
    ConnectionFields out;  // wiped on every way out
    for (const auto& [name, value] : pairs) {
        auto field = std::find_if(provider->connection_fields.begin(),
                                  provider->connection_fields.end(),
                                  [&](const CatalogConnectionField& f) { return f.name == name; });
        // Only values already accepted count as repeats, because blank ones are never put in out.
        // A blank pair with an unknown name is still refused, since this test runs before the
        // blank one.
        if (field == provider->connection_fields.end() || out.find(name) != nullptr)
            return invalid("connection");
        // A blank value is treated as if the field had not been sent: harmless for an optional
        // field, reported as empty_value by the next loop for a required one.
        if (model::is_blank(value)) continue;
        auto checked = checked_value(*field, value, stored);
        if (!checked) return std::unexpected(checked.error());
        out.set(name, std::move(*checked));
    }
    for (const auto& field : provider->connection_fields) {
        if (field.required && out.find(field.name) == nullptr)
            return std::unexpected(StorageError::empty_value(model::lasting_label(field.label)));
    }
    // These demands hold even if the catalog does not mark the fields as required. The fields
    // shape adds none, and any shape without a case here is refused.
    switch (provider->credential_shape) {
        case CredentialShape::instance_url_token: {
            const std::string* url = out.find("instance_url");
            if (url == nullptr || out.find("api_token") == nullptr) return invalid("connection");
            if (auto ok = normalize_instance_url(*url); !ok) return std::unexpected(ok.error());
            break;
        }
        case CredentialShape::instance_url_key_secret:
            // The credential is built only to see whether it can be, then dropped; its destructor
            // wipes the id and secret.
            if (auto oauth = oauth_credential_from_connection(out); !oauth)
                return std::unexpected(oauth.error());
            break;
        case CredentialShape::fields: break;
        default: return invalid("provider takes no connection");
    }
    return out;
}

std::expected<ConnectionFields, StorageError> validate_connection_fields(
    std::string_view provider_id, const ConnectionPairs& pairs, bool stored) {
    return validate_connection_fields(provider_catalog(), provider_id, pairs, stored);
}

// Envelope errors come from parse_connection_blob, field errors from validation. Names repeated in
// the text are already merged by the parser, so the repeat test in validation does not see them.
std::expected<ConnectionFields, StorageError> read_stored_connection(
    const ProviderCatalog& catalog, std::string_view provider_id, std::string_view text) {
    auto raw = parse_connection_blob(provider_id, text);
    if (!raw) return std::unexpected(raw.error());
    ConnectionPairs pairs;
    for (const auto& [name, value] : raw->entries()) pairs.emplace_back(name, value);
    // The values now live in pairs, so the first copy can go. The pairs are wiped after validation
    // whether it succeeded or failed.
    raw->wipe();
    auto fields = validate_connection_fields(catalog, provider_id, pairs, true);
    for (auto& [name, value] : pairs) platform::wipe_string(value);
    return fields;
}

// Returns a copy, which the caller has to wipe if the value is secret. An absent field is an error
// here, unlike the null that find gives.
std::expected<std::string, StorageError> required_connection_value(const ConnectionFields& fields,
                                                                   std::string_view name) {
    const std::string* value = fields.find(name);
    if (value == nullptr) return invalid("connection");
    return *value;
}

OAuthCredential::OAuthCredential(std::string instance_url, std::string client_id,
                                 std::string client_secret)
    : instance_url_(std::move(instance_url)),
      client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)) {}

OAuthCredential::OAuthCredential(OAuthCredential&& other) noexcept
    : instance_url_(std::move(other.instance_url_)),
      client_id_(std::move(other.client_id_)),
      client_secret_(std::move(other.client_secret_)) {}

OAuthCredential& OAuthCredential::operator=(OAuthCredential&& other) noexcept {
    // Without this test, assigning an object to itself would wipe its own id and secret.
    if (this != &other) {
        // Assignment alone does not promise to overwrite the old characters, so they are wiped
        // first. The instance URL is not treated as secret and is just replaced.
        platform::wipe_string(client_id_);
        platform::wipe_string(client_secret_);
        instance_url_ = std::move(other.instance_url_);
        client_id_ = std::move(other.client_id_);
        client_secret_ = std::move(other.client_secret_);
    }
    return *this;
}

OAuthCredential::~OAuthCredential() {
    platform::wipe_string(client_id_);
    platform::wipe_string(client_secret_);
}

// Every refusal gives the same "oauth credential" error, whichever part failed. The strings are
// copied into the result, so callers may wipe their own right after the call.
std::expected<OAuthCredential, StorageError> build_oauth_credential(std::string_view instance_url,
                                                                    std::string_view client_id,
                                                                    std::string_view client_secret) {
    const auto refuse = [] { return invalid("oauth credential"); };
    auto url = normalize_instance_url(instance_url);
    if (!url) return refuse();
    for (std::string_view part : {client_id, client_secret}) {
        if (model::is_blank(part) || part.size() > kMaxValueBytes || !free_of_controls(part))
            return refuse();
    }
    // Applies to the id alone; a secret may contain a colon.
    if (client_id.find(':') != std::string_view::npos) return refuse();
    return OAuthCredential(std::move(*url), std::string(client_id), std::string(client_secret));
}

std::expected<OAuthCredential, StorageError> oauth_credential_from_connection(
    const ConnectionFields& fields) {
    std::array<std::string, 3> values;
    // The order must match the parameters of build_oauth_credential, since values are passed on by
    // index.
    const std::array<std::string_view, 3> names{"instance_url", "client_id", "client_secret"};
    auto wipe_all = [&] {
        for (auto& value : values) platform::wipe_string(value);
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto value = required_connection_value(fields, names[i]);
        if (!value) {
            // Earlier rounds may have filled some slots: if client_secret is missing, the URL and
            // the id are already in values.
            wipe_all();
            return std::unexpected(value.error());
        }
        values[i] = std::move(*value);
    }
    auto credential = build_oauth_credential(values[0], values[1], values[2]);
    wipe_all();
    return credential;
}

// Tries the current form first and falls back to the older one on any failure. Once the fields are
// read, the answer of oauth_credential_from_connection is final. A current-form text that fails
// validation also reaches the fallback, is refused there for its keys or length, and so reports
// "oauth credential" instead of the first error.
std::expected<OAuthCredential, StorageError> read_oauth_credential(const ProviderCatalog& catalog,
                                                                   std::string_view provider_id,
                                                                   std::string_view text) {
    if (auto fields = read_stored_connection(catalog, provider_id, text))
        return oauth_credential_from_connection(*fields);
    // The older form: {"v":1,"url":..,"key":..,"secret":..}, or those four values in order.
    const auto refuse = [] { return invalid("oauth credential"); };
    if (text.size() > kMaxConnectionTextBytes) return refuse();
    // Repeated keys are kept so that the slot test below can see and refuse them.
    auto parsed = json::parse(text, json::ParseOptions{.duplicate_keys = json::DuplicateKeys::Keep});
    if (!parsed) return refuse();
    WipedDocument doc{std::move(*parsed)};
    // The slots point into doc, which therefore has to stay alive until the credential is built.
    std::array<const json::Value*, 4> slots{};
    constexpr std::array<std::string_view, 4> keys{"v", "url", "key", "secret"};
    if (doc.value.is_object()) {
        for (const auto& member : doc.value.members()) {
            auto at = std::find(keys.begin(), keys.end(), member.key);
            if (at == keys.end()) return refuse();
            // The position in keys picks the slot, so "key" goes to slot 2, the same place it has
            // in the array form. After this both forms are handled alike.
            const json::Value*& slot = slots[static_cast<std::size_t>(at - keys.begin())];
            if (slot != nullptr) return refuse();
            slot = &member.value;
        }
    } else if (doc.value.is_array() && doc.value.size() == 4) {
        for (std::size_t i = 0; i < 4; ++i) slots[i] = &doc.value.items()[i];
    } else {
        return refuse();
    }
    // Catches an object that lacks one of the four keys; the array form has filled all slots.
    if (std::any_of(slots.begin(), slots.end(), [](const json::Value* v) { return v == nullptr; }))
        return refuse();
    auto version = slots[0]->is_number() ? slots[0]->as_u64() : std::nullopt;
    if (!version || *version != 1) return refuse();
    for (std::size_t i = 1; i < 4; ++i)
        if (!slots[i]->is_string()) return refuse();
    return build_oauth_credential(slots[1]->as_string(), slots[2]->as_string(),
                                  slots[3]->as_string());
}

}  // namespace zevadev::connector_kit
