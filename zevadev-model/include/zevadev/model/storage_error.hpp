#pragma once

// The one error type of the record model and of every store layer above it.
//
// A StorageError is a plain value with one of 24 kinds, always declared, listed and matched in
// the order of `StorageErrorKind`. Labels (and the Kit reason) are static texts the error only
// refers to; every other text is owned. It can be moved across threads.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zevadev::platform::json {
struct Error;
}

namespace zevadev::model {

enum class StorageErrorKind : std::uint8_t {
    EmptyId,
    EmptyValue,
    InvalidValue,
    InvalidFormulaExpression,
    InvalidJsonCell,
    InvalidSchemaVersion,
    SchemaTooNew,
    StorageFailed,
    ProviderTransport,
    StorageRecoveryRequired,
    IntegrationParameterMismatch,
    IntegrationSpendCapExceeded,
    AuthorizationRevoked,
    CloudOnlyCredential,
    EntropyUnavailable,
    ParentMismatch,
    UnknownChoice,
    FieldInUse,
    FieldLabelTaken,
    UpstreamNotRun,
    MissingInput,
    UnresolvedName,
    InvalidArgument,
    Kit,
};

// Where a provider request failed: before dispatch the request never left this device, after it
// the provider may have seen it.
enum class ProviderTransportKind : std::uint8_t {
    PreDispatchDns,
    PreDispatchConnect,
    PreDispatchCancelled,
    PostDispatchTimeout,
    PostDispatchIo,
    PostDispatchCancelled,
    ResponseTooLarge,
    InvalidSuccessBody,
    UnknownAmbiguous,
};

// The stored code of a transport kind ("provider_pre_dispatch_dns", ...).
std::string_view provider_transport_code(ProviderTransportKind kind) noexcept;
// The debug name of a transport kind ("PreDispatchDns", ...).
std::string_view provider_transport_debug_name(ProviderTransportKind kind) noexcept;
// The kind whose code equals `code` exactly; nothing for any other text.
std::optional<ProviderTransportKind> provider_transport_kind_from_code(std::string_view code);

// A (column field id, column label) pair as reported by FieldInUse and UpstreamNotRun.
struct ErrorColumn {
    std::string field_id;
    std::string label;
    friend bool operator==(const ErrorColumn&, const ErrorColumn&) = default;
};

class StorageError {
public:
    struct LabelPayload {
        const char* label;
    };
    struct InvalidFormulaExpressionPayload {
        std::string reason;
    };
    struct InvalidJsonCellPayload {
        std::string path;
        std::string reason;
    };
    struct SchemaVersionPayload {
        std::uint32_t first;   // expected / db_version
        std::uint32_t second;  // actual / supported
    };
    struct NoPayload {};
    struct ParentMismatchPayload {
        std::optional<std::string> expected_parent_id;
        std::optional<std::string> actual_parent_id;
    };
    struct UnknownChoicePayload {
        std::string name;
        std::vector<std::string> valid;
    };
    struct ColumnsPayload {
        std::vector<ErrorColumn> columns;
    };
    struct FieldLabelTakenPayload {
        std::string field_id;
    };
    struct MissingInputPayload {
        std::string step;
        const char* input;
    };
    struct UnresolvedNamePayload {
        std::string name;
        std::vector<std::string> candidates;
    };
    struct InvalidArgumentPayload {
        std::optional<std::string> argument;
        std::string reason;
    };
    struct KitPayload {
        const char* reason;
        std::string kit;
    };

