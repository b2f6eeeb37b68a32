/*
 * Builds typed storage errors and renders them as short display text, detailed debug text and
 * optional hints. A factory pairs a kind with the payload type that the matching accessor expects,
 * and display, debug and equality switch on the kind before reading the payload through that
 * accessor. Kind, payload and accessor therefore have to change together. Two name tables are
 * indexed by enum value and depend on the enumerators' order. The last functions turn JSON error
 * messages into invalid-argument errors and quote text for debug output.
 */
#include "zevadev/model/storage_error.hpp"

#include <array>
#include <cstring>
#include <ostream>

#include "zevadev/platform/assert.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {
namespace {

// Keeps both spellings of one transport kind together: debug_name goes into debug(), and code goes
// into display() and the reverse lookup.
struct TransportRow {
    std::string_view debug_name;
    std::string_view code;
};

// The row position is the numeric value of ProviderTransportKind, in both directions. Rows must
// keep the enumerators' order, and a new enumerator needs a row at its own position.
constexpr std::array<TransportRow, 9> kTransportRows{{
    {"PreDispatchDns", "provider_pre_dispatch_dns"},
    {"PreDispatchConnect", "provider_pre_dispatch_connect"},
    {"PreDispatchCancelled", "provider_pre_dispatch_cancelled"},
    {"PostDispatchTimeout", "provider_post_dispatch_timeout"},
    {"PostDispatchIo", "provider_post_dispatch_io"},
    {"PostDispatchCancelled", "provider_post_dispatch_cancelled"},
    {"ResponseTooLarge", "provider_response_too_large"},
    {"InvalidSuccessBody", "provider_invalid_success_body"},
    {"UnknownAmbiguous", "provider_unknown_ambiguous"},
}};

// Indexed by the numeric value of StorageErrorKind. The explicit size makes a surplus name a
// compile error, but a missing one just leaves an empty name at the end, so keep size, order and
// enum in step.
constexpr std::array<std::string_view, 24> kKindNames{
    "EmptyId",
    "EmptyValue",
    "InvalidValue",
    "InvalidFormulaExpression",
    "InvalidJsonCell",
    "InvalidSchemaVersion",
    "SchemaTooNew",
    "StorageFailed",
    "ProviderTransport",
    "StorageRecoveryRequired",
    "IntegrationParameterMismatch",
    "IntegrationSpendCapExceeded",
    "AuthorizationRevoked",
    "CloudOnlyCredential",
    "EntropyUnavailable",
    "ParentMismatch",
    "UnknownChoice",
    "FieldInUse",
    "FieldLabelTaken",
    "UpstreamNotRun",
    "MissingInput",
    "UnresolvedName",
    "InvalidArgument",
    "Kit",
};

// An InvalidValue error with exactly this label displays the sentence below instead of "invalid"
// and the label. Changing the text here breaks that link unless the code creating the error uses
// the same text.
constexpr std::string_view kKeyOriginLabel = "custom http key origin";
constexpr std::string_view kKeyOriginSentence =
    "Enter the key again to allow this HTTP request to use it for this host and port.";

// Keeps an absent value distinct from an empty one: None against Some("").
std::string optional_text(const std::optional<std::string>& text) {
    if (!text) return "None";
    return "Some(" + debug_quoted(*text) + ")";
}

// Bare labels for hint sentences, such as "Status, Owner". Field ids are left out here and appear
// in column_list.
std::string joined_labels(const std::vector<ErrorColumn>& columns) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out += ", ";
        out += columns[i].label;
    }
    return out;
}

// Gives text such as ["a", "b"], or [] for an empty list. Quoting keeps an item that contains a
// comma readable as one item.
std::string text_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_quoted(items[i]);
    }
    return out + "]";
}

// Each column becomes a pair of id and label, for example [("f1", "Status")].
std::string column_list(const std::vector<ErrorColumn>& columns) {
    std::string out = "[";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out += ", ";
        out +=
            "(" + debug_quoted(columns[i].field_id) + ", " + debug_quoted(columns[i].label) + ")";
    }
    return out + "]";
}

