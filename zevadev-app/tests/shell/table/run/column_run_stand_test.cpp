// Column runs in a window over a real encrypted local workspace with the process's real run
// engine, every call going over HTTPS to the loopback provider stand-in with the key saved in
// the workspace's vault: "Run first 10" fills its rows as they settle and leaves the rest empty,
// a run refused for want of a key shows its sentence once, and a run the engine starts by
// itself fills the grid too.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "../../../../../zevadev-desktop-runtime/tests/command/provider_stand.hpp"
#include "../../../../../zevadev-desktop-runtime/tests/enrichment/fake_integration.hpp"
#include "shell/shell.hpp"
#include "stand_run_engine.hpp"
#include "shell/shell_window_fixture.hpp"
#include "shell/table/store_access.hpp"
#include "store/local_workspace.hpp"
#include "zevadev/desktop_runtime/command/provider_commands.hpp"
#include "zevadev/desktop_runtime/enrichment/provider_call.hpp"
#include "zevadev/desktop_runtime/enrichment/run_preparation.hpp"
#include "zevadev/desktop_runtime/services/catalog_provider_services.hpp"
#include "zevadev/desktop_runtime/services/local_run_engine.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/testing/loopback_server.hpp"

namespace zevadev::app {
namespace {

namespace rt = desktop_runtime;
namespace en = desktop_runtime::enrichment;
namespace kit = connector_kit;
namespace json = platform::json;

constexpr int kRows = 12;

std::string found(int row) { return "p" + std::to_string(row) + "@found.example"; }

// Forwards to the runner over the stand-in; the call of the held row waits until released, so
// a test can look at the grid while the other rows have already come back.
class HeldSender final : public rt::ProviderSender {
public:
    explicit HeldSender(kit::ProviderHttpTransport& transport) : inner_(transport) {}
    std::string held;  // a part of the held call's address; empty: none held

    rt::SendResult send(const kit::ProviderHttpRequest& request,
                        const kit::CancellationToken& token) override {
        if (!held.empty() && request.url.find(held) != std::string::npos) {
            std::unique_lock lock(mutex_);
            waiting_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        return inner_.send(request, token);
    }
    // False when no call reached the hold (a guard against a hung test, not a timing check).
    bool wait_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    rt::RunnerSender inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false, released_ = false;
};

class ColumnRunStandTest : public ShellFrameTest {
protected:
    void SetUp() override {
        ShellFrameTest::SetUp();
        kit::ProviderPack pack = rt::testing::fake_pack();
        integration_ = std::make_shared<rt::testing::FakeIntegration>();
        // Each row under a path of its own: the stand answers each with its own value.
        integration_->url = [](const json::Value& input) {
            const std::string& email = input.find("email")->as_string();
            return "https://provider.test/lookup/" + email.substr(0, email.find('@'));
        };
        pack.registry = [shared = integration_] {
            return kit::IntegrationList{{"fakeprov", shared}};
        };
        ASSERT_TRUE(catalog_.install_built_in_pack(std::move(pack)));
        transport_ = std::shared_ptr<kit::ProviderHttpTransport>(
            rt::testing::loopback_provider_runtime("provider.test", ca_, server_));
        ASSERT_TRUE(transport_);
        sender_ = std::make_shared<HeldSender>(*transport_);

        run_engine_ = testing::stand_run_engine(catalog_, sender_);
        rt::install_local_run_engine(run_engine_);

        for (int i = 0; i < kRows; ++i)
            server_.set_reply("/lookup/u" + std::to_string(i),
                              {200, R"({"data":{"email":")" + found(i) + R"("}})", {}});
        seed_table();
    }
    void TearDown() override {
        sender_->release();  // a failed check must not leave a call waiting
        ShellFrameTest::TearDown();
        rt::install_local_run_engine({});
    }

