/*
 * Tests and stores provider credentials for a workspace, behind the ManageIntegrations capability.
 * Testing a stored key loads it, records an audit event, sends one request and classifies the
 * answer; a submitted connection is tested first and saved only if that succeeds; a plain API key
 * is saved untested. The writer lock protects the store steps and is let go around provider calls.
 * The _body functions do the work without the access check that their command wrappers add.
 */
#include "zevadev/desktop_runtime/command/provider_commands.hpp"

#include "zevadev/connector_kit/integration/request_wipe.hpp"

#include "zevadev/connectors/registry.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/credentials/provider_credential_edits.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::desktop_runtime {

namespace {

namespace json = platform::json;
using model::StorageError;
using telemetry::events::IntegrationTestFinished;

// Providers whose credentials live in the cloud vault may not be used or stored locally.
std::expected<void, StorageError> require_local_credentials(const storage::StoreHandle& store) {
    auto mode = storage::read_workspace_data_mode(store.connection());
    if (!mode) return std::unexpected(mode.error());
    // Only a recorded mode other than local_only is refused; a workspace with no recorded mode
    // passes as local.
    if (*mode && (*mode)->mode != storage::DataMode::local_only) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    return {};
}

IntegrationTestFinished test_event(std::string provider_class,
                                   const std::expected<void, StorageError>& tested) {
    // Starts with no error class set, and a successful test leaves it that way.
    IntegrationTestFinished event{std::move(provider_class), tested.has_value(), {}};
    if (!tested) {
        const StorageError& e = tested.error();
        // Rejected credentials are recognised by equality with this exact error, so the connection
        // test has to keep returning the same value or such failures would be counted as Other.
        if (e == StorageError::invalid_value("connection test")) {
            event.error_class = IntegrationTestFinished::ErrorClass::Auth;
        } else if (e.kind() == model::StorageErrorKind::ProviderTransport) {
            event.error_class = IntegrationTestFinished::ErrorClass::Network;
        } else {
            event.error_class = IntegrationTestFinished::ErrorClass::Other;
        }
    }
    return event;
}

}  // namespace

// Tells whether a provider is set up with a key: connection-based providers, custom_http and
// providers with built-in credentials are not.
bool catalog_provider_uses_key(const CatalogProvider& provider) noexcept {
    return !provider.connection && provider.id != "custom_http" &&
           provider.credential_kind != CatalogProvider::CredentialKind::BuiltIn;
}

KeyTestOutcome classify_key_test_answer(long status, std::string_view body) {
    // Checked before the cast to 16 bits, where a large value would wrap: 65736 would become 200
    // and could pass for success.
    if (status < 0 || status > 65535) return KeyTestOutcome::Failed;
    auto parsed = json::parse(body);
    // A body that is not JSON does not fail by itself; the verdict is then reached from the status
    // and a default JSON value.
    switch (connectors::key_test_verdict(static_cast<std::uint16_t>(status),
                                         parsed ? *parsed : json::Value())) {
        case connectors::KeyTestVerdict::Accepted: return KeyTestOutcome::Works;
        case connectors::KeyTestVerdict::Rejected: return KeyTestOutcome::Rejected;
        case connectors::KeyTestVerdict::RateLimited: return KeyTestOutcome::RateLimited;
        // An inconclusive answer is reported as Failed, not Rejected, since it proves nothing
        // about the key.
        case connectors::KeyTestVerdict::Inconclusive: break;
    }
    return KeyTestOutcome::Failed;
}

// Reports only an id taken from the catalog or one of two fixed words, so an unrecognised id
// passed in by a caller does not reach telemetry.
std::string telemetry_provider_class(ProviderServices& services, std::string_view provider_id) {
    if (provider_id == "custom_http") return "custom_http";
    // Before the catalog is loaded, a provider other than custom_http is reported as "other".
    if (services.catalog_loaded()) {
        if (auto provider = services.catalog_provider(provider_id)) return provider->id;
    }
    return "other";
}