// Name plus named fields, either on one line or one field per line.
std::string named_fields(std::string_view name,
                         const std::vector<std::pair<std::string_view, std::string>>& fields,
                         bool alternate) {
    std::string out(name);
    // Values must arrive already quoted or formatted, since they are inserted as they are. In this
    // form each field has its own line, indented by four spaces and ended by a comma, the last one
    // included; a list inside a value stays on one line.
    if (alternate) {
        out += " {\n";
        for (const auto& [key, value] : fields) {
            out += "    ";
            out += key;
            out += ": " + value + ",\n";
        }
        out += "}";
        return out;
    }
    // One-line form, for example UnresolvedName { name: "x", candidates: ["y"] }, with commas
    // between fields only.
    out += " { ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ", ";
        out += fields[i].first;
        out += ": " + fields[i].second;
    }
    out += " }";
    return out;
}

}  // namespace

// The returned view refers to the static table, so it stays valid independently of any error
// object.
std::string_view provider_transport_code(ProviderTransportKind kind) noexcept {
    return kTransportRows[static_cast<std::size_t>(kind)].code;
}

std::string_view provider_transport_debug_name(ProviderTransportKind kind) noexcept {
    return kTransportRows[static_cast<std::size_t>(kind)].debug_name;
}

// Inverse of provider_transport_code: the index of the matching row is the kind. The match is
// exact and uses the code column, so "PostDispatchIo" is not found while
// "provider_post_dispatch_io" is.
std::optional<ProviderTransportKind> provider_transport_kind_from_code(std::string_view code) {
    for (std::size_t i = 0; i < kTransportRows.size(); ++i) {
        if (kTransportRows[i].code == code) return static_cast<ProviderTransportKind>(i);
    }
    return std::nullopt;
}

