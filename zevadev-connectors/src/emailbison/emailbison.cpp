/*
 * Turns stored credentials into an instance URL and token, and checks inputs and builds requests
 * for an EmailBison instance. Each customer has its own instance, so the URL travels inside the
 * input as `instance_url`: the prepare methods write it there and build_request reads it back as
 * the base. Credentials take one path through parse_emailbison_connection, whether for preparing
 * input, exporting the connection or testing it. Token copies held by connection objects and by
 * the functions that build them are overwritten after use. Methods return errors as values, and
 * the first failing check ends the call.
 */
#include "emailbison/emailbison.hpp"

#include <algorithm>
#include <cmath>

#include "providers.hpp"
#include "zevadev/connector_kit/integration/connection.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/platform/url.hpp"

namespace zevadev::connectors::emailbison {

namespace json = platform::json;
using json::Value;

namespace {

// A URL containing this text takes the separate path in check_emailbison_instance_url, where it
// must stand right after the host.
constexpr std::string_view mock_marker = "/smoke/provider-mock-";

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}
std::unexpected<StorageError> empty(const char* label) {
    return std::unexpected(StorageError::empty_value(label));
}

// Overwrites the whole allocation, spare capacity included.
void wipe(std::string& s) {
    // Growing to the capacity cannot reallocate, so the loop reaches the same buffer that held the
    // text. The volatile writes keep the compiler from dropping stores to memory that is not read
    // again.
    s.resize(s.capacity());
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// Wipes the string on every way out of a scope, early returns included. It holds a reference, so
// it must be declared after the string it guards.
struct Wiped {
    std::string& text;
    ~Wiped() { wipe(text); }
};

}  // namespace

EmailBisonConnection::~EmailBisonConnection() { wipe(api_token); }

// Takes both strings by value so that the guards can wipe these copies on success and failure
// alike.
Result<EmailBisonConnection> make_emailbison_connection(std::string url, std::string token) {
    Wiped wipe_url{url};
    Wiped wipe_token{token};
    auto origin = normalize_instance_url(url);
    if (!origin) return invalid("emailbison instance url");
    // Trimming serves only this blank test; the token is measured and stored as given. 4096 bytes
    // are accepted, 4097 are not.
    if (trim_text(token).empty()) return empty("emailbison token");
    if (token.size() > 4096 || has_control_character(token)) return invalid("emailbison token");
    // The result gets its own copy of the token before the guards clear the parameter.
    return EmailBisonConnection(std::move(*origin), std::string(token));
}

Result<EmailBisonConnection> parse_emailbison_connection(std::string_view credential) {
    // The vault's connection text; anything else is read as the older url-and-token form.
    if (auto fields = kit::parse_connection_blob("emailbison", credential)) {
        const std::string* url = fields->find("instance_url");
        const std::string* token = fields->find("api_token");
        // Text that parsed as a connection but lacks a field fails here and is not tried as the
        // older form.
        if (!url || !token) return invalid("connection");
        return make_emailbison_connection(*url, *token);
    }
    if (trim_text(credential).empty()) return empty("emailbison credential");
    // Refusing duplicate keys means that a credential cannot carry two tokens of which one is
    // silently picked.
    auto parsed = json::parse(credential, {.duplicate_keys = json::DuplicateKeys::Reject});
    if (!parsed) return invalid("emailbison credential");
    Value *v = nullptr, *url = nullptr, *token = nullptr;
    if (parsed->is_object()) {
        v = parsed->find("v");
        url = parsed->find("url");
        token = parsed->find("token");
    } else if (parsed->is_array() && parsed->size() == 3) {
        // The older form may also be an array in the fixed order version, url, token, equal to an
        // object with the keys v, url and token.
        v = &parsed->items()[0];
        url = &parsed->items()[1];
        token = &parsed->items()[2];
    }
    // as_i64() is empty when v is not an integer, and an empty optional differs from 1, so that
    // case is refused too. The token is wiped before the parsed value is released.
    if (!v || !url || !token || !url->is_string() || !token->is_string() || v->as_i64() != 1) {
        if (token && token->is_string()) wipe(token->as_string());
        return invalid("emailbison credential");
    }
    return make_emailbison_connection(std::move(url->as_string()), std::move(token->as_string()));
}

Result<std::string> check_emailbison_instance_url(const Value& input) {
    auto text = required_input_text(input, "instance_url");
    if (!text) return std::unexpected(text.error());
    const std::string& v = *text;
    // On this path the result keeps its path, so it cannot go through normalize_instance_url
    // whole; only the part before the path does.
    if (v.size() >= 8 && v.starts_with("https://") && v.find(mock_marker) != std::string::npos) {
        if (v.find_first_of("?#@") != std::string::npos) return invalid("emailbison instance url");
        const std::size_t slash = v.find('/', 8);
        if (slash == std::string::npos) return invalid("emailbison instance url");
        if (!normalize_instance_url(v.substr(0, slash))) return invalid("emailbison instance url");
        // The first test found the marker anywhere in the text; this one needs it at the start of
        // the path. /smoke/provider-mock-a passes and /x/smoke/provider-mock-a does not.
        if (!std::string_view(v).substr(slash).starts_with(mock_marker))
            return invalid("emailbison instance url");
        // Trailing slashes are dropped, so /smoke/provider-mock-a/ and /smoke/provider-mock-a give
        // the same base.
        std::string base = v;
        while (!base.empty() && base.back() == '/') base.pop_back();
        return base;
    }
    auto origin = normalize_instance_url(v);
    if (!origin) return invalid("emailbison instance url");
    return origin;
}

EmailBisonIntegration::EmailBisonIntegration(std::optional<std::string> base_url_override,
                                             DefinitionSource source)
    : DeclaredIntegration("emailbison", std::move(base_url_override), source) {}

Result<void> EmailBisonIntegration::validate_input(std::string_view method,
                                                   const Value& input) const {
    if (auto base = check_emailbison_instance_url(input); !base)
        return std::unexpected(base.error());
    return validate_method_input(method, input);
}

// Brings each query value to text and then applies one character rule to all of them. The values
// are only checked; the input is not changed. The cursor and page fields are left out of this
// rule.
Result<void> EmailBisonIntegration::check_query_values(const DeclaredMethod& m,
                                                       const Value& input) const {
    for (const RequestField& f : m.request->fields) {
        if (f.location != FieldLocation::query || f.input == "cursor" || f.input == "page")
            continue;
        const Value* v = input_value(input, f.input);
        // Absent, null and blank values are skipped, so this rule does not make a field required.
        if (!v || v->is_null()) continue;
        std::string text;
        if (v->is_string()) {
            text = std::string(trim_text(v->as_string()));
            if (text.empty()) continue;
        } else if (v->is_bool()) {
            text = v->as_bool() ? "true" : "false";
        } else if (v->is_number()) {
            if (auto i = v->as_i64())
                text = std::to_string(*i);
            else if (auto u = v->as_u64())
                text = std::to_string(*u);
            else {
                // Reached when neither integer form fits. Only whole numbers pass, so 2.5 is
                // refused, and the bound keeps the cast to a 64-bit integer in range.
                const auto d = v->as_finite_double();
                if (!d || std::trunc(*d) != *d || std::fabs(*d) > 9007199254740992.0)
                    return invalid(f.input.c_str());
                text = std::to_string(static_cast<std::int64_t>(*d));
            }
        } else {
            return invalid(f.input.c_str());
        }
        // Letters and digits mean ASCII only. Characters with a meaning in a query, such as & = %
        // and +, are refused, as are commas and accented letters.
        const bool ok = text.size() <= 200 && std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == ' ' || c == '_' || c == '.' || c == '@' || c == '-';
        });
        if (!ok) return invalid(f.input.c_str());
    }
    return {};
}

