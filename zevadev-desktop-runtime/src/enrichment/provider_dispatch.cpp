/*
 * Makes one provider call for an integration and records its outcome in the workspace store.
 * dispatch_integration_call checks the workspace's data mode, then run_call builds the request,
 * claims the call, sends it and settles the answer. The store mutex is held for the database steps
 * only and is free while the request is built and sent, so the workspace id noted at the start is
 * compared after each relock. The claim has to be committed before the send, and the time it used
 * is passed on to the release or refund that may undo it.
 */
#include "zevadev/desktop_runtime/enrichment/provider_dispatch.hpp"

#include <mutex>

#include "zevadev/connector_kit/integration/catalog_access.hpp"
#include "zevadev/model/fingerprint.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/transaction.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::desktop_runtime {

namespace json = platform::json;
namespace kit = connector_kit;
using model::StorageError;
using storage::DispatchOutcome;
using storage::Settlement;

namespace {

// Only the fingerprint and the claim state are filled in; the other settlement fields keep their
// defaults.
DispatchOutcome not_dispatched(std::string fingerprint, storage::ClaimState claim) {
    Settlement s;
    s.fingerprint = std::move(fingerprint);
    s.claim = claim;
    return storage::NotDispatched{std::move(s)};
}

// Refuses workspaces whose provider calls are made in the cloud.
std::expected<void, StorageError> check_local_egress(sqlite3* db) {
    auto mode = storage::read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    // A workspace with no stored mode passes, as does local_only; any other mode is refused.
    if (*mode && (*mode)->mode != storage::DataMode::local_only) {
        return std::unexpected(StorageError::invalid_value("provider_http_cloud_mode_no_local_egress"));
    }
    return {};
}

// The steps after the request is built: the store lock is taken for the claim and again for
// the settlement, and the workspace is compared after each reacquisition.
struct CallSteps {
    // The references are borrowed from the caller of the dispatch, so this must not outlive that
    // call.
    storage::GuardedStore& store;
    const DispatchContext& context;
    const storage::DispatchRequest& request;
    const kit::CancellationToken& token;
    // May be null, in which case settlement gets a default PageStep.
    const PageStep* page_step;
};

// Expects the lock to be free on entry. It may return with the lock held, and the caller's
// unique_lock then releases it.
DispatchOutcome run_call(const CallSteps& steps, std::unique_lock<std::mutex>& lock,
                         const std::string& workspace_id) {
    const DispatchContext& ctx = steps.context;
    const storage::DispatchRequest& request = steps.request;
    sqlite3* db = steps.store.writer.connection();

    auto prepared = ctx.integration.prepare_input_without_connection(request.operation, request.input,
                                                                     ctx.credential);
    if (!prepared) return prepared.error();
    // A secret returned by the preparation step replaces the context's credential, and the
    // replacement is used for building, sending and collecting secrets alike.
    std::optional<std::string> credential = ctx.credential;
    if (prepared->secret) credential = prepared->secret->secret;

    // Taken from the input as requested, not from the prepared one, so it equals the fingerprint
    // given when a call is cancelled before it starts.
    std::string fingerprint = model::fingerprint_json(request.input, request.fingerprint_domain);
    auto built = build_provider_request(ctx.integration, request, prepared->input, credential, ctx.catalog);
    if (!built) return built.error();
    // Last cancellation check before anything is claimed, so leaving here needs no release. Later
    // cancellation is left to the send, which receives the token.
    if (steps.token.is_cancelled()) return not_dispatched(fingerprint, storage::ClaimState::cancelled);

    auto now = model::now_utc_ms();
    if (!now) return now.error();
    const std::optional<std::string> paid_call_key = storage::derive_paid_call_key(request.purpose);

    if (!lock.owns_lock()) {
        lock.lock();
        // The mutex was free while the request was built, so the writer may now belong to another
        // workspace. Claiming then would write this call into the wrong one.
        if (steps.store.writer.workspace_id() != workspace_id) {
            return StorageError::invalid_value("integration workspace changed");
        }
    }
    // The claim, the attempt and its dispatched mark commit together.
    auto tx = storage::Transaction::begin_or_join(db);
    if (!tx) return tx.error();
    auto claim = storage::claim_integration_call(db, request.workspace_id, request.provider_id,
                                                 request.intent_id, request.limiter_key, fingerprint,
                                                 paid_call_key, ctx.limiter, *now);
    if (!claim) return claim.error();
    // Any result but Claimed means this call must not send. The transaction is still committed, so
    // whatever the claim step wrote is kept.
    if (!std::holds_alternative<storage::Claimed>(*claim)) {
        std::optional<std::string> review_code;
        if (std::holds_alternative<storage::NeedsReview>(*claim)) {
            // Read before the commit, so the code belongs to the same database state as the claim
            // result.
            auto code = storage::stored_review_class(db, request.workspace_id, request.provider_id,
                                                     request.intent_id);
            if (!code) return code.error();
            review_code = std::move(*code);
        }
        if (auto ok = tx->commit(); !ok) return ok.error();
        Settlement s;
        s.fingerprint = fingerprint;
        if (std::holds_alternative<storage::NeedsReview>(*claim)) {
            s.claim = storage::ClaimState::needs_review;
            // A review without a stored code (a paid call still open, a stale lock) still tells
            // the row why it has no answer, so it is not recorded as a bare failure on every run.
            s.failure_code = review_code.value_or("provider_response_lost");
        } else if (auto* replay = std::get_if<storage::Replay>(&*claim)) {
            s.claim = storage::ClaimState::replay;
            // The response stored by the earlier call is handed back, so a repeat gets its answer
            // without a second request.
            s.stored_value = std::move(replay->response);
            s.http_status = replay->http_status;
        } else {
            s.claim = storage::ClaimState::in_progress;
        }
        return storage::NotDispatched{std::move(s)};
    }
    auto attempt_id = storage::insert_integration_attempt(db, request.workspace_id, request.provider_id,
                                                          request.intent_id, request.operation,
                                                          paid_call_key);
    if (!attempt_id) return attempt_id.error();
    // Marked before the request leaves, so if the process dies during the send, the store already
    // shows that the call may have reached the provider.
    if (auto ok = storage::mark_attempt_dispatched(db, *attempt_id); !ok) return ok.error();
    if (auto ok = tx->commit(); !ok) return ok.error();
    // Other threads can use the store during the network wait. The transaction must be closed by
    // now, because they share its connection.
    lock.unlock();

    AuthorizedSend sent = authorize_and_send(std::move(built->request), built->oauth,
                                             credential.value_or(std::string()), ctx.sender, steps.token);

    if (!lock.owns_lock()) {
        lock.lock();
        if (steps.store.writer.workspace_id() != workspace_id) {
            return StorageError::invalid_value("integration workspace changed");
        }
    }
    // Nothing left the machine, so the claim is released instead of settled. The release gets the
    // same time as the claim.
    if (std::holds_alternative<NotSent>(sent.result)) {
        return storage::release_unsent_claim(db, ctx.limiter, request, *attempt_id, fingerprint, *now);
    }
    if (sent.oauth) {
        // A 401 means the provider refused the token, so it is evicted by its key and later calls
        // do not pick it up again. The 401 itself is still settled below; there is no resend here.
        if (const auto* answer = std::get_if<SentAnswer>(&sent.result); answer && answer->status == 401) {
            evict_oauth_token(sent.oauth->key);
        }
    }
    // Covers the credential and, for OAuth, the access token obtained during the send, which did
    // not exist when the request was built.
    const SecretTexts secrets = collect_credential_secrets(
        ctx.integration, credential.value_or(std::string()),
        sent.oauth ? std::optional<std::string>(sent.oauth->access_token) : std::nullopt, ctx.catalog);
    // Both finalisations (and a page step) commit together.
    static const PageStep no_page_step;
    DispatchOutcome outcome = settle_in_transaction(
        db, ctx.integration, request, *attempt_id, fingerprint, sent.result, secrets.texts(),
        steps.page_step != nullptr ? *steps.page_step : no_page_step, ctx.catalog);
    return storage::refund_rate_limited_call(std::move(outcome), ctx.limiter, request, *now);
}

}  // namespace