// Labels are meant to be static text such as literals. The display text is a sentence around the
// label: "field" gives "field id cannot be empty".
StorageError StorageError::empty_id(const char* label) {
    return {StorageErrorKind::EmptyId, LabelPayload{label}};
}
StorageError StorageError::empty_value(const char* label) {
    return {StorageErrorKind::EmptyValue, LabelPayload{label}};
}
StorageError StorageError::invalid_value(const char* label) {
    return {StorageErrorKind::InvalidValue, LabelPayload{label}};
}
StorageError StorageError::invalid_formula_expression(std::string reason) {
    return {StorageErrorKind::InvalidFormulaExpression,
            InvalidFormulaExpressionPayload{std::move(reason)}};
}
StorageError StorageError::invalid_json_cell(std::string path, std::string reason) {
    return {StorageErrorKind::InvalidJsonCell,
            InvalidJsonCellPayload{std::move(path), std::move(reason)}};
}
// The payload is a plain pair whose meaning depends on the kind: here first is the expected
// version and second the actual one.
StorageError StorageError::invalid_schema_version(std::uint32_t expected, std::uint32_t actual) {
    return {StorageErrorKind::InvalidSchemaVersion, SchemaVersionPayload{expected, actual}};
}
// Uses the same pair as invalid_schema_version with other meanings: first is the database's
// version, second the highest supported. With 7 and 5 the display text reads "database schema
// version 7 is newer than this app supports (max 5)".
StorageError StorageError::schema_too_new(std::uint32_t db_version, std::uint32_t supported) {
    return {StorageErrorKind::SchemaTooNew, SchemaVersionPayload{db_version, supported}};
}
// The code sits in a member beside the payload, so the error is built first and the code set
// afterwards. It shows up in debug() but not in display(), and equality does not look at it.
StorageError StorageError::storage_failed(int sqlite_code) {
    StorageError error{StorageErrorKind::StorageFailed, NoPayload{}};
    error.sqlite_code_ = sqlite_code;
    return error;
}
// The payload is the enum value itself, with no wrapping struct.
StorageError StorageError::provider_transport(ProviderTransportKind kind) {
    return {StorageErrorKind::ProviderTransport, kind};
}
StorageError StorageError::storage_recovery_required() {
    return {StorageErrorKind::StorageRecoveryRequired, NoPayload{}};
}
StorageError StorageError::integration_parameter_mismatch() {
    return {StorageErrorKind::IntegrationParameterMismatch, NoPayload{}};
}
StorageError StorageError::integration_spend_cap_exceeded() {
    return {StorageErrorKind::IntegrationSpendCapExceeded, NoPayload{}};
}
StorageError StorageError::authorization_revoked() {
    return {StorageErrorKind::AuthorizationRevoked, NoPayload{}};
}
StorageError StorageError::cloud_only_credential() {
    return {StorageErrorKind::CloudOnlyCredential, NoPayload{}};
}
StorageError StorageError::entropy_unavailable() {
    return {StorageErrorKind::EntropyUnavailable, NoPayload{}};
}
// Either side may be absent, and both outputs then print it as None.
StorageError StorageError::parent_mismatch(std::optional<std::string> expected_parent_id,
                                           std::optional<std::string> actual_parent_id) {
    return {StorageErrorKind::ParentMismatch,
            ParentMismatchPayload{std::move(expected_parent_id), std::move(actual_parent_id)}};
}
// The valid names appear in debug() and count in equality; display() says just "unknown choice".
StorageError StorageError::unknown_choice(std::string name, std::vector<std::string> valid) {
    return {StorageErrorKind::UnknownChoice,
            UnknownChoicePayload{std::move(name), std::move(valid)}};
}
// Shares its payload type with upstream_not_run, so the kind alone tells the two apart.
StorageError StorageError::field_in_use(std::vector<ErrorColumn> columns) {
    return {StorageErrorKind::FieldInUse, ColumnsPayload{std::move(columns)}};
}
StorageError StorageError::field_label_taken(std::string field_id) {
    return {StorageErrorKind::FieldLabelTaken, FieldLabelTakenPayload{std::move(field_id)}};
}
StorageError StorageError::upstream_not_run(std::vector<ErrorColumn> columns) {
    return {StorageErrorKind::UpstreamNotRun, ColumnsPayload{std::move(columns)}};
}
// The step is owned text while the input is a C string meant for static text. Display joins them
// as the step, " needs ", and the input.
StorageError StorageError::missing_input(std::string step, const char* input) {
    return {StorageErrorKind::MissingInput, MissingInputPayload{std::move(step), input}};
}
StorageError StorageError::unresolved_name(std::string name, std::vector<std::string> candidates) {
    return {StorageErrorKind::UnresolvedName,
            UnresolvedNamePayload{std::move(name), std::move(candidates)}};
}
// The argument is optional because json_error_text cannot always extract a name from a message.
StorageError StorageError::invalid_argument(std::optional<std::string> argument,
                                            std::string reason) {
    return {StorageErrorKind::InvalidArgument,
            InvalidArgumentPayload{std::move(argument), std::move(reason)}};
}
// The reason becomes the complete display text. An empty kit name is allowed and suppresses the
// hint.
StorageError StorageError::kit(const char* reason, std::string kit_name) {
    return {StorageErrorKind::Kit, KitPayload{reason, std::move(kit_name)}};
}

std::string_view StorageError::kind_name() const noexcept {
    return kKindNames[static_cast<std::size_t>(kind_)];
}

// Unlike the accessors below, this may be called on an error of any kind: without a label payload
// it returns an empty view.
std::string_view StorageError::label() const noexcept {
    if (const auto* p = std::get_if<LabelPayload>(&payload_)) return p->label;
    return {};
}