// The query-value rule runs after the one_of groups.
Result<void> EmailBisonIntegration::check_input(std::string_view method, const Value& input) const {
    auto m = declared_method(method);
    if (!m) return std::unexpected(m.error());
    return check_query_values(*m, input);
}

Result<std::optional<Value>> EmailBisonIntegration::request_body(std::string_view method,
                                                                 const Value& input) const {
    return emailbison_request_body(method, input);
}

Result<Value> EmailBisonIntegration::prepare_input_with_connection(
    std::string_view method, const Value& input,
    const std::optional<std::string>& instance_url) const {
    if (auto d = definition(); !d) return std::unexpected(d.error());
    if (!instance_url) return invalid("instance url");
    if (!input.is_object()) return invalid("provider input");
    // The caller's input stays unchanged. Setting the key replaces any instance_url the caller
    // gave, so the connection decides which host is used.
    Value copy = input;
    copy.set("instance_url", Value::string(*instance_url));
    // The URL is checked before the method's own input rules, the same order as in validate_input.
    if (auto base = check_emailbison_instance_url(copy); !base) return std::unexpected(base.error());
    if (auto ok = validate_method_input(method, copy); !ok) return std::unexpected(ok.error());
    return copy;
}

Result<kit::PreparedInput> EmailBisonIntegration::prepare_input_without_connection(
    std::string_view method, const Value& input,
    const std::optional<std::string>& credential) const {
    if (auto d = definition(); !d) return std::unexpected(d.error());
    // An absent credential is parsed as empty text, so it fails through the same checks as a bad
    // one.
    auto connection = parse_emailbison_connection(credential ? *credential : std::string_view{});
    if (!connection) return std::unexpected(connection.error());
    auto prepared = prepare_input_with_connection(method, input, connection->instance_url);
    if (!prepared) return std::unexpected(prepared.error());
    // The token is returned beside the input, not inside it, and is bound to the instance URL it
    // belongs to.
    return kit::PreparedInput{
        std::move(*prepared),
        kit::BoundSecret(connection->instance_url, std::string(connection->api_token))};
}

