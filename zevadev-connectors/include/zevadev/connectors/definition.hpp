#pragma once

// The validated form of one connector definition file and the one reader that makes it.
//
// A definition file is format-2 JSON: the provider's catalog (name, credential, connection,
// results, objects and each method's catalog side) and its request side (auth, methods' request
// fields, outputs, errors, pages, headers, test, tombstones) in one object. The reader makes one
// strict pass over the text that stops at the first rule broken and reports it as a
// DefinitionFault: a JSON pointer into the file (never empty; "/" is the whole file) and one
// English sentence. A definition owns everything it holds; nothing refers back to the text.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/connector_kit/integration/integration.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::connectors {

using storage::OutcomeClass;
using storage::ResultCapability;
// The records an integration hands to its callers are the interface's own.
using connector_kit::Match;
using connector_kit::ProblemClass;
using connector_kit::ResendPolicy;
using connector_kit::ResultDeclaration;
using connector_kit::ResultRule;
using connector_kit::RuleTest;
using connector_kit::SettledRule;

struct DefinitionFault {
    std::string path;
    std::string message;
    friend bool operator==(const DefinitionFault&, const DefinitionFault&) = default;
};

enum class Tier : std::uint8_t { community, vendor_verified, official };
enum class CredentialKind : std::uint8_t {
    api_key,
    instance_url_token,
    instance_url_key_secret,
    fields
};
enum class ConnectionKind : std::uint8_t { text, secret, url };
enum class Verb : std::uint8_t { GET, POST, PUT, PATCH, DELETE };
enum class MethodKind : std::uint8_t { row_enrich, row_action, list_import, provider_action };
using Pagination = connector_kit::PaginationKind;
enum class InputType : std::uint8_t {
    string,
    email,
    domain,
    url,
    integer,
    number,
    boolean,
    enum_,
    array,
    object,
    template_,
    output_schema,
    group,
};
enum class InputAccepts : std::uint8_t { field_or_value, value_only, template_ };
enum class FieldLocation : std::uint8_t { body, query, path };
// In-memory order; `list` stands last unlike the file's order.
enum class FieldKind : std::uint8_t {
    text,
    integer,
    number,
    bool_,
    id,
    fixed,
    choice,
    flag,
    bool_or,
    list
};
enum class OutputKind : std::uint8_t { text, number, bool_, array, id, any, join, bool_text };
enum class PlacementKind : std::uint8_t { header, query, body, path, basic };

std::string_view tier_name(Tier tier) noexcept;
std::string_view resend_policy_name(ResendPolicy policy) noexcept;
std::string_view credential_kind_name(CredentialKind kind) noexcept;
std::string_view verb_name(Verb verb) noexcept;
std::string_view method_kind_name(MethodKind kind) noexcept;
std::string_view input_type_name(InputType type) noexcept;
std::string_view field_kind_name(FieldKind kind) noexcept;
std::string_view output_kind_name(OutputKind kind) noexcept;

struct ErrorRule {
    std::uint16_t status = 0;
    ProblemClass problem = ProblemClass::provider_error;  // the file's `class`
    std::optional<Match> body;
};

struct ConnectionField {
    ConnectionKind kind = ConnectionKind::text;
    std::vector<std::string> url_list;  // the list a `url` field carries
    std::string name;
    std::string label;
    std::string help;
    bool required = false;
};

struct Placement {
    PlacementKind kind = PlacementKind::header;
    // header: field, name, prefix; query, body, path: field, name; basic: username, password.
    std::string first;
    std::string second;
    std::string third;
};

struct ProviderAuth {
    enum class Kind : std::uint8_t { Header, Query, Fields };
    Kind kind = Kind::Header;
    std::string name;                         // Header, Query
    std::string prefix;                       // Header
    std::vector<ConnectionField> connection;  // Fields
    std::vector<Placement> placements;        // Fields
};

struct RateLimit {
    std::optional<std::uint32_t> requests_per_minute;
    std::optional<std::uint32_t> window_ms;
};

struct CatalogInput {
    enum class SourceKind : std::uint8_t { Value, RowValue, Object };
    std::string key;
    InputType type = InputType::string;
    std::string description;
    std::optional<std::string> label;
    std::optional<std::string> format;
    std::vector<std::string> choices;
    bool required = false;
    std::optional<std::string> example;        // compact JSON text
    std::optional<std::string> default_value;  // the file's `default`, compact JSON text
    std::optional<std::string> properties_from;
    std::vector<CatalogInput> children;
    SourceKind source = SourceKind::Value;
    std::string object;                   // SourceKind::Object
    std::vector<std::string> depends_on;  // SourceKind::Object
    bool accepts_field = true;
    bool is_template = false;
};

