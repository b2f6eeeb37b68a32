#pragma once

// Puts a user's provider credential into an outgoing request, as the catalog method declares:
// a header, a query parameter, HTTP Basic, the header pairs of a custom HTTP key, or the
// fields of a connection text placed into headers, query, JSON body and path. Anything that
// would make a malformed or ambiguous request (a repeated header or parameter, a control
// character, a missing placeholder) is refused, never repaired. Every refusal is InvalidValue
// "provider authentication" and says nothing of the credential, the header or the value.
// Pure: no I/O, no state, no logging.

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/connector_kit/integration/connection.hpp"
#include "zevadev/connector_kit/integration/http.hpp"

namespace zevadev::connector_kit {

// Where one connection field goes.
struct AuthPlacement {
    struct Header {
        std::string field, name, prefix;
    };
    struct Query {
        std::string field, name;
    };
    struct Body {
        std::string field, name;
    };
    struct Path {
        std::string field, name;
    };
    struct Basic {
        std::string username, password;  // connection field names
    };
    std::variant<Header, Query, Body, Path, Basic> kind;
};

// How a catalog method's requests carry the credential; the kinds in their numbered order.
struct ProviderAuth {
    struct Header {
        std::string name, prefix;  // the value is prefix + credential ("Bearer " carries its blank)
    };
    struct Query {
        std::string name;
    };
    struct Basic {
        bool fixed_is_username = false;
        std::string fixed;
    };
    struct CredentialHeaders {};
    struct OAuth {
        std::string token_path;
    };
    struct Fields {
        std::string provider_id;
        std::vector<AuthPlacement> placements;
    };
    std::variant<Header, Query, Basic, CredentialHeaders, OAuth, Fields> kind;
};

// Adds `credential` (borrowed; the caller wipes it) to the request as declared. The request's
// own headers are checked first (token names, non-empty values without control characters, no
// name twice in any letter case). OAuth is always refused: the caller fetches a token and
// applies it as Header "Authorization" "Bearer ". CredentialHeaders passes the credential
// reader's errors through. After a refusal the request may hold what was added before it and
// must be wiped, not sent.
std::expected<void, model::StorageError> apply_provider_auth(ProviderHttpRequest& request,
                                                             const ProviderAuth& declaration,
                                                             std::string_view credential);

// Appends a header whose name is a token not yet on the request (any letter case) and whose
// value is non-empty without control characters; on refusal the value is wiped.
std::expected<void, model::StorageError> add_request_header(ProviderHttpRequest& request,
                                                            std::string_view name,
                                                            std::string value);

// Appends name=<encoded value> to the query; the name (letters, digits, - . _ ~) must not be a
// key of the query yet (compared as written) and the URL must hold no "#".
std::expected<void, model::StorageError> add_query_parameter(ProviderHttpRequest& request,
                                                             std::string_view name,
                                                             std::string_view value);

// "Authorization: Basic base64(user:password)"; the user name may not hold ":".
std::expected<void, model::StorageError> apply_basic_auth(ProviderHttpRequest& request,
                                                          std::string_view username,
                                                          std::string_view password);

// The value of a connection field: present, non-empty, without control characters.
std::expected<std::string_view, model::StorageError> connection_field_value(
    const RawConnectionFields& fields, std::string_view name);

}  // namespace zevadev::connector_kit