// Like the accessors after it, this asserts the kind before reading the payload. The kind check
// matters because std::get tests the payload type alone, and some kinds share a type.
ProviderTransportKind StorageError::transport_kind() const {
    ZV_ASSERT(kind_ == StorageErrorKind::ProviderTransport, "transport kind of another error");
    return std::get<ProviderTransportKind>(payload_);
}
const StorageError::InvalidFormulaExpressionPayload& StorageError::formula_expression() const {
    ZV_ASSERT(kind_ == StorageErrorKind::InvalidFormulaExpression, "formula payload");
    return std::get<InvalidFormulaExpressionPayload>(payload_);
}
const StorageError::InvalidJsonCellPayload& StorageError::json_cell() const {
    ZV_ASSERT(kind_ == StorageErrorKind::InvalidJsonCell, "json cell payload");
    return std::get<InvalidJsonCellPayload>(payload_);
}
// Serves two kinds, so the caller has to look at the kind to know what first and second mean.
const StorageError::SchemaVersionPayload& StorageError::schema_versions() const {
    ZV_ASSERT(
        kind_ == StorageErrorKind::InvalidSchemaVersion || kind_ == StorageErrorKind::SchemaTooNew,
        "schema version payload");
    return std::get<SchemaVersionPayload>(payload_);
}
const StorageError::ParentMismatchPayload& StorageError::parent_mismatch() const {
    ZV_ASSERT(kind_ == StorageErrorKind::ParentMismatch, "parent mismatch payload");
    return std::get<ParentMismatchPayload>(payload_);
}
const StorageError::UnknownChoicePayload& StorageError::unknown_choice() const {
    ZV_ASSERT(kind_ == StorageErrorKind::UnknownChoice, "unknown choice payload");
    return std::get<UnknownChoicePayload>(payload_);
}
// Serves FieldInUse and UpstreamNotRun. As with the other payload accessors, the reference points
// into this error and is valid as long as the error is.
const std::vector<ErrorColumn>& StorageError::columns() const {
    ZV_ASSERT(kind_ == StorageErrorKind::FieldInUse || kind_ == StorageErrorKind::UpstreamNotRun,
              "columns payload");
    return std::get<ColumnsPayload>(payload_).columns;
}
const StorageError::FieldLabelTakenPayload& StorageError::field_label_taken() const {
    ZV_ASSERT(kind_ == StorageErrorKind::FieldLabelTaken, "field label payload");
    return std::get<FieldLabelTakenPayload>(payload_);
}
const StorageError::MissingInputPayload& StorageError::missing_input() const {
    ZV_ASSERT(kind_ == StorageErrorKind::MissingInput, "missing input payload");
    return std::get<MissingInputPayload>(payload_);
}
const StorageError::UnresolvedNamePayload& StorageError::unresolved_name() const {
    ZV_ASSERT(kind_ == StorageErrorKind::UnresolvedName, "unresolved name payload");
    return std::get<UnresolvedNamePayload>(payload_);
}
const StorageError::InvalidArgumentPayload& StorageError::invalid_argument() const {
    ZV_ASSERT(kind_ == StorageErrorKind::InvalidArgument, "invalid argument payload");
    return std::get<InvalidArgumentPayload>(payload_);
}
const StorageError::KitPayload& StorageError::kit() const {
    ZV_ASSERT(kind_ == StorageErrorKind::Kit, "kit payload");
    return std::get<KitPayload>(payload_);
}

