/*
 * Turns typed telemetry events into an event name and a list of string properties.
 * event_name_and_properties visits the event variant, maps enums to fixed words through lookup
 * tables, and reduces row counts and durations to coarse buckets. event_duration returns the
 * unbucketed duration for the events that have one, and duration_ms rounds and caps such a value.
 * Tool names are checked against a shared, mutex-guarded list, so register_shipped_tool_names has
 * to run before events with tool names are converted; until then they come out as "user_tool".
 */
#include "zevadev/desktop_runtime/telemetry/events.hpp"

#include <algorithm>
#include <mutex>

namespace zevadev::desktop_runtime::telemetry {

namespace {

// Inherits from a set of lambdas and merges their call operators, so std::visit picks the handler
// by event type.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets the lambda types be deduced from the braces, since closure types cannot be written out.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// The enum value is the index into the table. Words must stay in enumerator order, and a new
// enumerator needs a new entry, because operator[] does no bounds check. The same holds for the
// other tables in these functions.
std::string_view word(Outcome o) {
    static constexpr std::array<std::string_view, 3> kWords = {"succeeded", "failed", "cancelled"};
    return kWords[static_cast<std::size_t>(o)];
}
std::string_view word(AgentProvider p) { return model::agent_provider_kind_text(p); }
std::string_view word(ColumnKind k) {
    static constexpr std::array<std::string_view, 4> kWords = {"single", "waterfall", "ai", "http"};
    return kWords[static_cast<std::size_t>(k)];
}
std::string_view word(SyncFailureClass c) {
    static constexpr std::array<std::string_view, 8> kWords = {
        "network",   "access_lost",       "update_required", "rejected",
        "row_limit", "workspace_missing", "history_expired", "local"};
    return kWords[static_cast<std::size_t>(c)];
}
std::string_view word(WorkspaceKind k) { return k == WorkspaceKind::Cloud ? "cloud" : "local"; }
// These words serve twice for DesktopRunObserved: as its outcome and, for some outcomes, as its
// error_class.
std::string_view word(RunOutcome o) {
    static constexpr std::array<std::string_view, 13> kWords = {
        "succeeded", "optional_unavailable", "forbidden", "approval_required", "unavailable",
        "rejected",  "revoked",              "update_required", "unknown_outcome", "failed",
        "stopped",   "needs_review",         "partial"};
    return kWords[static_cast<std::size_t>(o)];
}
std::string_view boolean(bool b) { return b ? "true" : "false"; }

// Groups the finer span names into the operation they belong to. GroupWatch, for example, is
// reported with operation table_run and stage group_watch. The switch has no default label, so
// compilers can warn when a new span is not assigned here.
std::string_view operation_of(SpanName name) {
    switch (name) {
        case SpanName::Quote: return "list_import";
        case SpanName::Admission:
        case SpanName::Watch: return "column_run";
        case SpanName::GroupPreview:
        case SpanName::GroupAdmission:
        case SpanName::GroupWatch:
        case SpanName::Plan: return "table_run";
        case SpanName::SyncPull:
        case SpanName::SyncApply: return "sync";
    }
    return "sync";
}

// Guards g_shipped_tools; hold it for reads as well as writes, since registering replaces the
// vector while another thread may be searching it.
std::mutex g_tools_mutex;
std::vector<std::string> g_shipped_tools;

}  // namespace

Duration Duration::of(std::chrono::nanoseconds d) {
    // A negative span becomes a default Duration; cast to unsigned it would turn into a huge one.
    if (d.count() < 0) return {};
    const auto ns = static_cast<std::uint64_t>(d.count());
    // Splits into whole seconds and a remainder below one second: 1,500,000,000 ns becomes 1 s and
    // 500,000,000 ns.
    return {ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

// Upper bounds are inclusive: 10 gives 1-10, 11 gives 11-100, 1000 gives 101-1k and 1001 gives
// 1k-10k. Zero has a bucket of its own, so "nothing happened" stays distinct from "a few".
std::string_view count_bucket(std::uint64_t n) noexcept {
    if (n == 0) return "0";
    if (n <= 10) return "1-10";
    if (n <= 100) return "11-100";
    if (n <= 1000) return "101-1k";
    if (n <= 10000) return "1k-10k";
    if (n <= 100000) return "10k-100k";
    return "100k+";
}

// Looks at whole seconds and ignores the nanoseconds, so 0.999 s is <1s. Upper bounds are
// exclusive here, unlike in count_bucket: exactly 10 s gives 10-60s, 60 s gives 1-10m and 600 s
// gives 10m+.
std::string_view duration_bucket(Duration d) noexcept {
    const std::uint64_t s = d.seconds;
    if (s == 0) return "<1s";
    if (s < 10) return "1-10s";
    if (s < 60) return "10-60s";
    if (s < 600) return "1-10m";
    return "10m+";
}

std::uint64_t duration_ms(Duration d) noexcept {
    // 24 hours in milliseconds.
    constexpr std::uint64_t kCap = 86'400'000;
    // Returning early also keeps the multiplication below from overflowing for very large second
    // counts.
    if (d.seconds >= kCap / 1000) return kCap;
    const std::uint64_t ms = d.seconds * 1000 + d.nanos / 1'000'000;
    // Rounds to the nearest 10 ms, halves upward: 1234 becomes 1230 and 1235 becomes 1240.
    // Nanoseconds were already cut to whole milliseconds, so 4.9 ms counts as 4 and gives 0.
    return std::min((ms + 5) / 10 * 10, kCap);
}

// Indexed by the enum value, where plan comes last although operation_of groups it with the table
// run spans.
std::string_view span_name_text(SpanName name) noexcept {
    static constexpr std::array<std::string_view, 9> kNames = {
        "quote", "admission", "watch", "group_preview", "group_admission", "group_watch",
        "sync_pull", "sync_apply", "plan"};
    return kNames[static_cast<std::size_t>(name)];
}

// Replaces the whole list; names from an earlier call are forgotten, so pass the complete set.
void register_shipped_tool_names(std::vector<std::string> names) {
    std::lock_guard lock(g_tools_mutex);
    g_shipped_tools = std::move(names);
}

// Reports a name as it is only if it equals a registered one, including case. Any other name
// becomes "user_tool", which keeps names chosen by users out of the event. The result is a copy,
// so it stays valid after the lock is released.
std::string reported_tool_name(std::string_view name) {
    std::lock_guard lock(g_tools_mutex);
    const bool shipped = std::find(g_shipped_tools.begin(), g_shipped_tools.end(), name) !=
                         g_shipped_tools.end();
    return shipped ? std::string(name) : std::string("user_tool");
}

// Has no catch-all handler, so a new type in the event variant does not compile until it gets a
// name and properties here. Properties keep the order in which they are added.
NamedProperties event_name_and_properties(const TelemetryEvent& event) {
    NamedProperties out;
    const auto add = [&](std::string_view key, std::string_view value) {
        // Copies key and value, so the result does not depend on the event or on temporaries such
        // as the string from reported_tool_name.
        out.properties.emplace_back(std::string(key), std::string(value));
    };
    std::visit(
        Overloaded{
            [&](const events::AppFirstLaunched&) { out.name = "app_first_launched"; },
            [&](const events::AppStarted& e) {
                out.name = "app_started";
                add("duration", duration_bucket(e.launch));
            },
            [&](const events::WorkspaceOpened& e) {
                out.name = "workspace_opened";
                add("kind", word(e.kind));
            },
            [&](const events::TableCreated&) { out.name = "table_created"; },
            [&](const events::ImportFinished& e) {
                out.name = "import_finished";
                add("source", e.source == events::ImportFinished::Source::List ? "list" : "csv");
                add("outcome", word(e.outcome));
                add("rows", count_bucket(e.rows));
                add("duration", duration_bucket(e.duration));
            },
            [&](const events::FieldCreated& e) {
                // Must follow the order of the field kind enum, since the value is used as an
                // index.
                static constexpr std::array<std::string_view, 13> kKinds = {
                    "text", "number", "boolean", "date",  "json",          "formula",     "enrichment",
                    "http", "url",    "email",   "phone", "single_select", "multi_select"};
                out.name = "field_created";
                add("kind", kKinds[static_cast<std::size_t>(e.kind)]);
            },
            [&](const events::RowsAdded& e) {
                out.name = "rows_added";
                add("rows", count_bucket(e.rows));
            },
            [&](const events::EnrichmentColumnCreated& e) {
                // Shares its name with FieldCreated, so both kinds of new field count as one
                // event. An HTTP column gets kind http, the other column kinds get enrichment, and
                // enrichment_kind keeps the exact one.
                out.name = "field_created";
                add("kind", e.kind == ColumnKind::Http ? "http" : "enrichment");
                add("enrichment_kind", word(e.kind));
                // The step count is sent for waterfall columns alone; for others the property is
                // absent, not "0".
                if (e.kind == ColumnKind::Waterfall) {
                    add("waterfall_steps", count_bucket(e.waterfall_steps));
                }
            },
            [&](const events::EnrichmentRunFinished& e) {
                out.name = "enrichment_run_finished";
                add("outcome", word(e.outcome));
                add("rows", count_bucket(e.rows));
                add("duration", duration_bucket(e.duration));
                add("column_kind", word(e.column_kind));
                add("provider", e.provider);
                add("key_source",
                    e.key_source == events::EnrichmentRunFinished::KeySource::Managed ? "managed"
                                                                                      : "byok");
                static constexpr std::array<std::string_view, 3> kTriggers = {"manual", "auto_run",
                                                                              "agent"};
                add("trigger", kTriggers[static_cast<std::size_t>(e.trigger)]);
                // Bucketed separately from rows, so the two show roughly how many rows got a
                // result, not an exact ratio.
                add("rows_with_result", count_bucket(e.rows_with_result));
            },
            [&](const events::IntegrationOpened& e) {
                out.name = "integration_opened";
                add("provider", e.provider);
            },
            [&](const events::IntegrationKeySaved& e) {
                out.name = "integration_key_saved";
                add("provider", e.provider);
                // A constant here: this event has no key source field, and the word matches the
                // one used for runs with a non-managed key.
                add("key_source", "byok");
            },
            [&](const events::IntegrationTestFinished& e) {
                out.name = "integration_test_finished";
                add("provider", e.provider);
                add("outcome", e.succeeded ? "succeeded" : "failed");
                // error_class is read and sent only after a failed test; on success the field is
                // ignored.
                if (!e.succeeded) {
                    static constexpr std::array<std::string_view, 3> kClasses = {"auth", "network",
                                                                                 "other"};
                    add("error_class", kClasses[static_cast<std::size_t>(e.error_class)]);
                }
            },
            [&](const events::AutoRunEnabled& e) {
                out.name = "auto_run_enabled";
                add("column_kind", word(e.column_kind));
            },
            [&](const events::AutoRunDisabled& e) {
                out.name = "auto_run_disabled";
                add("column_kind", word(e.column_kind));
            },
            [&](const events::AgentSetupFinished& e) {
                out.name = "agent_setup_finished";
                add("provider", word(e.provider));
                add("outcome", word(e.outcome));
                add("duration", duration_bucket(e.duration));
            },
            [&](const events::AgentTurnFinished& e) {
                static constexpr std::array<std::string_view, 8> kReasons = {
                    "end_turn", "cancelled",    "max_tokens", "max_turn_requests",
                    "refusal",  "idle_timeout", "error",      "other"};
                out.name = "agent_turn_finished";
                add("provider", word(e.provider));
                add("outcome", word(e.outcome));
                add("stop_reason", kReasons[static_cast<std::size_t>(e.stop_reason)]);
                add("duration", duration_bucket(e.duration));
            },
            [&](const events::AgentPermissionCard& e) {
                static constexpr std::array<std::string_view, 4> kModes = {
                    "read_only", "ask", "allow_session", "full_access"};
                static constexpr std::array<std::string_view, 5> kDecisions = {
                    "auto", "once", "chat", "always", "deny"};
                out.name = "agent_permission_card";
                // The name goes through the registered list, as in the two tool call events below.
                // Adding e.tool directly would send names of tools that are not shipped.
                add("tool", reported_tool_name(e.tool));
                add("mode", kModes[static_cast<std::size_t>(e.mode)]);
                add("shown", boolean(e.shown));
                add("decision", kDecisions[static_cast<std::size_t>(e.decision)]);
            },
            [&](const events::AgentAdapterToolCall& e) {
                out.name = "agent_adapter_tool_call";
                add("tool", reported_tool_name(e.tool));
                add("outcome", e.succeeded ? "succeeded" : "failed");
                add("duration", duration_bucket(e.duration));
            },
            [&](const events::AgentToolCall& e) {
                static constexpr std::array<std::string_view, 8> kClasses = {
                    "permission", "validation", "not_found", "conflict",
                    "rate_limited", "timeout",  "internal",  "tool_error"};
                out.name = "agent_tool_call";
                add("tool", reported_tool_name(e.tool));
                // There is no outcome property on this event; a missing error_class is the sign
                // that no error was recorded.
                if (e.error_class) add("error_class", kClasses[static_cast<std::size_t>(*e.error_class)]);
            },
            [&](const events::ExportFinished& e) {
                out.name = "export_finished";
                add("outcome", word(e.outcome));
                add("rows", count_bucket(e.rows));
                add("duration", duration_bucket(e.duration));
            },
            [&](const events::SurfaceOpened& e) {
                static constexpr std::array<std::string_view, 5> kSurfaces = {
                    "enrichments", "integrations", "interfaces", "version_control", "settings"};
                out.name = "surface_opened";
                add("surface", kSurfaces[static_cast<std::size_t>(e.surface)]);
            },
            [&](const events::VersionRestored& e) {
                out.name = "version_restored";
                add("kind", e.kind == events::VersionRestored::Kind::Restore ? "restore" : "undo");
            },
            [&](const events::CloudActivationFinished& e) {
                out.name = "cloud_activation_finished";
                add("outcome", word(e.outcome));
                add("duration", duration_bucket(e.duration));
            },
            [&](const events::WorkspaceCreated& e) {
                out.name = "workspace_created";
                add("kind", word(e.kind));
            },
            [&](const events::SignInCompleted&) { out.name = "sign_in_completed"; },
            [&](const events::DesktopRunObserved& e) {
                out.name = "desktop_run_observed";
                // Operation and stage both come from the one span: SyncPull gives operation sync
                // and stage sync_pull.
                add("operation", operation_of(e.span));
                add("stage", span_name_text(e.span));
                add("outcome", word(e.outcome));
                // Succeeded, OptionalUnavailable and Stopped do not count as errors. The other
                // outcomes repeat their word as error_class, including partial and needs_review,
                // so a new RunOutcome counts as an error unless it is listed here.
                if (e.outcome != RunOutcome::Succeeded && e.outcome != RunOutcome::OptionalUnavailable &&
                    e.outcome != RunOutcome::Stopped) {
                    add("error_class", word(e.outcome));
                }
                // Left out when absent, so a consumer can't rely on the property being there.
                if (e.code) add("code", *e.code);
            },
            [&](const events::SyncFailed& e) {
                out.name = "sync_failed";
                add("class", word(e.failure_class));
            },
            [&](const events::SyncApplyFailed& e) {
                out.name = "sync_apply_failed";
                // Passed on unchanged, with no table to limit it, so the code creating the event
                // decides which values appear. The skip reason below works the same way.
                add("cause", e.cause);
            },
            [&](const events::SyncChangeSkipped& e) {
                out.name = "sync_change_skipped";
                add("reason", e.reason);
            },
            [&](const events::DesktopStateEntered& e) {
                static constexpr std::array<std::string_view, 4> kMachines = {
                    "pull_lane", "outbox", "column_run", "table_run"};
                out.name = "desktop_state_entered";
                add("machine", kMachines[static_cast<std::size_t>(e.machine)]);
                // Both state names are passed through as given; the machine and the reason are
                // mapped to fixed words.
                add("from", e.from);
                add("to", e.to);
                add("reason", word(e.reason));
            },
            [&](const events::InterfaceCreated&) { out.name = "interface_created"; },
            [&](const events::InterfaceShared&) { out.name = "interface_shared"; },
            [&](const events::SignedOut&) { out.name = "signed_out"; },
            [&](const events::DesktopStorageDaily& e) {
                static constexpr std::array<std::string_view, 5> kAges = {
                    "none", "under_1h", "under_1d", "over_1d", "unknown"};
                out.name = "desktop_storage_daily";
                add("outbox_age", kAges[static_cast<std::size_t>(e.outbox_age)]);
            },
            [&](const events::StarPromptShown&) { out.name = "star_prompt_shown"; },
            [&](const events::StarClicked& e) {
                // A different set of words from the table for SurfaceOpened, although both events
                // use the key "surface".
                static constexpr std::array<std::string_view, 4> kSurfaces = {
                    "settings", "help_menu", "title_bar", "prompt"};
                out.name = "star_clicked";
                add("surface", kSurfaces[static_cast<std::size_t>(e.surface)]);
            },
            [&](const events::SyncFirstCompleted& e) {
                out.name = "sync_first_completed";
                add("rows", count_bucket(e.rows));
                add("duration", duration_bucket(e.duration));
            },
            [&](const events::AgentQuestionAnswered& e) {
                // Indexed by the number of questions, with 0 reported as "1" like a single
                // question. The size check at the lookup must match this table: 4 is its last
                // index, and larger counts become "other".
                static constexpr std::array<std::string_view, 5> kQuestions = {"1", "1", "2", "3", "4"};
                out.name = "agent_question_answered";
                add("provider", word(e.provider));
                add("questions", e.questions <= 4 ? kQuestions[e.questions] : "other");
                add("kind", e.multi ? "multi" : "single");
                add("picked_recommended", boolean(e.picked_recommended));
                add("picked_other", boolean(e.picked_other));
                add("outcome", e.answered ? "answered" : "dismissed");
            },
            [&](const events::AppUpdated& e) {
                out.name = "app_updated";
                add("outcome", word(e.outcome));
            },
            [&](const events::FormulaEvaluated& e) {
                out.name = "formula_evaluated";
                add("formulas", count_bucket(e.formulas));
                add("errors", count_bucket(e.errors));
                // Position is the bit number in kinds_mask: bit 0 is boolean, bit 4 is any. This
                // has to agree with the bits that function_bit assigns in formula_kinds.cpp.
                static constexpr std::array<std::string_view, 5> kKinds = {
                    "kind_boolean", "kind_number", "kind_text", "kind_date", "kind_any"};
                // Sends a property for each kind, set or not. A mask of 5 gives true for
                // kind_boolean and kind_text and false for the other three.
                for (std::size_t bit = 0; bit < kKinds.size(); ++bit) {
                    add(kKinds[bit], boolean((e.kinds_mask >> bit) & 1));
                }
            },
        },
        event);
    return out;
}

// Gives the exact duration, where the properties hold just a bucket. The generic handler at the
// end accepts the remaining types, so a new event with a duration compiles without a line here but
// yields nullopt. Overload resolution prefers the specific lambdas, so their position relative to
// the generic one does not matter.
std::optional<Duration> event_duration(const TelemetryEvent& event) {
    return std::visit(
        Overloaded{
            [](const events::AppStarted& e) -> std::optional<Duration> { return e.launch; },
            [](const events::ImportFinished& e) -> std::optional<Duration> { return e.duration; },
            [](const events::EnrichmentRunFinished& e) -> std::optional<Duration> { return e.duration; },
            [](const events::AgentSetupFinished& e) -> std::optional<Duration> { return e.duration; },
            [](const events::AgentTurnFinished& e) -> std::optional<Duration> { return e.duration; },
            [](const events::AgentAdapterToolCall& e) -> std::optional<Duration> { return e.duration; },
            [](const events::ExportFinished& e) -> std::optional<Duration> { return e.duration; },
            [](const events::CloudActivationFinished& e) -> std::optional<Duration> {
                return e.duration;
            },
            [](const events::SyncFirstCompleted& e) -> std::optional<Duration> { return e.duration; },
            [](const auto&) -> std::optional<Duration> { return std::nullopt; },
        },
        event);
}

}  // namespace zevadev::desktop_runtime::telemetry
