/*
 * Creates a table for incoming webhooks and asks Cloud for the webhook source that feeds it, or
 * repeats only the Cloud step for a table that already exists. Both bodies claim the input's done
 * flag, pass through dispatch, and reach the store by a role-fenced edit before they call the
 * client. CloudWebhookSourceClient makes sure the table has been pushed, then calls the service
 * with a token it wipes after use. map_webhook_outcome turns the answer into what the dialog
 * shows. A failure before the table is written is NotCreated, while a later one is Failed, as the
 * table stays.
 */
#include "shell/tables/webhook_creation.hpp"

#include <utility>

#include "zevadev/desktop_cloud/push_wake_signal.hpp"
#include "zevadev/desktop_cloud/role_fenced_edit.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/desktop_runtime/table/table_commands.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::app {

namespace {

namespace rt = desktop_runtime;
using rt::UserError;
using Kind = WebhookCreationResult::Kind;

// Covers several cases: a local workspace, no Cloud client, no admin target, and a NotFound answer
// from the service.
constexpr UserError kNotAvailable{"ZEVADEV_WEBHOOK_NOT_AVAILABLE",
                                  "Webhooks are not available in this workspace yet."};
constexpr UserError kNotSynced{"ZEVADEV_WEBHOOK_NOT_SYNCED",
                               "The table has not reached Cloud yet. Try again in a moment."};
constexpr UserError kForbidden{"ZEVADEV_WEBHOOK_FORBIDDEN",
                               "Your role cannot configure integrations in this workspace."};
constexpr UserError kFailed{"ZEVADEV_WEBHOOK_FAILED",
                            "Cloud could not create the webhook. Try again."};

// Only a caller that runs one input twice meets it; the dialog runs each body once.
constexpr const char* kAlreadyRan = "This request has already run.";

// Overwrites the URL and secret in place before they are released, so they do not linger in freed
// memory.
void wipe_created(WebhookSourceCreated& created) {
    platform::wipe_string(created.url);
    if (created.auth_secret) platform::wipe_string(*created.auth_secret);
    created.auth_secret.reset();
}

WebhookSourceRefused refused_by(CloudRefusalKind kind) {
    switch (kind) {
        case CloudRefusalKind::Forbidden:
            return {kForbidden};
        case CloudRefusalKind::NotFound:
            return {kNotAvailable};
        // The remaining kinds share the general sentence, among them a token refused again after
        // its refresh and an outcome still unknown after the second create.
        default:
            return {kFailed};
    }
}

// A message of a refusal: the pair's sentence, or a store error's guidance or display text.
std::string message_of(const rt::CommandError& error) { return error.view_text(); }

// What the Cloud step and the dialog need from the new table: the two ids for the webhook source,
// and the table list as read after the creation.
struct MadeTable {
    std::string table_id;
    std::string payload_field_id;
    std::vector<storage::TableListEntry> tables;
};

// The table with its "Webhook" payload field, written in one commit.
std::expected<MadeTable, model::StorageError> create_webhook_table(
    const storage::StoreHandle& store, const std::string& name) {
    auto table = storage::new_table_definition(store, name);
    if (!table) return std::unexpected(table.error());
    model::Field payload{model::new_prefixed_id("field"), kWebhookPayloadKey, "Webhook",
                         model::FieldType::json()};
    // Added before the summary is filled, so fields_added includes it: a definition that starts
    // with two fields is recorded as three.
    table->fields.push_back(payload);
    storage::CommitScope scope;
    scope.table_ids = {table->id};
    storage::CommitSummary summary;
    summary.fields_added = table->fields.size();
    auto commit = storage::prepare_desktop_commit(store, false, "Create table",
                                                  storage::CommitKind::table_created,
                                                  std::move(scope), summary, true);
    if (!commit) return std::unexpected(commit.error());
    if (auto ok = storage::create_table(store, store.workspace_id(), *table, *commit); !ok)
        return std::unexpected(ok.error());
    // Read after the creation and on the same store, so the list contains the new table.
    auto tables = storage::list_tables(store, store.workspace_id());
    if (!tables) return std::unexpected(tables.error());
    return MadeTable{table->id, payload.id, std::move(*tables)};
}

// Finds the payload field by its key, not by the label "Webhook". A missing table and a table
// without such a field end in the same invalid value error.
std::expected<std::string, model::StorageError> find_payload_field(
    const storage::StoreHandle& store, const std::string& table_id) {
    auto table = storage::load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    if (*table)
        for (const auto& field : (*table)->fields)
            if (field.key == kWebhookPayloadKey) return field.id;
    return std::unexpected(model::StorageError::invalid_value("webhook source field"));
}

// The dispatch shared by both bodies: a refusal message, or the fenced workspace and client to
// go on with.
struct Proceed {
    // Points into the input's access, so it is valid only while that input lives.
    const desktop_cloud::FencedWorkspace* fenced;
};
// Settles by the kind of access whether a body may go on. Local and preview workspaces get a
// message, and an access without a fenced workspace, or an input without a client, counts as not
// available.
std::variant<std::string, Proceed> dispatch(const WebhookBodyInput& input) {
    if (const auto* local = std::get_if<LocalStoreAccess>(&input.access)) {
        // The access checks come first; a local workspace then always refuses.
        auto workspace = local->workspace;
        auto refused = rt::webhook_table_command(workspace, *local->access);
        return refused ? std::string(kNotAvailable.message) : message_of(refused.error());
    }
    if (std::holds_alternative<PreviewStoreAccess>(input.access))
        return std::string(rt::user_errors::kCloudPreviewReadOnly.message);
    const auto* fenced = std::get_if<desktop_cloud::FencedWorkspace>(&input.access);
    if (!fenced || !input.client) return std::string(kNotAvailable.message);
    return Proceed{fenced};
}

}  // namespace