// Sends one request with the stored key and turns the answer into an outcome. Errors are kept for
// tests that could not be made, such as a missing provider or secret; a rejected key or a failed
// send is an ordinary outcome.
std::expected<KeyTestOutcome, CommandError> test_provider_key(
    OpenWorkspace& workspace, const AccessState& access, ProviderServices& services,
    ProviderTransport& transport, std::string provider_id,
    std::optional<std::string> credential_id) {
    // Only providers given a path here can be tested. Others return NotTestable before the access
    // check and before any secret is loaded.
    std::string_view path;
    if (provider_id == "prospeo") {
        path = "/account-information";
    } else if (provider_id == "leadmagic") {
        path = "/v1/credits";
    } else {
        return KeyTestOutcome::NotTestable;
    }
    return run_command_unlocked(
        workspace, access, WorkspaceCapability::ManageIntegrations,
        [&](OpenWorkspace& ws) -> std::expected<KeyTestOutcome, StorageError> {
            auto provider = services.catalog_provider(provider_id);
            // The empty check is also what makes auth.front() valid further down.
            if (!provider || provider->auth.empty()) {
                return std::unexpected(StorageError::invalid_value("provider"));
            }
            // The key goes on the request below; it is wiped on every path.
            connector_kit::WipedProviderRequest wiped;
            connector_kit::ProviderHttpRequest& request = wiped.request;
            request.url = provider->api_base_url + std::string(path);
            {
                // Covers loading the secret and recording the audit event, and ends before the
                // request is sent, so a slow provider does not block other store work.
                std::lock_guard lock(ws.writer->mutex);
                const storage::StoreHandle& store = ws.writer->writer;
                // The loaded key is wiped when `secret` goes out of scope on every path.
                auto secret = services.load_provider_secret(store, provider_id, credential_id);
                if (!secret) return std::unexpected(secret.error());
                if (auto ok =
                        services.apply_provider_auth(request, provider->auth.front(), *secret);
                    !ok) {
                    return std::unexpected(ok.error());
                }
                auto now = model::now_utc_ms();
                if (!now) return std::unexpected(now.error());
                storage::AuditEvent audit;
                audit.actor_id = model::current_attribution().actor_id;
                audit.workspace_id = store.workspace_id();
                audit.capability = storage::AuditCapability::ProviderCall;
                audit.action = storage::AuditAction::ProviderCalled;
                // The audit log refuses empty ids, so the default credential is not listed.
                audit.object_ids = {provider_id};
                if (credential_id) audit.object_ids.push_back(*credential_id);
                audit.decision = storage::AuditDecision::Approved;
                audit.request_id = model::new_prefixed_id("keytest");
                audit.created_at_utc_ms = *now;
                json::Value metadata = json::Value::object();
                // The metadata names only the purpose and the provider; the key stays out of the
                // audit log.
                metadata.append("purpose", json::Value::string("key_test"));
                metadata.append("provider_id", json::Value::string(provider_id));
                audit.redacted_metadata_json = json::to_compact(metadata);
                // Recorded before the request goes out: if the audit event cannot be written, the
                // provider is not called.
                if (auto ok = storage::record_audit_event(store, audit); !ok) {
                    return std::unexpected(ok.error());
                }
            }
            auto answer = transport.send(request);
            // A send that brings no answer counts as Failed, the same as an inconclusive one.
            KeyTestOutcome outcome = answer ? classify_key_test_answer(answer->status, answer->body)
                                            : KeyTestOutcome::Failed;
            IntegrationTestFinished event{telemetry_provider_class(services, provider_id),
                                          outcome == KeyTestOutcome::Works,
                                          {}};
            if (outcome == KeyTestOutcome::Rejected) {
                event.error_class = IntegrationTestFinished::ErrorClass::Auth;
            } else if (outcome == KeyTestOutcome::RateLimited) {
                event.error_class = IntegrationTestFinished::ErrorClass::Other;
            } else {
                event.error_class = IntegrationTestFinished::ErrorClass::Network;
            }
            services.capture(event);
            return outcome;
        });
}

