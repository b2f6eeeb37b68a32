/*
 * Turns something that happened in the application into a name and text properties that can be
 * sent. A caller fills one of the small structs with raw values and passes it as a TelemetryEvent
 * to capture_event_if_enabled, or to an EventCapture where one stands in for the client. The
 * bucket and naming functions then reduce those values to words, so the structs themselves may
 * hold exact counts and times. The variant is what closes the set: a new struct can't be captured
 * until it is listed there, and it also needs its name and properties in
 * event_name_and_properties.
 */
#pragma once

// The closed set of usage events and how each becomes its sent name and properties. Counts and
// durations leave the machine only as coarse bucket words; free texts only where listed
// (provider ids, shipped tool names, state names, sync causes).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zevadev/model/attribution.hpp"

namespace zevadev::desktop_runtime::telemetry {

// A duration as seconds plus nanoseconds.
struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;
    // Splits at whole seconds: 1,500 ms becomes seconds 1 and nanos 500,000,000. The input is
    // signed and both fields are unsigned, so a negative length has no exact form here.
    static Duration of(std::chrono::nanoseconds d);
};

// The result is a view that owns nothing, so the bucket words must outlive the call, as string
// literals do. The same holds for duration_bucket and span_name_text.
std::string_view count_bucket(std::uint64_t n) noexcept;
std::string_view duration_bucket(Duration d) noexcept;
// Milliseconds rounded to the nearest 10 (halves up), at most 86,400,000.
std::uint64_t duration_ms(Duration d) noexcept;

enum class Outcome : std::uint8_t { Succeeded, Failed, Cancelled };
// The program's one list of agent providers, with its text forms.
using AgentProvider = model::AgentProviderKind;
enum class ColumnKind : std::uint8_t { Single, Waterfall, Ai, Http };
enum class SyncFailureClass : std::uint8_t {
    Network, AccessLost, UpdateRequired, Rejected, RowLimit, WorkspaceMissing, HistoryExpired, Local
};
enum class WorkspaceKind : std::uint8_t { Cloud, Local };
// Also serves as SpanOutcome, where span_status_code folds these values into the three OTLP status
// codes. A new value therefore needs a place in that mapping as well as a sent word.
enum class RunOutcome : std::uint8_t {
    Succeeded, OptionalUnavailable, Forbidden, ApprovalRequired, Unavailable, Rejected, Revoked,
    UpdateRequired, UnknownOutcome, Failed, Stopped, NeedsReview, Partial
};
// Quote, the zero value, is also the default name in SpanRecord and SpanStart, so an Inactive
// start still carries a name. Check its state before trusting the name.
enum class SpanName : std::uint8_t {
    Quote, Admission, Watch, GroupPreview, GroupAdmission, GroupWatch, SyncPull, SyncApply, Plan
};
std::string_view span_name_text(SpanName name) noexcept;

// Tool names that the application ships. Any other name (a user's own MCP tool) is sent as
// "user_tool", since such names are the user's text.
void register_shipped_tool_names(std::vector<std::string> names);
// Depends on the list given to register_shipped_tool_names, so registration belongs before the
// first tool event is named.
std::string reported_tool_name(std::string_view name);