// Short text that leaves out details such as column labels, candidate names and the SQLite code;
// debug() and storage_error_hint supply those. The switch has no default label, which lets a
// compiler warn when a new kind is not handled.
std::string StorageError::display() const {
    using K = StorageErrorKind;
    switch (kind_) {
        case K::EmptyId: return std::string(label()) + " id cannot be empty";
        case K::EmptyValue: return std::string(label()) + " cannot be empty";
        case K::InvalidValue:
            // The one label with its own wording; it must be tested before the general "invalid"
            // text is built.
            if (label() == kKeyOriginLabel) return std::string(kKeyOriginSentence);
            return "invalid " + std::string(label());
        case K::InvalidFormulaExpression:
            return "invalid formula expression: " + formula_expression().reason;
        case K::InvalidJsonCell:
            return "invalid json cell at " + json_cell().path + ": " + json_cell().reason;
        case K::InvalidSchemaVersion:
            return "invalid schema version: expected " + std::to_string(schema_versions().first) +
                   ", got " + std::to_string(schema_versions().second);
        case K::SchemaTooNew:
            return "database schema version " + std::to_string(schema_versions().first) +
                   " is newer than this app supports (max " +
                   std::to_string(schema_versions().second) + ")";
        case K::StorageFailed: return "storage failed";
        // Prints the code, such as "provider_post_dispatch_io", and not a sentence.
        // provider_transport_kind_from_code can turn that text back into the kind.
        case K::ProviderTransport: return std::string(provider_transport_code(transport_kind()));
        case K::StorageRecoveryRequired: return "storage recovery required";
        case K::IntegrationParameterMismatch:
            return "idempotency parameter mismatch: same intent id with different request body";
        case K::IntegrationSpendCapExceeded: return "provider spend cap exceeded";
        case K::AuthorizationRevoked: return "authorization revoked";
        case K::CloudOnlyCredential: return "provider key is cloud-only";
        case K::EntropyUnavailable: return "secure randomness unavailable";
        case K::ParentMismatch:
            return "commit parent mismatch: expected " +
                   optional_text(parent_mismatch().expected_parent_id) + ", got " +
                   optional_text(parent_mismatch().actual_parent_id);
        case K::UnknownChoice: return "unknown choice";
        // Gives the number of columns; their labels are in the hint. Two columns read as "field is
        // read by 2 column(s)".
        case K::FieldInUse:
            return "field is read by " + std::to_string(columns().size()) + " column(s)";
        case K::FieldLabelTaken: return "field label taken";
        case K::UpstreamNotRun:
            return "upstream_not_run: " + std::to_string(columns().size()) +
                   " column(s) have not run";
        case K::MissingInput: return missing_input().step + " needs " + missing_input().input;
        case K::UnresolvedName: return "unresolved name";
        case K::InvalidArgument: return "invalid tool argument";
        case K::Kit: return kit().reason;
    }
    // Each listed kind has returned by now, so this is reached just when kind_ holds a value
    // outside the cases above.
    ZV_ASSERT(false, "unknown storage error kind");
    return {};
}

// Prints the kind name with its payload. The alternate flag changes the layout for kinds with
// named fields; labels, transport kinds and bare names stay on one line either way.
std::string StorageError::debug(bool alternate) const {
    using K = StorageErrorKind;
    const std::string_view name = kind_name();
    switch (kind_) {
        case K::EmptyId:
        case K::EmptyValue:
        // Label kinds use a tuple-like form, for example EmptyId("field").
        case K::InvalidValue: return std::string(name) + "(" + debug_quoted(label()) + ")";
        case K::ProviderTransport:
            return std::string(name) + "(" +
                   std::string(provider_transport_debug_name(transport_kind())) + ")";
        case K::InvalidFormulaExpression:
            return named_fields(name, {{"reason", debug_quoted(formula_expression().reason)}},
                                alternate);
        case K::InvalidJsonCell:
            return named_fields(name,
                                {{"path", debug_quoted(json_cell().path)},
                                 {"reason", debug_quoted(json_cell().reason)}},
                                alternate);
        // The shared version pair gets its field names here: expected and actual for this kind,
        // db_version and supported for the next. Swapping them would print wrong facts without any
        // compile error.
        case K::InvalidSchemaVersion:
            return named_fields(name,
                                {{"expected", std::to_string(schema_versions().first)},
                                 {"actual", std::to_string(schema_versions().second)}},
                                alternate);
        case K::SchemaTooNew:
            return named_fields(name,
                                {{"db_version", std::to_string(schema_versions().first)},
                                 {"supported", std::to_string(schema_versions().second)}},
                                alternate);
        case K::ParentMismatch:
            return named_fields(
                name,
                {{"expected_parent_id", optional_text(parent_mismatch().expected_parent_id)},
                 {"actual_parent_id", optional_text(parent_mismatch().actual_parent_id)}},
                alternate);
        case K::UnknownChoice:
            return named_fields(name,
                                {{"name", debug_quoted(unknown_choice().name)},
                                 {"valid", text_list(unknown_choice().valid)}},
                                alternate);
        case K::FieldInUse:
        // Both kinds carry columns, and the name at the front keeps their outputs apart.
        case K::UpstreamNotRun:
            return named_fields(name, {{"columns", column_list(columns())}}, alternate);
        case K::FieldLabelTaken:
            return named_fields(name, {{"field_id", debug_quoted(field_label_taken().field_id)}},
                                alternate);
        case K::MissingInput:
            return named_fields(name,
                                {{"step", debug_quoted(missing_input().step)},
                                 {"input", debug_quoted(missing_input().input)}},
                                alternate);
        case K::UnresolvedName:
            return named_fields(name,
                                {{"name", debug_quoted(unresolved_name().name)},
                                 {"candidates", text_list(unresolved_name().candidates)}},
                                alternate);
        case K::InvalidArgument:
            return named_fields(name,
                                {{"argument", optional_text(invalid_argument().argument)},
                                 {"reason", debug_quoted(invalid_argument().reason)}},
                                alternate);
        case K::Kit:
            return named_fields(
                name, {{"reason", debug_quoted(kit().reason)}, {"kit", debug_quoted(kit().kit)}},
                alternate);
        case K::StorageFailed:
            // Zero stands for no code and prints the bare name. A code of 5 prints StorageFailed {
            // sqlite_code: 5 } in the one-line form.
            if (sqlite_code_ != 0) {
                return named_fields(name, {{"sqlite_code", std::to_string(sqlite_code_)}},
                                    alternate);
            }
            return std::string(name);
        // For kinds without a payload. A new kind that has one needs its own case, because here it
        // would print its name and silently drop the data.
        default: return std::string(name);
    }
}