CloudWebhookSourceClient::CloudWebhookSourceClient(std::shared_ptr<WebhookCloudCalls> calls,
                                                   std::function<std::string()> new_intent_id)
    : calls_(std::move(calls)), new_intent_id_(std::move(new_intent_id)) {
    // An empty function is replaced by the default generator, so create_webhook_source can call it
    // without a test.
    if (!new_intent_id_) new_intent_id_ = [] { return model::new_prefixed_id("intent"); };
}

// The steps build on each other: the admin target is resolved, the table is pushed so that Cloud
// knows it, and only then is the source requested. A false answer from either of the first two
// ends the request before a token is fetched.
WebhookSourceOutcome CloudWebhookSourceClient::create_webhook_source(
    const std::string& table_id, const std::string& payload_field_id) {
    if (!calls_->resolve_admin_target()) return WebhookSourceRefused{kNotAvailable};
    if (!calls_->push_until_synced()) return WebhookSourceRefused{kNotSynced};
    // Made once per request and reused by each attempt below; a fresh id per attempt would make a
    // repeat look like a new request.
    const std::string intent = new_intent_id_();

    // One call with its token; a 401 refreshes the token once and repeats the call.
    using Call = WebhookCallResult (WebhookCloudCalls::*)(const std::string&, const std::string&,
                                                          const std::string&, const std::string&);
    const auto attempt = [&](Call call) -> std::variant<WebhookCallResult, UserError> {
        // The first pass takes the token at hand, the second a refreshed one. Only an Unauthorized
        // answer on the first pass leads to the second.
        for (bool refresh : {false, true}) {
            auto token = calls_->access_token(refresh);
            if (!token) return WebhookCallResult{token.error()};
            // Fetching the token can take time, so the session is checked before the token is
            // used; if it has ended, no call is sent.
            if (!calls_->session_current()) {
                platform::wipe_string(*token);
                return rt::user_errors::kRevoked;
            }
            WebhookCallResult result =
                (calls_.get()->*call)(table_id, payload_field_id, intent, *token);
            platform::wipe_string(*token);
            // Checked again because the session may end during the call. Its answer is then
            // discarded, and the URL and secret of a created source are wiped instead of being
            // shown.
            if (!calls_->session_current()) {
                if (auto* created = std::get_if<WebhookSourceCreated>(&result))
                    wipe_created(*created);
                return rt::user_errors::kRevoked;
            }
            const auto* refusal = std::get_if<CloudRefusal>(&result);
            // On the second pass refresh is true, so even another Unauthorized is returned and the
            // loop cannot go on.
            if (!refusal || refusal->kind != CloudRefusalKind::Unauthorized || refresh)
                return result;
        }
        // The second pass returns in every case; this line only gives the lambda a value on its
        // last path.
        return WebhookCallResult{CloudRefusal{}};
    };

    auto first = attempt(&WebhookCloudCalls::list_or_create);
    // A UserError here means the session ended, which stops the request at once. Refusals of the
    // service travel inside the WebhookCallResult instead.
    if (auto* pair = std::get_if<UserError>(&first)) return WebhookSourceRefused{*pair};
    auto result = std::move(std::get<WebhookCallResult>(first));
    if (const auto* refusal = std::get_if<CloudRefusal>(&result);
        refusal && refusal->kind == CloudRefusalKind::CommitOutcomeUnknown) {
        // The service cannot tell whether the create took effect: send it once more, directly,
        // under the same intent id so that it makes at most one source.
        auto second = attempt(&WebhookCloudCalls::create);
        if (auto* pair = std::get_if<UserError>(&second)) return WebhookSourceRefused{*pair};
        result = std::move(std::get<WebhookCallResult>(second));
    }
    if (auto* created = std::get_if<WebhookSourceCreated>(&result)) return std::move(*created);
    if (std::holds_alternative<WebhookSourceExists>(result)) return WebhookSourceExists{};
    return refused_by(std::get<CloudRefusal>(result).kind);
}

