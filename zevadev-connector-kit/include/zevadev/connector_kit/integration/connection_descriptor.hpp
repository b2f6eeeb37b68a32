#pragma once

// The one text that carries a provider connection: {"v":2,"provider":id,"fields":{...}} with the
// fields in ascending byte order of their names, compact, at most 4,096 bytes. It holds secrets;
// every buffer that held a field value while it was written is wiped.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::connector_kit {

class ProviderCatalog;

// The fields the provider declares, by name; InvalidValue "provider takes no connection" for a
// provider the catalog lacks, "connection" for an undeclared field name.
std::expected<std::map<std::string, std::string>, model::StorageError> validate_connection_fields(
    std::string_view provider_id, const std::vector<std::pair<std::string, std::string>>& fields,
    const ProviderCatalog& catalog);

// instance_url, client_id and client_secret of an OAuth client credential: a stored descriptor,
// or a JSON object of at most 4,096 bytes with "url", "key" and "secret" beside "v"; else
// InvalidValue "oauth credential".
std::expected<std::vector<std::pair<std::string, std::string>>, model::StorageError>
oauth_credential_parts(std::string_view provider_id, std::string_view credential);

// The descriptor of the fields; InvalidValue "connection" above 4,096 bytes.
std::expected<std::string, model::StorageError> credential_connection_fields(
    std::string_view provider_id, const std::vector<std::pair<std::string, std::string>>& fields,
    const ProviderCatalog& catalog);

// The descriptor a saved credential gives, by the provider's credential kind; InvalidValue
// "provider takes no connection" for kinds that take none.
std::expected<std::string, model::StorageError> connection_for_credential(std::string_view provider_id,
                                                                          std::string_view credential,
                                                                          const ProviderCatalog& catalog);

// "<provider name> · <method label>", or "Source" when either is unknown.
std::string method_source_label(std::string_view provider_id, std::string_view method_id,
                                const ProviderCatalog& catalog);

}  // namespace zevadev::connector_kit
