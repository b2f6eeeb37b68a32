#pragma once

// Shared helpers of the definition reader: faults, record and name reading over the JSON
// module's typed readers (values read from the parsed tree carry no position), and the small
// checks several sections share.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/connectors/definition.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::connectors::detail {

namespace json = platform::json;
using json::Reader;
using json::Value;
template <class T>
using Result = std::expected<T, DefinitionFault>;
using Check = std::expected<void, DefinitionFault>;
using Names = std::span<const std::string_view>;

inline DefinitionFault fault(std::string path, std::string message) {
    if (path.empty()) path = "/";
    return DefinitionFault{std::move(path), std::move(message)};
}
inline std::unexpected<DefinitionFault> fail(std::string path, std::string message) {
    return std::unexpected(fault(std::move(path), std::move(message)));
}
inline std::unexpected<DefinitionFault> fail(std::string path, const json::Error& e) {
    return std::unexpected(fault(std::move(path), e.message));
}

// Replaces the first "{}" of a message template.
std::string fill(std::string_view pattern, std::string_view value);
std::string fill(std::string_view pattern, std::string_view a, std::string_view b);

inline Reader tree(const Value& v) { return Reader(v, json::Source::Tree); }

// A JSON pointer as this format takes it: not empty, starting with "/".
inline bool is_pointer(std::string_view s) { return !s.empty() && s.front() == '/'; }
bool is_unicode_space_only(std::string_view s);
std::string trim_unicode_space(std::string_view s);
bool has_unicode_space(std::string_view s);
std::string ascii_lower(std::string_view s);
// Lowercase ASCII letter first, then lowercase letters, digits and "_".
bool is_snake_id(std::string_view s);
// Bytes a header name may hold.
bool is_token(std::string_view s);
bool is_reserved_header_name(std::string_view name);
// A path that starts with "/" and has no "?" or "#".
bool is_request_path(std::string_view s);
// Placeholders of a path template, left to right.
std::vector<std::string> placeholders(std::string_view path);

// Reads a record and checks its required fields: `required` for the object form and
// `array_required` for the array form (where only defaulted trailing values may be left off).
json::ReadResult read_record(const Reader& r, const json::RecordForm& form,
                             std::span<const bool> required, std::span<const bool> array_required,
                             json::FieldFn field);

// A name from a fixed set (a string, or an object holding the name with null).
std::expected<std::size_t, json::Error> read_name(const Reader& r, Names names);
json::ReadResult read_strings(const Reader& r, std::vector<std::string>& out);
std::expected<std::uint16_t, json::Error> read_u16(const Reader& r);
// Reads a string, boolean or u64 into `out`.
json::ReadResult into(const Reader& v, std::string& out);
json::ReadResult into(const Reader& v, bool& out);
json::ReadResult into(const Reader& v, std::uint64_t& out);
// Reads into `out` unless the value is null (for keys where null counts as absent).
json::ReadResult read_optional_string(const Reader& r, std::optional<std::string>& out);

// `check_rate_limit`: both members at least 1 when given.
Check check_rate_limit(const RateLimit& limit, const std::string& path);
json::ReadResult read_rate_file(const Reader& r, RateLimit& out);
json::ReadResult read_match_file(const Reader& r, Match& out);
Result<Match> read_match(const Value& v, const std::string& path);

inline constexpr std::string_view outcome_class_names[] = {
    "valid",   "catch_all", "unknown", "not_found", "invalid",        "error",   "found",
    "created", "updated",   "removed", "accepted",  "already_exists", "rejected"};
inline constexpr std::string_view verb_names[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};

// Section readers (each Part of the format in its own file).
Result<ResultDeclaration> read_result_declaration(std::string_view name, const Value& v);
Result<std::vector<ErrorRule>> read_error_rules(std::span<const Value> items,
                                                const std::string& path);
Result<ObjectListing> read_object(const Value& v, std::size_t index);

struct QueryInput {
    std::string method;
    std::string input;
};
Check check_object(const ObjectListing& o, const std::string& path,
                   std::span<const MethodCatalogEntry> methods,
                   std::span<const QueryInput> query_inputs,
                   std::span<const QueryInput> numeric_query_inputs);
// A method's `inputs` array read and checked as a definition's are.
Result<std::vector<CatalogInput>> read_catalog_inputs(const Value& inputs, const std::string& path,
                                                      std::span<const std::string> object_names);
Result<MethodCatalogEntry> check_method_catalog(
    std::size_t index, const std::optional<std::string>& id, const Value& catalog,
    const std::string& path, std::span<const MethodCatalogEntry> earlier,
    const std::map<std::string, std::shared_ptr<const ResultDeclaration>>& results,
    std::span<const std::string> object_names);

// Authentication.
struct AuthFile {
    enum class Form : std::uint8_t { Header, Query, Fields };
    Form form = Form::Header;
    std::string name;
    std::string prefix;
    std::vector<Placement> placements;
};
Result<AuthFile> read_auth(const Value& v);
Check check_fields_connection(std::span<const ConnectionField> connection);
Result<ProviderAuth> resolve_auth(const AuthFile& auth, CredentialKind credential,
                                  std::span<const ConnectionField> connection);
struct MethodShape {
    Verb verb;
    std::string_view path;
    std::span<const CatalogInput> inputs;
};
// `check_placements_against_methods`; `path_of(i)` names method i's fault path.
Check check_placements_against(const ProviderAuth& auth, std::span<const MethodShape> methods,
                               std::span<const std::string> paths);
Check check_placements_against_methods(const ProviderAuth& auth,
                                       std::span<const MethodCatalogEntry> methods);

Result<std::vector<std::pair<std::string, std::string>>> check_headers(const Value* headers,
                                                                       const ProviderAuth* auth);
Result<std::optional<ConnectionTest>> read_test(const Value* test, const CatalogEntry& catalog);

Result<RequestDeclaration> read_method_request(const Value& v, const std::string& path,
                                               std::span<const MethodCatalogEntry> methods);
Result<std::vector<OutputDeclaration>> read_outputs(std::span<const Value> items,
                                                    const std::string& base);
Result<std::optional<PagesDeclaration>> read_pages(const Value* pages,
                                                   std::span<const MethodCatalogEntry> methods);

// The written form: examples and defaults as the text writes them.
struct WrittenInput {
    std::optional<std::string> example;
    std::optional<std::string> default_value;
    std::vector<WrittenInput> children;
};
struct WrittenMethod {
    std::optional<std::string> example;
    std::vector<WrittenInput> inputs;
};
std::expected<std::vector<WrittenMethod>, json::Error> read_written_methods(std::string_view text);
Check apply_written_inputs(std::vector<CatalogInput>& inputs, std::span<const WrittenInput> written,
                           const std::string& base);

}  // namespace zevadev::connectors::detail