// Checks the provider kind and data mode, tests the submitted fields with no lock held, then locks
// again to check and save. Nothing is saved unless the test passes.
std::expected<void, StorageError> test_and_save_provider_connection_body(
    OpenWorkspace& ws, ProviderServices& services, const std::string& provider_id,
    const SecretFields& submitted, const std::string& credential_name) {
    if (auto ok = services.check_provider_connection_kind(provider_id); !ok) return ok;
    auto fields = services.credential_connection_fields(provider_id, submitted);
    if (!fields) return std::unexpected(fields.error());
    // Checked before any secret leaves: such workspaces make provider calls in the cloud.
    {
        std::lock_guard lock(ws.writer->mutex);
        if (auto ok = require_local_credentials(ws.writer->writer); !ok) return ok;
    }
    auto tested = services.test_provider_connection(provider_id, *fields);
    // Captured before the early return, so failed tests are reported as well as successful ones.
    services.capture(test_event(telemetry_provider_class(services, provider_id), tested));
    if (!tested) return tested;
    std::lock_guard lock(ws.writer->mutex);
    const storage::StoreHandle& store = ws.writer->writer;
    // Repeated because the lock was released during the test, and the workspace's data mode may
    // have changed in the meantime.
    if (auto ok = require_local_credentials(store); !ok) return ok;
    // Built again under the lock from the same submitted values; an error here ends the call with
    // nothing saved.
    auto again = services.credential_connection_fields(provider_id, submitted);
    if (!again) return std::unexpected(again.error());
    // Prepared before the save and handed to it, so a credential is not stored when its audit
    // event cannot be built.
    auto audit = storage::credentials::new_credential_audit_event(store, storage::AuditAction::CredentialCreated,
                                                     {std::string(provider_id)});
    if (!audit) return std::unexpected(audit.error());
    auto saved = services.save_provider_credential(store, provider_id, credential_name,
                                                   *again, *audit);
    if (!saved) return std::unexpected(saved.error());
    return {};
}

std::expected<void, CommandError> test_and_save_provider_connection(
    OpenWorkspace& workspace, const AccessState& access, ProviderServices& services,
    std::string provider_id, SecretFields submitted, std::string credential_name) {
    return run_command_unlocked(workspace, access, WorkspaceCapability::ManageIntegrations,
                                [&](OpenWorkspace& ws) {
                                    return test_and_save_provider_connection_body(
                                        ws, services, provider_id, submitted, credential_name);
                                });
}

// Works on a store handle supplied by the caller and takes no lock itself.
std::expected<void, StorageError> store_provider_api_key_body(const storage::StoreHandle& store,
                                                              ProviderServices& services,
                                                              const std::string& provider_id,
                                                              const std::string& credential_name,
                                                              const platform::SecretBytes& secret) {
    if (auto ok = require_local_credentials(store); !ok) return ok;
    auto provider = services.catalog_provider(provider_id);
    // The id must match the catalog entry exactly, since the credential is saved under the id as
    // given. PlainKey alone is not enough either: catalog_provider_uses_key also turns away
    // connection-based providers and custom_http.
    if (!provider || provider->id != provider_id ||
        provider->credential_kind != CatalogProvider::CredentialKind::PlainKey ||
        !catalog_provider_uses_key(*provider)) {
        return std::unexpected(StorageError::invalid_value("provider rejects api key store"));
    }
    auto audit = storage::credentials::new_credential_audit_event(store, storage::AuditAction::CredentialCreated,
                                                     {std::string(provider_id)});
    if (!audit) return std::unexpected(audit.error());
    auto saved =
        services.save_provider_credential(store, provider_id, credential_name, secret, *audit);
    if (!saved) return std::unexpected(saved.error());
    return {};
}

std::expected<void, CommandError> store_provider_api_key(
    OpenWorkspace& workspace, const AccessState& access, ProviderServices& services,
    std::string provider_id, std::string credential_name, platform::SecretBytes secret) {
    // No provider is contacted, so the whole body can run inside run_command on the store it
    // supplies, unlike the connection test, which has to release the lock midway.
    return run_command(workspace, access, WorkspaceCapability::ManageIntegrations,
                       [&](const storage::StoreHandle& store) {
                           return store_provider_api_key_body(store, services, provider_id,
                                                              credential_name, secret);
                       });
}

}  // namespace zevadev::desktop_runtime
