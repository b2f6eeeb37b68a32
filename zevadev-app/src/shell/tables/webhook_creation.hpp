#pragma once

// The work behind "New table from a webhook": a table whose rows arrive from outside. The cloud
// hosts the endpoint and writes each posted payload into the table's "list_import_origin" field.
// Only a workspace that synchronises with the cloud can have one; a local workspace is asked to
// sync. Two bodies, each run once on the background executor: the create body (the table with
// its payload field in one commit, then its webhook source) and the retry body (a source for a
// webhook table made earlier whose source failed).
//
// The webhook URL is a secret: anybody holding it can post rows. Nothing here stores or logs it;
// the buffers that held it (and the auth secret, never shown) are overwritten before release.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/table/store_access.hpp"
#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::app {

inline constexpr const char* kWebhookPayloadKey = "list_import_origin";
inline constexpr const char* kWebhookExistsSentence =
    "This table already has a webhook. Its URL was shown once, when it was created, and cannot "
    "be shown again.";

struct WebhookSourceCreated {
    std::string url;
    std::optional<std::string> auth_secret;
};
struct WebhookSourceExists {};
struct WebhookSourceRefused {
    desktop_runtime::UserError error;
};
using WebhookSourceOutcome =
    std::variant<WebhookSourceCreated, WebhookSourceExists, WebhookSourceRefused>;

// Made by the shell only for a cloud session that belongs to the workspace it has open.
class WebhookSourceClient {
public:
    virtual ~WebhookSourceClient() = default;
    // Blocks on the cloud; run on the background executor.
    virtual WebhookSourceOutcome create_webhook_source(const std::string& table_id,
                                                       const std::string& payload_field_id) = 0;
};

// How the cloud refused one call, as the cloud client classifies replies and local refusals.
enum class CloudRefusalKind {
    Unauthorized,          // 401: the token is refreshed and the call made once more
    Forbidden,             // 403, also "instance_unavailable"; local unauthorized/forbidden
    NotFound,              // 404
    CommitOutcomeUnknown,  // 503 "commit_outcome_unknown": the create may or may not have happened
    Other,                 // anything else, "approval_required" among them
};
struct CloudRefusal {
    CloudRefusalKind kind = CloudRefusalKind::Other;
};
using WebhookCallResult = std::variant<WebhookSourceCreated, WebhookSourceExists, CloudRefusal>;

// The cloud calls a webhook source needs, behind one interface so that the sequencing can run
// against a scripted stand-in until the cloud client exists.
class WebhookCloudCalls {
public:
    virtual ~WebhookCloudCalls() = default;
    // The administration target of the session (an HTTP client bound to the workspace's cloud).
    virtual bool resolve_admin_target() = 0;
    // The table reached the cloud: the head commit read under the fence, the pending operations
    // pushed and accepted up to it.
    virtual bool push_until_synced() = 0;
    // The account's access token, the cached one or (with `refresh`) a new one.
    virtual std::expected<std::string, CloudRefusal> access_token(bool refresh) = 0;
    // The session is still the one the last token belongs to.
    virtual bool session_current() = 0;
    // Lists the table's sources; an active one answers Exists, else one is created.
    virtual WebhookCallResult list_or_create(const std::string& table_id,
                                             const std::string& payload_field_id,
                                             const std::string& intent_id,
                                             const std::string& token) = 0;
    // Creates without listing first; the intent id makes a repeat idempotent.
    virtual WebhookCallResult create(const std::string& table_id,
                                     const std::string& payload_field_id,
                                     const std::string& intent_id, const std::string& token) = 0;
};

// The client over the calls: an intent id per create_webhook_source ("intent_" and 32 hex), a
// 401 answered by one refresh, an unknown commit outcome by one direct create with the same
// intent id, every token copy wiped after its call, and a session that changed meanwhile
// refusing even a created source (whose secrets are wiped).
class CloudWebhookSourceClient final : public WebhookSourceClient {
public:
    explicit CloudWebhookSourceClient(std::shared_ptr<WebhookCloudCalls> calls,
                                      std::function<std::string()> new_intent_id = {});
    WebhookSourceOutcome create_webhook_source(const std::string& table_id,
                                               const std::string& payload_field_id) override;

private:
    std::shared_ptr<WebhookCloudCalls> calls_;
    std::function<std::string()> new_intent_id_;
};

struct WebhookCreationResult {
    enum class Kind { Created, AlreadyExists, Failed, NotCreated };
    Kind kind = Kind::Failed;
    std::string text;  // the URL (Created) or the sentence
    // The create body, once the table exists.
    std::optional<std::string> table_id;
    std::vector<storage::TableListEntry> tables;
};

struct WebhookBodyInput {
    WorkspaceStoreAccess access;
    std::string text;  // create: the trimmed table name; retry: the table id
    std::shared_ptr<WebhookSourceClient> client;
    // Shared by the input's copies, so a body runs at most once: a second run would make a
    // second table or ask for a second source.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

// A second run of the same input is Failed and does nothing.
WebhookCreationResult run_webhook_table_create(const WebhookBodyInput& input);
WebhookCreationResult run_webhook_retry(const WebhookBodyInput& input);

// Created keeps a copy of the URL for display and wipes the outcome's buffers.
WebhookCreationResult map_webhook_outcome(WebhookSourceOutcome outcome);

}  // namespace zevadev::app