Result<kit::ProviderConnection> EmailBisonIntegration::connection_from_credential(
    std::string_view credential) const {
    auto connection = parse_emailbison_connection(credential);
    if (!connection) return std::unexpected(connection.error());
    kit::ProviderConnection out;
    out.instance_url = connection->instance_url;
    // This copies the token out of the connection, whose destructor wipes only its own string. The
    // returned fields still hold it.
    out.fields = {{"instance_url", connection->instance_url},
                  {"api_token", connection->api_token}};
    return out;
}

Result<void> EmailBisonIntegration::test_connection(std::string_view credential,
                                                    const kit::RequestSender& send) const {
    auto connection = parse_emailbison_connection(credential);
    if (!connection) return std::unexpected(connection.error());
    ProviderHttpRequest request;
    request.method = kit::ProviderHttpMethod::Get;
    request.url = connection->instance_url + "/api/users";
    request.headers.emplace_back("Authorization", "Bearer " + connection->api_token);
    auto answer = send(request);
    // Wiped before the answer is looked at, so the header is cleared whether or not the call
    // succeeded. It is the only header, hence front().
    wipe(request.headers.front().second);
    if (!answer) return std::unexpected(answer.error());
    // Any status up to 299 passes. Of the body only the size matters, at most 262144 bytes in
    // compact form; its content is not read.
    if (answer->status > 299) return invalid("emailbison connection test");
    if (json::to_compact(answer->body).size() > 262144) return invalid("emailbison connection test");
    return {};
}

// Checks the instance URL and query values itself, so these rules hold even if validate_input was
// not called first.
Result<ProviderHttpRequest> EmailBisonIntegration::build_request(std::string_view method,
                                                                 const Value& input) const {
    auto m = check_method_not_removed(method);
    if (!m) return std::unexpected(m.error());
    auto base = check_emailbison_instance_url(input);
    if (!base) return std::unexpected(base.error());
    if (auto ok = check_query_values(*m, input); !ok) return std::unexpected(ok.error());
    return build_request_at(*m, input, std::move(*base));
}

}  // namespace zevadev::connectors::emailbison

namespace zevadev::connectors::detail {

// The shared object is const, so its holders can call only const methods on it.
IntegrationPtr make_emailbison_integration(Override base) {
    return std::make_shared<const emailbison::EmailBisonIntegration>(std::move(base));
}

}  // namespace zevadev::connectors::detail
