/*
 * Runs paid provider calls through dispatch_row_call with neither a network nor a real provider.
 * DispatchStore owns what such a call needs (store, catalog, integration, sender, credential and
 * limiter), and dispatch() bundles them into the context for one request. Replies are queued on
 * ScriptedSender before dispatching, because a send with an empty script ends in a storage error.
 * Afterwards a test reads the sender's recorded requests, or queries the database with count() and
 * text(). For tests that need a real workspace file, open_workspace_file gives the same kind of
 * store.
 */
#pragma once

// An in-process provider for dispatch tests: a scripted integration, a scripted sender and a
// catalog of one provider, over an in-memory workspace store.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_integration.hpp"
#include "zevadev/desktop_runtime/enrichment/provider_dispatch.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/integration/answer_trim.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/store_connections.hpp"

namespace zevadev::desktop_runtime::testing {

namespace json = platform::json;
namespace kit = connector_kit;

// Bad JSON records a failure but does not stop the test; the caller goes on with a default value.
inline json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value{};
}

// Answers from a script; records every request it was asked to send.
class ScriptedSender final : public ProviderSender {
public:
    // Used front to back, one entry per send. An entry receives the request, so a reply can depend
    // on what was asked.
    std::deque<std::function<SendResult(const kit::ProviderHttpRequest&)>> script;
    std::vector<kit::ProviderHttpRequest> sent;

    SendResult send(const kit::ProviderHttpRequest& request, const kit::CancellationToken& token) override {
        // A cancelled call returns before it is recorded or takes a reply, so neither sent nor the
        // script moves.
        if (token.is_cancelled()) return NotSent{};
        sent.push_back(request);
        // The request is already in sent at this point, so a test still sees the call that had no
        // reply.
        if (script.empty()) return model::StorageError::storage_failed();
        // The reply leaves the queue before it runs, so it may itself queue further replies.
        auto next = std::move(script.front());
        script.pop_front();
        return next(request);
    }
    void answer(std::uint16_t status, std::string_view body) {
        // Parsed when queued, so malformed JSON fails at the test's own line and not later inside
        // a dispatch.
        json::Value parsed = parse(body);
        script.push_back([status, parsed](const kit::ProviderHttpRequest&) -> SendResult {
            // No headers are set here; a test that needs some, such as retry-after-ms, pushes its
            // own function onto the script.
            return SentAnswer{status, parsed, {}};
        });
    }
};

// A workspace file (workspace id "ws") as the program opens it; none when it does not open.
inline std::shared_ptr<storage::GuardedStore> open_workspace_file(const std::filesystem::path& file,
                                                                  const platform::SecretBytes& key) {
    auto opened = storage::open_workspace_database(file, key.view());
    if (!opened) return nullptr;
    auto store = std::make_shared<storage::GuardedStore>(std::move(*opened));
    store->writer.set_workspace_id("ws");
    return store;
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
        // Stays -1 when the query yields no row, which a real count cannot be.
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
            // Copied before the finalize below, which invalidates SQLite's text pointer.
            v = t ? reinterpret_cast<const char*>(t) : "<null>";
        }
        sqlite3_finalize(st);
        return v;
    }
    static storage::DispatchRequest request(std::string record = "rec_1",
                                            std::string input = R"({"email":"a@b.co"})") {
        storage::DispatchRequest r;
        // The key parts are built from the same provider, record and input as the request below,
        // so the two stay in step.
        auto parts = storage::prepare_paid_call_key("fakeprov", record, parse(input), "cfg", std::nullopt);
        EXPECT_TRUE(parts);
        r.purpose = storage::EnrichmentRowPurpose{*parts};
        r.workspace_id = "ws";
        r.provider_id = "fakeprov";
        // New on each call: two requests for one record and input share their key parts but differ
        // in intent.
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
