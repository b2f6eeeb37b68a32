/*
 * Puts a provider's credential into an outgoing request, as a header, query parameter, body field,
 * path segment or basic login. apply_provider_auth is the entry: it checks the headers already
 * there, then follows the declared kind, and connection fields go through apply_placement one by
 * one. All routes end in a few writers that refuse to overwrite what the request already carries.
 * Temporary strings built from a secret are wiped in several places, so the order of append, wipe
 * and move matters when changing this code.
 */
#include "zevadev/connector_kit/integration/auth.hpp"

#include <algorithm>

#include "zevadev/model/custom_http.hpp"
#include "zevadev/platform/base64.hpp"
#include "zevadev/platform/bytes.hpp"

namespace zevadev::connector_kit {

namespace {

using model::StorageError;
using Result = std::expected<void, StorageError>;

// One message serves the refusals here, so an error tells neither which check failed nor any part
// of the credential.
Result refuse() { return std::unexpected(StorageError::invalid_value("provider authentication")); }

// U+0000 to U+001F (tab included) and U+007F to U+009F.
bool has_control(std::string_view text) { return !model::validate_request_header_value(text); }

// Folds only A to Z and ignores the locale, which is enough for header names, since they are ASCII
// tokens.
bool iequals(std::string_view a, std::string_view b) noexcept {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool has_header(const ProviderHttpRequest& request, std::string_view name) {
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [&](const auto& pair) { return iequals(pair.first, name); });
}

// These are the characters a URL carries unescaped, so an accepted name can be appended as it is
// and compared byte for byte with names already in the query.
bool is_query_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~';
    });
}

// Moves `next` into the request's URL, zeroing the old text first so no copy of a secret is
// left behind in freed memory.
void replace_url(ProviderHttpRequest& request, std::string& next) {
    platform::wipe_string(request.url);
    request.url.swap(next);
    platform::wipe_string(next);
}

// Each header is compared with those before it, so a list holding both "X-Key" and "x-key" is
// refused. The later has_header test can then rely on names being unique.
Result check_existing_headers(const ProviderHttpRequest& request) {
    for (std::size_t i = 0; i < request.headers.size(); ++i) {
        const auto& [name, value] = request.headers[i];
        if (!is_http_token(name) || value.empty() || has_control(value)) return refuse();
        for (std::size_t j = 0; j < i; ++j) {
            if (iequals(request.headers[j].first, name)) return refuse();
        }
    }
    return {};
}

// Fills every "{name}" before the question mark and leaves the query alone. With name "id" and
// value "42", "/a/{id}/b/{id}?q={id}" becomes "/a/42/b/42?q={id}". A path without the placeholder
// is refused, because the credential would otherwise be dropped silently.
Result apply_path(ProviderHttpRequest& request, std::string_view name, std::string_view value) {
    const std::string placeholder = "{" + std::string(name) + "}";
    const std::size_t question = request.url.find('?');
    // The views below point into request.url, so the URL must stay unchanged until the new text is
    // complete.
    std::string_view url = request.url;
    std::string_view path = url.substr(0, question);
    std::string_view rest = question == std::string_view::npos ? std::string_view{} : url.substr(question);
    // As a whole segment, a dot or two dots would be read as a step within the path and lead to
    // another resource.
    if (value == "." || value == "..") return refuse();
    if (path.find(placeholder) == std::string_view::npos) return refuse();
    std::string encoded = model::percent_encode_component(value);
    std::string next;
    next.reserve(request.url.size() + encoded.size() * 2);
    // The search resumes after the placeholder in the old path, so inserted text is never scanned
    // again.
    for (std::size_t at = 0;;) {
        const std::size_t hit = path.find(placeholder, at);
        if (hit == std::string_view::npos) {
            next.append(path.substr(at));
            break;
        }
        next.append(path.substr(at, hit - at));
        next.append(encoded);
        at = hit + placeholder.size();
    }
    next.append(rest);
    platform::wipe_string(encoded);
    replace_url(request, next);
    return {};
}

// Resolves the named connection fields and hands them to the matching writer. A missing or empty
// field, or one with control characters, refuses the placement before the request is touched.
Result apply_placement(ProviderHttpRequest& request, const AuthPlacement& placement,
                       const RawConnectionFields& fields) {
    if (const auto* p = std::get_if<AuthPlacement::Header>(&placement.kind)) {
        auto value = connection_field_value(fields, p->field);
        if (!value) return refuse();
        return add_request_header(request, p->name, p->prefix + std::string(*value));
    }
    if (const auto* p = std::get_if<AuthPlacement::Query>(&placement.kind)) {
        auto value = connection_field_value(fields, p->field);
        if (!value) return refuse();
        return add_query_parameter(request, p->name, *value);
    }
    if (const auto* p = std::get_if<AuthPlacement::Body>(&placement.kind)) {
        // The body must already be a JSON object without this key, so the credential can't replace
        // a value the caller set.
        if (!request.body || !request.body->is_object() || request.body->find(p->name) != nullptr) {
            return refuse();
        }
        auto value = connection_field_value(fields, p->field);
        if (!value) return refuse();
        request.body->append(p->name, platform::json::Value::string(std::string(*value)));
        return {};
    }
    if (const auto* p = std::get_if<AuthPlacement::Path>(&placement.kind)) {
        auto value = connection_field_value(fields, p->field);
        if (!value) return refuse();
        return apply_path(request, p->name, *value);
    }
    // Basic is the one kind left here; std::get throws if a new alternative is added without its
    // own branch above.
    const auto& basic = std::get<AuthPlacement::Basic>(placement.kind);
    auto username = connection_field_value(fields, basic.username);
    if (!username) return refuse();
    auto password = connection_field_value(fields, basic.password);
    if (!password) return refuse();
    return apply_basic_auth(request, *username, *password);
}

}  // namespace