    // "Leads": an Email column (row i holds "u{i}@b.co") and an enrichment column of the
    // stand's provider reading it, with kRows rows.
    void seed_table() {
        table_id_ = make_tables({"Leads"}).at(0);
        rt::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        ASSERT_TRUE(opened);
        sqlite3* db = opened->workspace.writer->writer.connection();
        model::EnrichmentConfig config;
        config.provider_id = "fakeprov";
        config.method_id = "lookup";
        config.input_map.emplace("email", model::InputBinding::field_id("f_email"));
        const auto field = [&](const std::string& id, const std::string& label,
                               const model::FieldType& type, int position) {
            return "INSERT INTO local_fields (id, table_id, key, label, field_type_json, position, "
                   "created_at_utc_ms, updated_at_utc_ms) VALUES ('" +
                   id + "', '" + table_id_ + "', '" + id + "', '" + label + "', '" +
                   storage::field_type_json_text(type) + "', " + std::to_string(position) +
                   ", 1, 1)";
        };
        run_sql(db, field("f_email", "Email", model::FieldType::text(), 10));
        run_sql(db, field("f_enr", "Found", model::FieldType::enrichment(config), 11));
        // Record writes go in as the search index's owner, as the store's writers do.
        auto owner = storage::SearchWriteOwner::take(db);
        ASSERT_TRUE(owner.has_value());
        for (int i = 0; i < kRows; ++i) {
            const std::string id = "rec_" + std::to_string(i);
            run_sql(db, "INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
                        "updated_at_utc_ms) VALUES ('" +
                            id + "', '" + table_id_ + "', " + std::to_string(i) + ", 1, 1)");
            run_sql(db, "INSERT INTO local_record_data (record_id, table_id, fields, "
                        "updated_at_utc_ms) VALUES ('" +
                            id + "', '" + table_id_ + R"(', '{"f_email":"u)" +
                            std::to_string(i) + R"(@b.co"}', 1))");
        }
        ASSERT_TRUE(owner->release().has_value());
    }
    static void run_sql(sqlite3* db, const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "") << " in " << sql;
        sqlite3_free(message);
    }
    // Saves the stand's key in the open workspace's vault, as the key entry does.
    void save_key() {
        auto access = local();
        auto services = rt::make_catalog_provider_services(catalog_);
        auto saved = rt::store_provider_api_key(
            access.workspace, *access.access, *services, "fakeprov", "Team key",
            platform::SecretBytes(platform::as_bytes("sk-stand")));
        ASSERT_TRUE(saved.has_value()) << saved.error().display();
    }
    LocalStoreAccess local() {
        return shell_.read([](const Shell& s) {
            return LocalStoreAccess{s.open_workspace->workspace,
                                    std::shared_ptr<const rt::AccessState>(s.access)};
        });
    }
    // Runs what the UI thread has been given; unlike settle(), does not wait for the run.
    void pump() {
        h_->app().executors().foreground().run_ready();
        h_->app().flush_redraws();
        h_->draw();
    }
    // Opens the menu and presses the entry; the run goes on in the background.
    void choose(std::string_view button, std::string_view entry) {
        ASSERT_TRUE(h_->click(button)) << button;
        settle();
        press(entry);
        pump();
    }
    // The rows whose Found cell shows the stand's answer (the grid shows the cell's stored
    // text, cut short).
    std::set<int> shown() {
        std::set<int> out;
        for (int i = 0; i < kRows; ++i)
            if (auto row = h_->find("row:" + std::to_string(i));
                row && row->text.find(R"({"data":{")") != std::string::npos)
                out.insert(i);
        return out;
    }
    bool pending(int row) {
        return h_->find("enrichment-pending-" + std::to_string(row) + "-2").has_value();
    }
    // Settles until the grid shows `rows` found values (the run is on a background thread).
    bool wait_shown(std::size_t rows) {
        for (int i = 0; i < 3000; ++i) {
            pump();
            if (shown().size() >= rows) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool wait_runs_ended() {
        for (int i = 0; i < 3000; ++i) {
            settle();
            if (shell_.read([](const Shell& s) { return s.run_watches.empty(); })) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string stored(int row) {
        std::string out;
        shell_.read([&](const Shell& s) {
            auto& guarded = *s.open_workspace->workspace.writer;
            std::lock_guard lock(guarded.mutex);
            sqlite3_stmt* st = nullptr;
            const std::string sql =
                "SELECT coalesce(json_extract(fields, '$.f_enr'), '') FROM local_record_data "
                "WHERE record_id = 'rec_" + std::to_string(row) + "'";
            sqlite3_prepare_v2(guarded.writer.connection(), sql.c_str(), -1, &st, nullptr);
            if (sqlite3_step(st) == SQLITE_ROW)
                out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
        });
        return out;
    }
    std::size_t lookups() {
        std::size_t n = 0;
        for (const auto& r : server_.requests())
            if (r.target.starts_with("/lookup/")) ++n;
        return n;
    }

    std::shared_ptr<rt::testing::FakeIntegration> integration_;
    kit::ProviderCatalog catalog_;
    zevadev::testing::TestCa ca_;
    zevadev::testing::LoopbackServer server_{
        zevadev::testing::LoopbackOptions{.tls = ca_.issue({"provider.test"}, {})}};
    std::shared_ptr<kit::ProviderHttpTransport> transport_;
    std::shared_ptr<HeldSender> sender_;
    rt::LocalRunEngine run_engine_;
    std::string table_id_;
};

TEST_F(ColumnRunStandTest, RunFirstTenFillsRowsAsTheyComeBackAndLeavesTheRestEmpty) {
    sender_->held = "/lookup/u9";
    open();
    save_key();
    change([&](Shell& s) { s.run_error = "an earlier failure"; });
    choose("run", "run-first-10");
    ASSERT_TRUE(sender_->wait_held());
    // Nine rows came back and show their values while the tenth is still out.
    ASSERT_TRUE(wait_shown(9)) << "shown: " << shown().size();
    EXPECT_FALSE(shown().contains(9));
    EXPECT_TRUE(pending(9)) << "the row still out is marked as running";
    EXPECT_FALSE(pending(0));
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.run_error; })) << "a start clears it";
    EXPECT_TRUE(h_->find("status-run-stop")) << "the status bar offers the run's stop";

    sender_->release();
    ASSERT_TRUE(wait_shown(10));
    ASSERT_TRUE(wait_runs_ended()) << "every watch of the run ends with it";
    EXPECT_EQ(shown(), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    for (int i = 0; i < kRows; ++i) EXPECT_FALSE(pending(i)) << i;
    EXPECT_FALSE(h_->find("status-run-stop"));
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.run_error; }));
    EXPECT_EQ(lookups(), 10u);
    for (const auto& r : server_.requests()) EXPECT_EQ(r.headers.at("x-key"), "sk-stand");
    for (int i = 0; i < kRows; ++i) {
        SCOPED_TRACE(i);
        if (i < 10)
            EXPECT_NE(stored(i).find(found(i)), std::string::npos) << stored(i);
        else
            EXPECT_EQ(stored(i), "");
    }
    // What the grid showed is what the store kept: a new window shows the same rows.
    open();
    EXPECT_EQ(shown().size(), 10u);
}

TEST_F(ColumnRunStandTest, RunAllStoppedFromTheStatusBarKeepsTheRowsAlreadyBackAfterARestart) {
    sender_->held = "/lookup/u6";
    open();
    save_key();
    choose("run", "run-all");
    ASSERT_TRUE(sender_->wait_held());
    ASSERT_TRUE(wait_shown(6)) << "shown: " << shown().size();
    const std::set<int> back = shown();
    EXPECT_FALSE(back.contains(6)) << "the held row is still out";
    std::vector<std::string> run_ids;
    for (const auto& r : run_engine_.state->runs->snapshot())
        if (r.table_id == table_id_) run_ids.push_back(r.run_id);
    ASSERT_EQ(run_ids.size(), 1u);

    ASSERT_TRUE(h_->find("status-run-stop"));
    press("status-run-stop");
    pump();
    const auto stopping = run_engine_.state->runs->find(run_ids[0]);
    ASSERT_TRUE(stopping);
    EXPECT_EQ(stopping->stop_reason, "user");
    EXPECT_TRUE(run_engine_.state->runs->is_stop_requested(run_ids[0]));

    sender_->release();
    ASSERT_TRUE(wait_runs_ended());
    EXPECT_FALSE(h_->find("status-run-stop"));
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.run_error; })) << "a stop is no failure";
    for (int i : back) EXPECT_NE(stored(i).find(found(i)), std::string::npos) << i;

    // A new window over the same data folder shows every row that was back before the stop.
    open();
    const std::set<int> after = shown();
    for (int i : back) EXPECT_TRUE(after.contains(i)) << i;
}

