/*
 * Produces the stored text of a connection, either from entered fields or from an existing
 * credential. connection_for_credential picks a route by credential shape, gathers name and value
 * pairs, and hands them to credential_connection_fields, which validates them and writes the
 * version 2 form that parse_connection_blob reads. Pairs holding secrets are wiped by the function
 * that gathered them, after the text is written.
 */
#include "zevadev/connector_kit/integration/connection_descriptor.hpp"

#include <algorithm>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connector_kit/integration/catalog_connections.hpp"
#include "zevadev/connector_kit/integration/connection.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::connector_kit {

namespace json = platform::json;
using model::StorageError;

namespace {

StorageError no_connection() { return StorageError::invalid_value("provider takes no connection"); }

// Values are wiped before the map is cleared, since clearing alone leaves their bytes in freed
// memory.
void wipe_fields(std::map<std::string, std::string>& fields) {
    for (auto& [name, value] : fields) platform::wipe_string(value);
    fields.clear();
}

}  // namespace

// Returns the three OAuth values under their current names, whichever form the credential has.
// Text that parses as a current connection but lacks one of them is an error and is not tried as
// the older form. The caller has to wipe the returned pairs.
std::expected<std::vector<std::pair<std::string, std::string>>, StorageError> oauth_credential_parts(
    std::string_view provider_id, std::string_view credential) {
    std::vector<std::pair<std::string, std::string>> out;
    if (auto fields = parse_connection_blob(provider_id, credential)) {
        for (const char* name : {"instance_url", "client_id", "client_secret"}) {
            const std::string* value = fields->find(name);
            if (value == nullptr) return std::unexpected(StorageError::invalid_value("oauth credential"));
            out.emplace_back(name, *value);
        }
        return out;
    }
    if (credential.size() > kMaxConnectionTextBytes) return std::unexpected(StorageError::invalid_value("oauth credential"));
    auto parsed = json::parse(credential);
    if (!parsed || !parsed->is_object() || parsed->find("v") == nullptr) {
        return std::unexpected(StorageError::invalid_value("oauth credential"));
    }
    // Maps the older member names to the current field names, so "key" is returned as "client_id".
    const std::pair<const char*, const char*> names[] = {{"url", "instance_url"}, {"key", "client_id"}, {"secret", "client_secret"}};
    for (const auto& [member, name] : names) {
        json::Value* v = parsed->find(member);
        if (v == nullptr || !v->is_string()) return std::unexpected(StorageError::invalid_value("oauth credential"));
        out.emplace_back(name, v->as_string());
        // The parsed document holds its own copy of the value, so it is wiped once out has one.
        platform::wipe_string(v->as_string());
    }
    return out;
}

namespace {

void wipe_pairs(std::vector<std::pair<std::string, std::string>>& pairs) {
    for (auto& [name, value] : pairs) platform::wipe_string(value);
}

}  // namespace

// Validates as entered input, not stored, so the strict URL check and allowed_hosts apply. Blank
// optional fields are missing from the result.
std::expected<std::map<std::string, std::string>, StorageError> validate_connection_fields(
    std::string_view provider_id, const std::vector<std::pair<std::string, std::string>>& fields,
    const ProviderCatalog& catalog) {
    // With the catalog first and a flag last, this call selects the overload that does the
    // checking; the argument order is what keeps it from calling itself.
    auto accepted = validate_connection_fields(catalog, provider_id, fields, false);
    if (!accepted) return std::unexpected(accepted.error());
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : accepted->entries()) out.emplace(name, value);
    return out;
}

// Provider "p" with the single field "a" set to "b" gives
// {"v":2,"provider":"p","fields":{"a":"b"}}. Fields are written in name order because they come
// from a map, so the order of the input pairs does not matter.
std::expected<std::string, StorageError> credential_connection_fields(
    std::string_view provider_id, const std::vector<std::pair<std::string, std::string>>& fields,
    const ProviderCatalog& catalog) {
    auto accepted = validate_connection_fields(provider_id, fields, catalog);
    if (!accepted) return std::unexpected(accepted.error());
    std::string text = R"({"v":2,"provider":)";
    json::write_string(provider_id, text);
    text += R"(,"fields":{)";
    bool first = true;
    for (const auto& [name, value] : *accepted) {
        if (!first) text += ',';
        first = false;
        json::write_string(name, text);
        text += ':';
        json::write_string(value, text);
    }
    text += "}}";
    wipe_fields(*accepted);
    // Measured on the finished text, because names, punctuation and escapes count too.
    // parse_connection_blob refuses anything above the same limit, so longer text could be saved
    // but not read back.
    if (text.size() > kMaxConnectionTextBytes) {
        platform::wipe_string(text);
        return std::unexpected(StorageError::invalid_value("connection"));
    }
    return text;
}

// Rewrites an existing credential as connection text. Since all routes end in
// credential_connection_fields, old values must pass today's rules for entered input, and a
// credential that was once accepted can be refused here.
std::expected<std::string, StorageError> connection_for_credential(std::string_view provider_id,
                                                                   std::string_view credential,
                                                                   const ProviderCatalog& catalog) {
    const CatalogProvider* provider = catalog.find_provider(provider_id);
    if (provider == nullptr) return std::unexpected(no_connection());
    switch (provider->credential_shape) {
    case CredentialShape::instance_url_token: {
        // For this shape only the registered integration can split the credential into fields;
        // without one, the provider is treated as taking no connection.
        const auto integration = catalog.registered_integration(provider_id);
        if (integration == nullptr) return std::unexpected(no_connection());
        auto connection = integration->connection_from_credential(credential);
        if (!connection) return std::unexpected(connection.error());
        std::vector<std::pair<std::string, std::string>> fields = connection->fields;
        // The integration returns the URL apart from the other fields, but validation expects it
        // among them. If fields already held an instance_url, the second one would be refused as a
        // repeat.
        if (connection->instance_url) fields.emplace_back("instance_url", *connection->instance_url);
        auto text = credential_connection_fields(provider_id, fields, catalog);
        // The values exist twice by now, in the local copy and in the connection, and both are
        // wiped whether or not text was produced.
        wipe_pairs(fields);
        wipe_pairs(connection->fields);
        return text;
    }
    case CredentialShape::instance_url_key_secret: {
        auto parts = oauth_credential_parts(provider_id, credential);
        if (!parts) return std::unexpected(parts.error());
        auto text = credential_connection_fields(provider_id, *parts, catalog);
        wipe_pairs(*parts);
        return text;
    }
    case CredentialShape::fields: {
        auto stored = parse_connection_blob(provider_id, credential);
        if (!stored) return std::unexpected(stored.error());
        // Copied into pairs because validation takes a list of them, not the parsed fields.
        std::vector<std::pair<std::string, std::string>> fields(stored->entries().begin(), stored->entries().end());
        auto text = credential_connection_fields(provider_id, fields, catalog);
        wipe_pairs(fields);
        return text;
    }
    // Shapes without a case, such as built_in, end in the same error as an unknown provider.
    default: break;
    }
    return std::unexpected(no_connection());
}

// If either the provider or the method is unknown, the whole label becomes "Source"; ids are not
// shown, unlike in provider_method_title.
std::string method_source_label(std::string_view provider_id, std::string_view method_id,
                                const ProviderCatalog& catalog) {
    const CatalogProvider* provider = catalog.find_provider(provider_id);
    const CatalogMethod* method = catalog.find_method(provider_id, method_id);
    if (provider == nullptr || method == nullptr) return "Source";
    return provider->name + " \u00b7 " + method->label;
}

}  // namespace zevadev::connector_kit