// Takes the value by value so that it can wipe its own copy on refusal; on success the text moves
// into the request.
Result add_request_header(ProviderHttpRequest& request, std::string_view name, std::string value) {
    if (!is_http_token(name) || value.empty() || has_control(value) || has_header(request, name)) {
        platform::wipe_string(value);
        return refuse();
    }
    request.headers.emplace_back(std::string(name), std::move(value));
    return {};
}

Result add_query_parameter(ProviderHttpRequest& request, std::string_view name,
                           std::string_view value) {
    if (!is_query_name(name) || value.empty() || has_control(value)) return refuse();
    // Text after '#' is a fragment and isn't sent to the server, so a parameter appended there
    // would be lost.
    if (has_control(request.url) || request.url.find('#') != std::string::npos) return refuse();
    const std::size_t question = request.url.find('?');
    if (question != std::string::npos) {
        std::string_view query = std::string_view(request.url).substr(question + 1);
        // Walks the pieces between ampersands. For "a=1&b" the position goes 0, 4, 6 and stops
        // past the size of 5; the piece "b" has no '=' and counts as a name in full.
        for (std::size_t at = 0; at <= query.size();) {
            std::size_t amp = query.find('&', at);
            if (amp == std::string_view::npos) amp = query.size();
            std::string_view piece = query.substr(at, amp - at);
            if (piece.substr(0, piece.find('=')) == name) return refuse();
            at = amp + 1;
        }
    }
    std::string encoded = model::percent_encode_component(value);
    std::string next;
    // The 2 covers the separator and the '=', so the buffer never grows and leaves no partial copy
    // behind.
    next.reserve(request.url.size() + 2 + name.size() + encoded.size());
    next.append(request.url);
    next.push_back(question == std::string::npos ? '?' : '&');
    next.append(name);
    next.push_back('=');
    next.append(encoded);
    platform::wipe_string(encoded);
    replace_url(request, next);
    return {};
}

Result apply_basic_auth(ProviderHttpRequest& request, std::string_view username,
                        std::string_view password) {
    // The receiver splits the login at the first colon, so a colon in the username would shift
    // part of it into the password. A colon in the password does no harm.
    if (username.empty() || has_control(username) || password.empty() || has_control(password) ||
        username.find(':') != std::string_view::npos) {
        return refuse();
    }
    std::string joined;
    // Reserving the full length first keeps the appends from reallocating, which would leave
    // unwiped pieces of the login in freed memory.
    joined.reserve(username.size() + 1 + password.size());
    joined.append(username);
    joined.push_back(':');
    joined.append(password);
    std::string encoded = platform::base64_encode(platform::as_bytes(joined));
    platform::wipe_string(joined);
    std::string value;
    value.reserve(6 + encoded.size());
    value.append("Basic ");
    value.append(encoded);
    platform::wipe_string(encoded);
    return add_request_header(request, "Authorization", std::move(value));
}

// The returned view points into the field map, so it is valid only while that map lives unchanged.
std::expected<std::string_view, StorageError> connection_field_value(const RawConnectionFields& fields,
                                                                     std::string_view name) {
    const std::string* value = fields.find(name);
    if (value == nullptr || value->empty() || has_control(*value)) {
        return std::unexpected(StorageError::invalid_value("provider authentication"));
    }
    return std::string_view(*value);
}

Result apply_provider_auth(ProviderHttpRequest& request, const ProviderAuth& declaration,
                           std::string_view credential) {
    if (auto ok = check_existing_headers(request); !ok) return ok;
    if (const auto* header = std::get_if<ProviderAuth::Header>(&declaration.kind)) {
        std::string value;
        value.reserve(header->prefix.size() + credential.size());
        value.append(header->prefix);
        value.append(credential);
        return add_request_header(request, header->name, std::move(value));
    }
    if (const auto* query = std::get_if<ProviderAuth::Query>(&declaration.kind)) {
        return add_query_parameter(request, query->name, credential);
    }
    if (const auto* basic = std::get_if<ProviderAuth::Basic>(&declaration.kind)) {
        return basic->fixed_is_username ? apply_basic_auth(request, basic->fixed, credential)
                                        : apply_basic_auth(request, credential, basic->fixed);
    }
    if (std::holds_alternative<ProviderAuth::CredentialHeaders>(declaration.kind)) {
        auto pairs = model::parse_provider_credential_fields(credential);
        if (!pairs) return std::unexpected(std::move(pairs.error()));
        Result result;
        // The loop goes on after a refusal so that the remaining values are still wiped, while the
        // first error is kept.
        for (auto& field : *pairs) {
            if (result) result = add_request_header(request, field.name, std::move(field.value));
            platform::wipe_string(field.value);
        }
        return result;
    }
    if (std::holds_alternative<ProviderAuth::OAuth>(declaration.kind)) return refuse();
    const auto& declared = std::get<ProviderAuth::Fields>(declaration.kind);
    auto fields = parse_connection_blob(declared.provider_id, credential);
    if (!fields) return refuse();
    // Placements apply in declared order and aren't rolled back. After a refusal the request may
    // hold some of the credentials, so it must not be sent.
    for (const auto& placement : declared.placements) {
        if (auto ok = apply_placement(request, placement, *fields); !ok) return ok;
    }
    return {};  // the field map wipes its values as it goes
}

}  // namespace zevadev::connector_kit
