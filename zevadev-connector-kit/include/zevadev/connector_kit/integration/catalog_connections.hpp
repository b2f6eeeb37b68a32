#pragma once

// Connection fields of the catalog's providers: the values a multi-field credential holds
// (an instance address, several secrets, an OAuth client), checked against the fields the
// provider declares, and the OAuth client credential read from either stored form. Every value
// is a secret and is wiped when released; names, labels and the instance address are not.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connector_kit/integration/connection.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::connector_kit {

// Declared field name to value, ordered by the names' bytes.
using ConnectionFields = RawConnectionFields;
using ConnectionPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs checked against the provider's declared fields: build mode (`stored` false) for
// values entered or converted, stored mode for a stored text read back. InvalidValue "provider
// takes no connection", "connection" (an undeclared or repeated name, a missing shape entry), a
// field's label (a bad value); EmptyValue of a field's label for a required field left blank.
std::expected<ConnectionFields, model::StorageError> validate_connection_fields(
    const ProviderCatalog& catalog, std::string_view provider_id, const ConnectionPairs& pairs,
    bool stored);
std::expected<ConnectionFields, model::StorageError> validate_connection_fields(
    std::string_view provider_id, const ConnectionPairs& pairs, bool stored);

// A stored version-2 text read back and checked in stored mode.
std::expected<ConnectionFields, model::StorageError> read_stored_connection(
    const ProviderCatalog& catalog, std::string_view provider_id, std::string_view text);

// A copy of one value, which its holder wipes; InvalidValue "connection" without an entry.
std::expected<std::string, model::StorageError> required_connection_value(
    const ConnectionFields& fields, std::string_view name);

// An OAuth client: its instance's canonical address and the client id and secret as entered.
class OAuthCredential {
public:
    OAuthCredential(std::string instance_url, std::string client_id, std::string client_secret);
    OAuthCredential(OAuthCredential&& other) noexcept;
    OAuthCredential& operator=(OAuthCredential&& other) noexcept;
    OAuthCredential(const OAuthCredential&) = delete;
    OAuthCredential& operator=(const OAuthCredential&) = delete;
    ~OAuthCredential();

    const std::string& instance_url() const noexcept { return instance_url_; }
    const std::string& client_id() const noexcept { return client_id_; }
    const std::string& client_secret() const noexcept { return client_secret_; }

private:
    std::string instance_url_;
    std::string client_id_;
    std::string client_secret_;
};

// InvalidValue "oauth credential" for a bad address, a blank, over-long or control-holding id or
// secret, or an id holding ":" (it becomes the user part of a Basic credential).
std::expected<OAuthCredential, model::StorageError> build_oauth_credential(
    std::string_view instance_url, std::string_view client_id, std::string_view client_secret);
// From the fields "instance_url", "client_id" and "client_secret".
std::expected<OAuthCredential, model::StorageError> oauth_credential_from_connection(
    const ConnectionFields& fields);
// From a version-2 connection text, else from the older {"v":1,"url","key","secret"} text.
std::expected<OAuthCredential, model::StorageError> read_oauth_credential(
    const ProviderCatalog& catalog, std::string_view provider_id, std::string_view text);

}  // namespace zevadev::connector_kit