TEST_F(ColumnRunStandTest, ARunWithoutAKeyShowsItsRefusalOnceAndSendsNothing) {
    open();
    choose("run", "run-all");
    ASSERT_TRUE(wait_runs_ended());
    const auto notice = shell_.read([](const Shell& s) { return s.run_error; });
    ASSERT_TRUE(notice);
    EXPECT_FALSE(notice->empty());
    std::size_t notices = 0;
    for (const auto& e : h_->find_prefix("run-error")) notices += e.id == "run-error";
    EXPECT_EQ(notices, 1u);
    EXPECT_TRUE(h_->find_text(*notice)) << *notice;
    EXPECT_EQ(lookups(), 0u);
    EXPECT_TRUE(shown().empty());
    for (int i = 0; i < kRows; ++i) EXPECT_EQ(stored(i), "") << i;
}

TEST_F(ColumnRunStandTest, ARunTheEngineStartsItselfFillsTheGridToo) {
    open();
    save_key();
    auto access = local();
    // As an agent's run would: started on the engine's side, on a thread of its own.
    std::thread([&] {
        rt::ColumnRunRequest request;
        request.table_id = table_id_;
        request.column_id = "f_enr";
        request.run_mode = {model::run_mode::First{3}};
        auto id = run_engine_.runs->register_run_intent(*run_engine_.state, request);
        ASSERT_TRUE(id.has_value()) << id.error().debug();
        auto ran = run_engine_.runs->run_scheduled_column(*run_engine_.state, access.workspace,
                                                         request, *id, {}, 3, 1, {});
        ASSERT_TRUE(ran.has_value()) << ran.error().debug();
    }).join();
    ASSERT_TRUE(wait_shown(3)) << "shown: " << shown().size();
    EXPECT_EQ(shown(), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(lookups(), 3u);
    // The engine tells the window the run ended: nothing is left followed.
    EXPECT_TRUE(wait_runs_ended());
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.run_error; }));
}

}  // namespace
}  // namespace zevadev::app
