/*
 * Checks how build_run_audit_event turns its arguments and the current attribution into an audit
 * event. It builds one event with no attribution scope opened and one inside an agent's scope, so
 * the differing actor ids show that the actor comes from the surrounding scope and not from an
 * argument.
 */
#include "zevadev/desktop_runtime/enrichment/run_gateway.hpp"

#include <gtest/gtest.h>

#include "zevadev/model/attribution.hpp"

namespace zevadev::desktop_runtime::enrichment {
namespace {

namespace json = platform::json;

TEST(RunGatewayTest, ARunsAuditEventIsAProviderCallOfTheCurrentActor) {
    auto metadata = *json::parse(R"({"provider_id":"acme","method_id":"find","budget":3})");
    auto local = build_run_audit_event(storage::AuditAction::ProviderRunApproved,
                                       storage::AuditDecision::Approved, "ws_1", {"intent_1"},
                                       "enrichment_approve_17", metadata, 17);
    EXPECT_EQ(local.actor_id, model::kLocalActorId);
    EXPECT_EQ(local.capability, storage::AuditCapability::ProviderCall);
    EXPECT_EQ(local.workspace_id, "ws_1");
    EXPECT_EQ(local.object_ids, std::vector<std::string>{"intent_1"});
    EXPECT_EQ(local.request_id, "enrichment_approve_17");
    EXPECT_EQ(local.created_at_utc_ms, 17);
    EXPECT_EQ(local.redacted_metadata_json,
              R"({"provider_id":"acme","method_id":"find","budget":3})");
    // An approved decision alone fills in neither id, and leaving out the last argument leaves the
    // egress list empty.
    EXPECT_FALSE(local.approval_id);
    EXPECT_FALSE(local.commit_id);
    EXPECT_TRUE(local.egress_fields.empty());

    // The scope has to stay alive across the next call: while it does, the actor is usr_1 instead
    // of the local actor id.
    model::AttributionScope agent(
        model::Attribution::make("usr_1", model::AttributionSource::agent("codex", "s1")));
    auto call =
        build_run_audit_event(storage::AuditAction::ProviderCalled, storage::AuditDecision::Failed,
                              "ws_1", {"rec_1", "detail"}, "enrichment_call_1_rec_1",
                              json::Value::string("not an object"), 18, {"domain", "name"});
    EXPECT_EQ(call.actor_id, "usr_1");
    EXPECT_EQ(call.decision, storage::AuditDecision::Failed);
    EXPECT_EQ(call.egress_fields, (std::vector<std::string>{"domain", "name"}));
    // Metadata that is not a JSON object, here a string, is recorded as an empty object, so its
    // text does not reach the event.
    EXPECT_EQ(call.redacted_metadata_json, "{}");
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