bool operator==(const StorageError& a, const StorageError& b) {
    // Must come first: equal kinds mean that both sides hold the same payload type, which the
    // std::get on `b` and the accessors called on both errors rely on.
    if (a.kind_ != b.kind_) return false;
    // Labels are compared by text: two static copies of one label are the same label.
    if (const auto* la = std::get_if<StorageError::LabelPayload>(&a.payload_)) {
        return std::string_view(la->label) ==
               std::get<StorageError::LabelPayload>(b.payload_).label;
    }
    using K = StorageErrorKind;
    switch (a.kind_) {
        case K::InvalidFormulaExpression:
            return a.formula_expression().reason == b.formula_expression().reason;
        case K::InvalidJsonCell:
            return a.json_cell().path == b.json_cell().path &&
                   a.json_cell().reason == b.json_cell().reason;
        // Both kinds compare the same pair; they cannot be mixed up here because the kinds are
        // already known to match.
        case K::InvalidSchemaVersion:
        case K::SchemaTooNew:
            return a.schema_versions().first == b.schema_versions().first &&
                   a.schema_versions().second == b.schema_versions().second;
        case K::ProviderTransport: return a.transport_kind() == b.transport_kind();
        case K::ParentMismatch:
            return a.parent_mismatch().expected_parent_id ==
                       b.parent_mismatch().expected_parent_id &&
                   a.parent_mismatch().actual_parent_id == b.parent_mismatch().actual_parent_id;
        case K::UnknownChoice:
            return a.unknown_choice().name == b.unknown_choice().name &&
                   a.unknown_choice().valid == b.unknown_choice().valid;
        case K::FieldInUse:
        // Compares the columns in order, so the same columns in another order make a different
        // error.
        case K::UpstreamNotRun: return a.columns() == b.columns();
        case K::FieldLabelTaken:
            return a.field_label_taken().field_id == b.field_label_taken().field_id;
        case K::MissingInput:
            // The string_view makes this a comparison of text, where two C string pointers would
            // be compared by address.
            return a.missing_input().step == b.missing_input().step &&
                   std::string_view(a.missing_input().input) == b.missing_input().input;
        case K::UnresolvedName:
            return a.unresolved_name().name == b.unresolved_name().name &&
                   a.unresolved_name().candidates == b.unresolved_name().candidates;
        case K::InvalidArgument:
            return a.invalid_argument().argument == b.invalid_argument().argument &&
                   a.invalid_argument().reason == b.invalid_argument().reason;
        case K::Kit:
            return std::string_view(a.kit().reason) == b.kit().reason && a.kit().kit == b.kit().kit;
        // Kinds without a payload are equal by kind alone. StorageFailed belongs here as well, so
        // errors made from codes 5 and 11 compare equal.
        default: return true;
    }
}