    // Constructors, one per kind, in declared order. Labels must be static texts.
    static StorageError empty_id(const char* label);
    static StorageError empty_value(const char* label);
    static StorageError invalid_value(const char* label);
    static StorageError invalid_formula_expression(std::string reason);
    static StorageError invalid_json_cell(std::string path, std::string reason);
    static StorageError invalid_schema_version(std::uint32_t expected, std::uint32_t actual);
    static StorageError schema_too_new(std::uint32_t db_version, std::uint32_t supported);
    // `sqlite_code` is the driver's numeric result code, kept for logs only (0: not from the
    // driver). It never reaches the display text.
    static StorageError storage_failed(int sqlite_code = 0);
    static StorageError provider_transport(ProviderTransportKind kind);
    static StorageError storage_recovery_required();
    static StorageError integration_parameter_mismatch();
    static StorageError integration_spend_cap_exceeded();
    static StorageError authorization_revoked();
    static StorageError cloud_only_credential();
    static StorageError entropy_unavailable();
    static StorageError parent_mismatch(std::optional<std::string> expected_parent_id,
                                        std::optional<std::string> actual_parent_id);
    static StorageError unknown_choice(std::string name, std::vector<std::string> valid);
    static StorageError field_in_use(std::vector<ErrorColumn> columns);
    static StorageError field_label_taken(std::string field_id);
    static StorageError upstream_not_run(std::vector<ErrorColumn> columns);
    static StorageError missing_input(std::string step, const char* input);
    static StorageError unresolved_name(std::string name, std::vector<std::string> candidates);
    static StorageError invalid_argument(std::optional<std::string> argument, std::string reason);
    static StorageError kit(const char* reason, std::string kit_name);

    StorageErrorKind kind() const noexcept { return kind_; }
    // The stable name of the kind ("InvalidValue", ...).
    std::string_view kind_name() const noexcept;

    // The label of EmptyId, EmptyValue or InvalidValue; empty for other kinds.
    std::string_view label() const noexcept;
    // The driver's result code of a StorageFailed that came from the driver, else 0.
    int sqlite_code() const noexcept { return sqlite_code_; }
    // Payload access; each asserts the matching kind.
    ProviderTransportKind transport_kind() const;
    const InvalidFormulaExpressionPayload& formula_expression() const;
    const InvalidJsonCellPayload& json_cell() const;
    const SchemaVersionPayload& schema_versions() const;
    const ParentMismatchPayload& parent_mismatch() const;
    const UnknownChoicePayload& unknown_choice() const;
    // The columns of FieldInUse or UpstreamNotRun.
    const std::vector<ErrorColumn>& columns() const;
    const FieldLabelTakenPayload& field_label_taken() const;
    const MissingInputPayload& missing_input() const;
    const UnresolvedNamePayload& unresolved_name() const;
    const InvalidArgumentPayload& invalid_argument() const;
    const KitPayload& kit() const;

    // The display text ("invalid cell type", "storage failed", ...).
    std::string display() const;
    // The debug form for logs: the kind name and its payload; `alternate` writes one field per
    // line.
    std::string debug(bool alternate = false) const;

    friend bool operator==(const StorageError& a, const StorageError& b);

private:
    using Payload = std::variant<NoPayload, LabelPayload, InvalidFormulaExpressionPayload,
                                 InvalidJsonCellPayload, SchemaVersionPayload,
                                 ProviderTransportKind, ParentMismatchPayload, UnknownChoicePayload,
                                 ColumnsPayload, FieldLabelTakenPayload, MissingInputPayload,
                                 UnresolvedNamePayload, InvalidArgumentPayload, KitPayload>;
    StorageError(StorageErrorKind kind, Payload payload)
        : kind_(kind), payload_(std::move(payload)) {}

    StorageErrorKind kind_;
    Payload payload_;
    int sqlite_code_ = 0;
};

// Writes the debug form (for logs and test output).
std::ostream& operator<<(std::ostream& out, const StorageError& error);

// The guidance sentence shown in place of the display text, for FieldInUse and UpstreamNotRun
// that name at least one column and a Kit error with a kit name; nothing for every other error
// (a sentence without the columns it is about would read " read this field…").
std::optional<std::string> storage_error_hint(const StorageError& error);

// Any failure of the database driver. The driver's message is dropped; its result code is kept
// for the log so that a full disk, a wrong key and corruption can be told apart there.
StorageError storage_failed_from_sqlite(int sqlite_result_code);

// Turns the text of a JSON reading error (message plus " at line L column C") into
// InvalidArgument, naming the field when the message is about a missing, unknown or repeated
// field.
StorageError json_error_text(std::string_view json_error_message);
StorageError json_error_text(const platform::json::Error& error);

// Writes `text` quoted, with the quote, the backslash and control characters escaped; the
// written form of texts in debug output.
std::string debug_quoted(std::string_view text);

}  // namespace zevadev::model