struct MethodCatalogEntry {
    std::string id;
    std::string label;
    std::string description;
    MethodKind kind = MethodKind::row_enrich;
    Verb verb = Verb::GET;
    std::string path;
    Pagination pagination = Pagination::none;
    std::optional<std::string> result_path;
    std::optional<RateLimit> rate_limit;
    std::vector<CatalogInput> inputs;
    std::vector<std::vector<std::string>> one_of;
    std::vector<std::string> output_fields;
    std::vector<std::string> output_paths;
    std::optional<std::string> example;  // compact JSON text
    std::optional<std::string> logo;
    std::optional<std::string> result;
    // The declaration `result` names, shared with every method naming it.
    std::shared_ptr<const ResultDeclaration> result_declaration;
    std::optional<std::pair<OutcomeClass, std::string>> success;  // (class, text)
    ProviderAuth auth;
};

struct CatalogEntry {
    // Every definition's provider takes a key the user saves; the built-in provider needs none.
    enum class Access : std::uint8_t { saved_credential, built_in };
    std::string provider;
    std::string name;
    std::string category;
    std::string logo;
    CredentialKind credential = CredentialKind::api_key;
    std::vector<ConnectionField> connection;
    bool long_running = false;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::uint32_t> requests_per_minute;
    std::optional<std::uint32_t> window_ms;
    std::vector<MethodCatalogEntry> methods;
    Access access = Access::saved_credential;
};

struct ObjectListing {
    struct PageSize {
        std::string input;
        std::uint64_t size = 0;
    };
    struct Cursor {
        std::string input;
        std::string next;
    };
    struct Page {
        std::string input;
        std::string current;
        std::uint64_t size = 0;
    };
    std::string name;
    std::string read;
    std::string items;
    std::string id = "/id";
    std::string label;
    std::optional<PageSize> page_size;
    std::optional<Cursor> cursor;
    std::optional<Page> page;
    std::vector<std::pair<std::string, std::string>> params;  // (input, from)
    std::vector<std::pair<std::string, std::string>> fixed;   // (input, value)
    std::optional<std::string> property;
};

struct OutputDeclaration {
    OutputKind kind = OutputKind::text;
    std::string join;                               // OutputKind::join
    std::pair<std::string, std::string> bool_text;  // OutputKind::bool_text (true, false)
    std::string to;
    std::vector<std::string> from;
};

struct RequestField {
    FieldKind kind = FieldKind::text;
    std::string value;                 // fixed, flag
    std::vector<std::string> choices;  // choice
    bool bool_or = false;              // bool_or
    std::string input;
    std::string wire;
    FieldLocation location = FieldLocation::query;
};

struct RequestDeclaration {
    std::string id;
    std::string unmet = "inputs";
    std::vector<RequestField> fields;
    std::vector<OutputDeclaration> outputs;
    std::optional<std::string> within;
};

struct Tombstone {
    std::string method;
    std::string reason;
    std::optional<std::string> replacement;
    std::uint32_t removed_in = 0;
};

struct PagesDeclaration {
    std::vector<std::string> items;
    std::optional<std::string> cursor;
};

struct ConnectionTest {
    Verb verb = Verb::GET;
    std::string path;
};

struct ConnectorDefinition {
    std::optional<Match> miss;
    std::optional<PagesDeclaration> pages;
    std::string base_url;
    std::vector<OutputDeclaration> outputs;
    std::vector<ErrorRule> errors;
    std::vector<RequestDeclaration> methods;
    std::vector<Tombstone> tombstones;
    std::vector<ObjectListing> objects;
    std::vector<std::pair<std::string, std::string>> headers;  // by name, byte order
    CatalogEntry catalog;
    std::optional<ConnectionTest> test;
    std::uint32_t version = 1;
    Tier tier = Tier::community;
    ResendPolicy resend = ResendPolicy::never;
    // The result declarations by name (the methods share them).
    std::map<std::string, std::shared_ptr<const ResultDeclaration>> results;
};

// Reads and validates the whole text of one definition file; the first rule it breaks is the
// fault. No other effect.
std::expected<ConnectorDefinition, DefinitionFault> parse_connector_definition(
    std::string_view text);

}  // namespace zevadev::connectors