// Streams the debug form, which carries payload details that display() leaves out.
std::ostream& operator<<(std::ostream& out, const StorageError& error) {
    return out << error.debug();
}

// Gives advice on what to do next, for the kinds that have some. A result of nullopt means there
// is no hint, and the display text has to stand alone.
std::optional<std::string> storage_error_hint(const StorageError& error) {
    switch (error.kind()) {
        case StorageErrorKind::FieldInUse: {
            // Without columns the sentence would have no subject, so no hint is given.
            if (error.columns().empty()) return std::nullopt;
            // Keeps verb and pronoun in agreement: "Status reads this field. Edit or delete it
            // first." for one column, "Status, Owner read this field. Edit or delete them first."
            // for two.
            const bool one = error.columns().size() == 1;
            return joined_labels(error.columns()) + " " + (one ? "reads" : "read") +
                   " this field. Edit or delete " + (one ? "it" : "them") + " first.";
        }
        case StorageErrorKind::UpstreamNotRun:
            if (error.columns().empty()) return std::nullopt;
            return "Run " + joined_labels(error.columns()) +
                   " first, or run this column with its upstream.";
        case StorageErrorKind::Kit:
            // The hint repeats the reason in order to add the kit name, so without a name it would
            // say nothing beyond the display text.
            if (error.kit().kit.empty()) return std::nullopt;
            return std::string(error.kit().reason) + " Kit: " + error.kit().kit + ".";
        default: return std::nullopt;
    }
}

StorageError storage_failed_from_sqlite(int sqlite_result_code) {
    return StorageError::storage_failed(sqlite_result_code);
}

StorageError json_error_text(std::string_view message) {
    std::string_view reason = message;
    // Cuts the position off at its first occurrence, leaving the description as the reason. A
    // message without a position is kept whole.
    if (const auto at = reason.find(" at line "); at != std::string_view::npos) {
        reason = reason.substr(0, at);
    }
    std::optional<std::string> argument;
    for (std::string_view prefix :
         {std::string_view("unknown field `"), std::string_view("missing field `"),
          std::string_view("duplicate field `")}) {
        if (reason.starts_with(prefix)) {
            const std::string_view rest = reason.substr(prefix.size());
            // The name ends at the first closing backtick, so later quoted names in the same
            // message are not picked up. If no backtick follows, the argument stays empty and the
            // reason is still reported.
            if (const auto end = rest.find('`'); end != std::string_view::npos) {
                argument = std::string(rest.substr(0, end));
            }
            break;
        }
    }
    // The reason is still a view into the caller's message, so it is copied here and the error
    // does not depend on that message's lifetime.
    return StorageError::invalid_argument(std::move(argument), std::string(reason));
}

StorageError json_error_text(const platform::json::Error& error) {
    return json_error_text(error.text());
}

// Wraps the text in double quotes and escapes quotes, backslashes and control characters. Other
// bytes pass through unchanged, which keeps UTF-8 sequences intact; the text is not checked for
// valid UTF-8.
std::string debug_quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        // The conversion matters where char is signed: a byte of 0x80 or more would be negative,
        // pass the test for values below 0x20, and be escaped as a control character.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20 || u == 0x7f) {
                    out += "\\u{";
                    if (u >= 0x10) out += kHex[u >> 4];
                    out += kHex[u & 0xf];
                    out += "}";
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

}  // namespace zevadev::model