WebhookCreationResult map_webhook_outcome(WebhookSourceOutcome outcome) {
    if (std::holds_alternative<WebhookSourceExists>(outcome))
        return {Kind::AlreadyExists, kWebhookExistsSentence, std::nullopt, {}};
    if (const auto* refused = std::get_if<WebhookSourceRefused>(&outcome))
        return {Kind::Failed, std::string(refused->error.message), std::nullopt, {}};
    auto& created = std::get<WebhookSourceCreated>(outcome);
    // The URL is copied before wipe_created overwrites it. The auth secret is not carried into the
    // result and ends here.
    WebhookCreationResult out{Kind::Created, created.url, std::nullopt, {}};
    wipe_created(created);
    return out;
}

WebhookCreationResult run_webhook_table_create(const WebhookBodyInput& input) {
    // exchange sets the flag and returns its old value in one atomic step, so of two callers
    // exactly one sees false and goes on.
    if (input.done->exchange(true)) return {Kind::Failed, kAlreadyRan, std::nullopt, {}};
    auto next = dispatch(input);
    if (auto* message = std::get_if<std::string>(&next))
        return {Kind::NotCreated, std::move(*message), std::nullopt, {}};
    const auto& fenced = *std::get<Proceed>(next).fenced;
    auto made = desktop_cloud::run_role_fenced_edit(
        fenced, rt::WorkspaceCapability::Edit,
        [&](const storage::StoreHandle& store) { return create_webhook_table(store, input.text); });
    // The table was not created, so the result holds neither a table id nor a list.
    if (!made) return {Kind::NotCreated, message_of(made.error()), std::nullopt, {}};
    // Set before the client call, whose first steps need the new table pushed to Cloud.
    if (fenced.push_wake_signal) fenced.push_wake_signal->set();
    auto out = map_webhook_outcome(
        input.client->create_webhook_source(made->table_id, made->payload_field_id));
    // Filled in for each outcome, even a failed one: the table exists by now, and its id is what a
    // retry needs.
    out.table_id = made->table_id;
    out.tables = std::move(made->tables);
    return out;
}

// Here input.text is the id of the existing table, while run_webhook_table_create reads it as the
// new table's name.
WebhookCreationResult run_webhook_retry(const WebhookBodyInput& input) {
    if (input.done->exchange(true)) return {Kind::Failed, kAlreadyRan, std::nullopt, {}};
    auto next = dispatch(input);
    if (auto* message = std::get_if<std::string>(&next))
        return {Kind::Failed, std::move(*message), std::nullopt, {}};
    const auto& fenced = *std::get<Proceed>(next).fenced;
    // Only a lookup, but run through the role-fenced edit with the Edit capability, so a retry
    // meets the same role check as the creation.
    auto field = desktop_cloud::run_role_fenced_edit(
        fenced, rt::WorkspaceCapability::Edit,
        [&](const storage::StoreHandle& store) { return find_payload_field(store, input.text); });
    if (!field) return {Kind::Failed, message_of(field.error()), std::nullopt, {}};
    return map_webhook_outcome(input.client->create_webhook_source(input.text, *field));
}

}  // namespace zevadev::app
