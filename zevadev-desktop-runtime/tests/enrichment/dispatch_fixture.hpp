#pragma once

// An in-process provider for dispatch tests: a scripted integration, a scripted sender and a
// catalog of one provider, over an in-memory workspace store.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/enrichment/provider_dispatch.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/integration/answer_trim.hpp"
#include "zevadev/storage/store_connections.hpp"

namespace zevadev::desktop_runtime::testing {

namespace json = platform::json;
namespace kit = connector_kit;

inline json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value{};
}

class FakeIntegration final : public kit::Integration {
public:
    std::string provider = "fakeprov";
    // The mapped outputs of a 2xx answer: its "data" member, or InvalidArgument "answer".
    std::function<kit::Result<json::Value>(std::uint16_t, const json::Value&)> map =
        [](std::uint16_t, const json::Value& answer) -> kit::Result<json::Value> {
        const json::Value* data = answer.is_object() ? answer.find("data") : nullptr;
        if (data == nullptr) {
            return std::unexpected(model::StorageError::invalid_argument("answer", "no data"));
        }
        return *data;
    };
    std::optional<kit::ResultDeclaration> results;
    std::vector<std::string_view> dropped;
    std::optional<std::string> error_message;

    kit::ResendPolicy resend = kit::ResendPolicy::never;
    kit::ProviderIdentity provider_identity() const override { return {provider, resend}; }
    std::vector<std::string> method_ids() const override { return {"lookup"}; }
    std::optional<json::Value> ai_input_schema(std::string_view) const override { return std::nullopt; }
    kit::Result<void> validate_input(std::string_view, const json::Value&) const override { return {}; }
    kit::Result<void> validate_method_input(std::string_view, const json::Value&) const override { return {}; }
    kit::Result<json::Value> prepare_input_with_connection(std::string_view, const json::Value& input,
                                                           const std::optional<std::string>&) const override {
        return input;
    }
    kit::Result<kit::PreparedInput> prepare_input_without_connection(
        std::string_view, const json::Value& input, const std::optional<std::string>&) const override {
        return kit::PreparedInput{input, std::nullopt};
    }
    kit::Result<kit::ProviderConnection> connection_from_credential(std::string_view) const override {
        return kit::ProviderConnection{};
    }
    kit::Result<void> test_connection(std::string_view, const kit::RequestSender&) const override { return {}; }
    kit::Result<kit::ProviderHttpRequest> build_request(std::string_view, const json::Value& input) const override {
        kit::ProviderHttpRequest request;
        request.method = kit::ProviderHttpMethod::Post;
        request.url = "https://provider.test/lookup";
        request.body = input;
        return request;
    }
    kit::Result<json::Value> map_answer(std::string_view, std::uint16_t status, const json::Value& answer,
                                        const json::Value&) const override {
        return map(status, answer);
    }
    kit::Result<json::Value> map_method_answer(std::string_view m, std::uint16_t status,
                                               const json::Value& answer, const json::Value& input) const override {
        return map_answer(m, status, answer, input);
    }
    std::vector<std::string_view> dropped_answer_paths(std::string_view) const override { return dropped; }
    const kit::ResultDeclaration* method_results(std::string_view) const override {
        return results ? &*results : nullptr;
    }
    std::vector<std::pair<std::string_view, std::optional<std::string_view>>> overlaid_answer_keys(
        std::string_view) const override {
        return {};
    }
    bool answer_is_miss(std::string_view, const json::Value&) const override { return false; }
    kit::Result<std::optional<kit::ListPageToken>> next_page_token(kit::PaginationKind, const kit::ListPageToken&,
                                                                   const json::Value&) const override {
        return std::optional<kit::ListPageToken>{};
    }
    kit::ProblemClass failure_class(std::optional<std::uint16_t> status, const json::Value*) const override {
        return kit::failure_class_by_status(status);
    }
    bool method_is_removed(std::string_view) const override { return false; }
    std::optional<std::string> provider_error_code(std::uint16_t, const json::Value&) const override {
        return std::nullopt;
    }
    std::optional<std::string> provider_error_message(std::uint16_t, const json::Value&) const override {
        return error_message;
    }
};

// Answers from a script; records every request it was asked to send.
class ScriptedSender final : public ProviderSender {
public:
    std::deque<std::function<SendResult(const kit::ProviderHttpRequest&)>> script;
    std::vector<kit::ProviderHttpRequest> sent;

    SendResult send(const kit::ProviderHttpRequest& request, const kit::CancellationToken& token) override {
        if (token.is_cancelled()) return NotSent{};
        sent.push_back(request);
        if (script.empty()) return model::StorageError::storage_failed();
        auto next = std::move(script.front());
        script.pop_front();
        return next(request);
    }
    void answer(std::uint16_t status, std::string_view body) {
        json::Value parsed = parse(body);
        script.push_back([status, parsed](const kit::ProviderHttpRequest&) -> SendResult {
            return SentAnswer{status, parsed, {}};
        });
    }
};

inline kit::ProviderPack fake_pack(kit::ProviderAuth auth = {kit::ProviderAuth::Header{"X-Key", ""}}) {
    kit::CatalogMethod method;
    method.id = "lookup";
    method.label = "Lookup";
    method.auth = std::move(auth);
    method.output_fields = {"email"};
    kit::CatalogProvider provider;
    provider.id = "fakeprov";
    provider.name = "Fake Prov";
    provider.category = "Data";
    provider.methods = {method};
    kit::ProviderPack pack;
    pack.providers = {provider};
    return pack;
}

class DispatchStore {
public:
    explicit DispatchStore(kit::ProviderPack pack = fake_pack()) {
        auto opened = storage::open_in_memory_store();
        EXPECT_TRUE(opened.has_value());
        store = std::make_shared<storage::GuardedStore>(std::move(*opened));
        store->writer.set_workspace_id("ws");
        EXPECT_TRUE(catalog.install_built_in_pack(std::move(pack)));
    }
    sqlite3* db() { return store->writer.connection(); }
    std::int64_t count(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        std::int64_t v = -1;
        if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }
    std::string text(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        std::string v = "<none>";
        if (sqlite3_step(st) == SQLITE_ROW) {
            const auto* t = sqlite3_column_text(st, 0);
            v = t ? reinterpret_cast<const char*>(t) : "<null>";
        }
        sqlite3_finalize(st);
        return v;
    }
    storage::DispatchRequest request(std::string record = "rec_1", std::string input = R"({"email":"a@b.co"})") {
        storage::DispatchRequest r;
        auto parts = storage::prepare_paid_call_key("fakeprov", record, parse(input), "cfg", std::nullopt);
        EXPECT_TRUE(parts);
        r.purpose = storage::EnrichmentRowPurpose{*parts};
        r.workspace_id = "ws";
        r.provider_id = "fakeprov";
        r.intent_id = model::new_prefixed_id("intent");
        r.operation = "lookup";
        r.fingerprint_domain = "enrichment_input_v1";
        r.limiter_key = "lookup";
        r.input = parse(input);
        return r;
    }
    storage::DispatchOutcome dispatch(const storage::DispatchRequest& r, bool release_lock = false) {
        RowDispatchContext ctx{release_lock, store, DispatchContext{integration, sender, credential, limiter, catalog}};
        return dispatch_row_call(ctx, r);
    }

    kit::ProviderCatalog catalog;
    std::shared_ptr<storage::GuardedStore> store;
    FakeIntegration integration;
    ScriptedSender sender;
    std::optional<std::string> credential = std::string("sk/live 123");
    storage::SpendLimiter limiter{std::nullopt, 60'000, 1000};
};

}  // namespace zevadev::desktop_runtime::testing