namespace events {
struct AppFirstLaunched {};
struct AppStarted { Duration launch; };
struct WorkspaceOpened { WorkspaceKind kind; };
struct TableCreated {};
// Several members here and in later structs have no default. Braces that omit them give zero,
// which for an enum is its first value (List, Succeeded), while a plain local declaration leaves
// them indeterminate.
struct ImportFinished {
    enum class Source : std::uint8_t { List, Csv } source;
    Outcome outcome;
    std::uint64_t rows;
    Duration duration;
};
struct FieldCreated {
    enum class Kind : std::uint8_t {
        Text, Number, Boolean, Date, Json, Formula, Enrichment, Http, Url, Email, Phone,
        SingleSelect, MultiSelect
    } kind;
};
struct RowsAdded { std::uint64_t rows; };
struct EnrichmentColumnCreated {
    ColumnKind kind;
    // Stays 0 when the braces name only the kind, as in {ColumnKind::Ai}.
    std::uint64_t waterfall_steps = 0;
};
struct EnrichmentRunFinished {
    Outcome outcome;
    std::uint64_t rows;
    Duration duration;
    ColumnKind column_kind;
    std::string provider;
    enum class KeySource : std::uint8_t { Managed, Byok } key_source;
    enum class Trigger : std::uint8_t { Manual, AutoRun, Agent } trigger;
    std::uint64_t rows_with_result;
};
struct IntegrationOpened { std::string provider; };
struct IntegrationKeySaved { std::string provider; };
struct IntegrationTestFinished {
    std::string provider;
    bool succeeded = false;
    // Still Other when succeeded is true, so it means something only after a failed test.
    enum class ErrorClass : std::uint8_t { Auth, Network, Other } error_class = ErrorClass::Other;
};
struct AutoRunEnabled { ColumnKind column_kind; };
struct AutoRunDisabled { ColumnKind column_kind; };
struct AgentSetupFinished {
    AgentProvider provider;
    Outcome outcome;
    Duration duration;
};
struct AgentTurnFinished {
    AgentProvider provider;
    Outcome outcome;
    // Independent of outcome, though both have a Cancelled value; the caller must keep the two
    // consistent.
    enum class StopReason : std::uint8_t {
        EndTurn, Cancelled, MaxTokens, MaxTurnRequests, Refusal, IdleTimeout, Error, Other
    } stop_reason;
    Duration duration;
};
struct AgentPermissionCard {
    std::string tool;
    enum class Mode : std::uint8_t { ReadOnly, Ask, AllowSession, FullAccess } mode;
    bool shown;
    enum class Decision : std::uint8_t { Auto, Once, Chat, Always, Deny } decision;
};
struct AgentAdapterToolCall {
    std::string tool;
    bool succeeded;
    Duration duration;
};
struct AgentToolCall {
    std::string tool;
    enum class ErrorClass : std::uint8_t {
        Permission, Validation, NotFound, Conflict, RateLimited, Timeout, Internal, ToolError
    };
    // There is no success flag here, unlike in AgentAdapterToolCall: an empty value is how a call
    // without an error is expressed.
    std::optional<ErrorClass> error_class{};
    std::optional<std::uint64_t> user_mcp_hash{};
    std::chrono::system_clock::time_point started_at{};
    Duration duration{};
    std::array<std::uint8_t, 16> session_id{};
};
struct ExportFinished {
    Outcome outcome;
    std::uint64_t rows;
    Duration duration;
};
struct SurfaceOpened {
    enum class Surface : std::uint8_t {
        Enrichments, Integrations, Interfaces, VersionControl, Settings
    } surface;
};
struct VersionRestored {
    enum class Kind : std::uint8_t { Restore, Undo } kind;
};
struct CloudActivationFinished {
    Outcome outcome;
    Duration duration;
};
struct WorkspaceCreated { WorkspaceKind kind; };
struct SignInCompleted {};
// Holds only the span's name; ids and times travel beside the event as a SpanRecord.
struct DesktopRunObserved {
    SpanName span;
    RunOutcome outcome;
    std::optional<std::string> code;
};
struct SyncFailed { SyncFailureClass failure_class; };
struct SyncApplyFailed { std::string cause; };
struct SyncChangeSkipped { std::string reason; };
struct DesktopStateEntered {
    enum class Machine : std::uint8_t { PullLane, Outbox, ColumnRun, TableRun } machine;
    std::string from;
    std::string to;
    // Not optional, so each transition carries a class, and one left out of the braces reads as
    // Network.
    SyncFailureClass reason;
};
struct InterfaceCreated {};
struct InterfaceShared {};
struct SignedOut {};
struct DesktopStorageDaily {
    enum class OutboxAge : std::uint8_t { None, Under1h, Under1d, Over1d, Unknown } outbox_age;
    // Nine neighbours of one type: swapped positional values still compile, so designated
    // initializers are the safer way to fill them.
    std::uint64_t db_bytes, wal_bytes, free_bytes, history_bytes, search_index_bytes,
        agent_events_bytes, idempotency_bytes, rows, tables;
};
struct StarPromptShown {};
struct StarClicked {
    enum class Surface : std::uint8_t { Settings, HelpMenu, TitleBar, Prompt } surface;
};
struct SyncFirstCompleted {
    std::uint64_t rows;
    Duration duration;
};
// Carries a count and flags, with no field for the wording of a question or answer.
struct AgentQuestionAnswered {
    AgentProvider provider;
    std::uint32_t questions;
    bool multi;
    bool picked_recommended;
    bool picked_other;
    bool answered;
};
struct AppUpdated { Outcome outcome; };
struct FormulaEvaluated {
    std::uint64_t formulas;
    std::uint64_t errors;
    // Uses the bits of formula_kinds_mask: number and text functions together give 2 + 4 = 6, and
    // all five kinds give 31.
    std::uint8_t kinds_mask;
};
}  // namespace events

using TelemetryEvent = std::variant<
    events::AppFirstLaunched, events::AppStarted, events::WorkspaceOpened, events::TableCreated,
    events::ImportFinished, events::FieldCreated, events::RowsAdded,
    events::EnrichmentColumnCreated, events::EnrichmentRunFinished, events::IntegrationOpened,
    events::IntegrationKeySaved, events::IntegrationTestFinished, events::AutoRunEnabled,
    events::AutoRunDisabled, events::AgentSetupFinished, events::AgentTurnFinished,
    events::AgentPermissionCard, events::AgentAdapterToolCall, events::AgentToolCall,
    events::ExportFinished, events::SurfaceOpened, events::VersionRestored,
    events::CloudActivationFinished, events::WorkspaceCreated, events::SignInCompleted,
    events::DesktopRunObserved, events::SyncFailed, events::SyncApplyFailed,
    events::SyncChangeSkipped, events::DesktopStateEntered, events::InterfaceCreated,
    events::InterfaceShared, events::SignedOut, events::DesktopStorageDaily,
    events::StarPromptShown, events::StarClicked, events::SyncFirstCompleted,
    events::AgentQuestionAnswered, events::AppUpdated, events::FormulaEvaluated>;

// Where a caller's telemetry goes instead of the telemetry client (tests, background threads that
// record through their owner).
using EventCapture = std::function<void(const TelemetryEvent&)>;

// A vector of pairs keeps the order of insertion and doesn't reject a repeated key. Numbers and
// flags must already be text here; the numeric "duration_ms" is obtained separately, through
// event_duration.
struct NamedProperties {
    std::string name;
    std::vector<std::pair<std::string, std::string>> properties;  // all sent as JSON texts
};

// The event's sent name and its own properties, in order.
NamedProperties event_name_and_properties(const TelemetryEvent& event);

// The duration of the kinds that also send "duration_ms".
std::optional<Duration> event_duration(const TelemetryEvent& event);

}  // namespace zevadev::desktop_runtime::telemetry