// Checks provider and method, lets the integration build the request, then adds the catalog's
// timeout and authentication. For OAuth the request comes back without authentication, together
// with the token details that authorize_and_send needs to finish it.
std::expected<BuiltProviderRequest, StorageError> build_provider_request(
    const kit::Integration& integration, const storage::DispatchRequest& request,
    const json::Value& prepared_input, const std::optional<std::string>& credential,
    const kit::ProviderCatalog& catalog) {
    // The catalog entry is looked up by the request's provider id, so an integration for another
    // provider would be paired with the wrong authentication.
    if (integration.provider_identity().provider != request.provider_id) {
        return std::unexpected(StorageError::invalid_value("integration provider"));
    }
    const kit::CatalogMethod* method = kit::catalog_method_entry(catalog, request.provider_id, request.operation);
    if (method == nullptr) return std::unexpected(StorageError::invalid_value("integration method"));
    auto built = integration.build_request(request.operation, prepared_input);
    if (!built) return std::unexpected(built.error());
    BuiltProviderRequest out{std::move(*built), std::nullopt};
    // A timeout set by the integration wins. If the catalog does not list the provider either, it
    // stays unset.
    if (!out.request.timeout_ms) {
        if (const kit::CatalogProvider* provider = catalog.find_provider(request.provider_id)) {
            out.request.timeout_ms = provider->timeout_ms;
        }
    }
    if (const auto* oauth = std::get_if<kit::ProviderAuth::OAuth>(&method->auth.kind)) {
        out.oauth = DeferredOAuth{request.provider_id, oauth->token_path};
        return out;
    }
    if (auto ok = kit::apply_provider_auth(out.request, method->auth, credential.value_or(std::string()));
        !ok) {
        // Authentication may have put the credential into the headers before failing, so they are
        // wiped before the request is dropped.
        kit::wipe_header_pairs(out.request.headers);
        return std::unexpected(ok.error());
    }
    return out;
}

DispatchOutcome dispatch_integration_call(storage::GuardedStore& store, const DispatchContext& context,
                                          const storage::DispatchRequest& request,
                                          const kit::CancellationToken& token,
                                          const PageStep* page_step) {
    // Answered without touching the store, yet still with the fingerprint, so the caller can tell
    // which input was skipped.
    if (token.is_cancelled()) {
        return not_dispatched(model::fingerprint_json(request.input, request.fingerprint_domain),
                              storage::ClaimState::cancelled);
    }
    std::unique_lock lock(store.mutex);
    if (auto ok = check_local_egress(store.writer.connection()); !ok) return ok.error();
    // Copied under the lock as the baseline for both later comparisons.
    const std::string workspace_id = store.writer.workspace_id();
    lock.unlock();
    return run_call(CallSteps{store, context, request, token, page_step}, lock, workspace_id);
}

DispatchOutcome dispatch_row_call(const RowDispatchContext& context, const storage::DispatchRequest& request) {
    // The store is held for its own steps only, whatever the flag asks: holding it across the
    // request made one workspace's workers send one at a time. Each reacquisition compares the
    // workspace, so a switch during the request is still caught.
    const kit::CancellationToken token;
    return dispatch_integration_call(*context.store, context.dispatch, request, token);
}

}  // namespace zevadev::desktop_runtime
