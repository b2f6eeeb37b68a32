// A first use of the e-mail finder waterfall, driven by element ids on the headless harness over
// a fresh encrypted data folder, with the process's real run engine and every provider call
// going over HTTPS to the loopback stand-in: a table with Name, Domain and 12 rows; two steps
// added and keyed with "Add key…"; "Create waterfall"; "Run first 10" fills ten rows and leaves
// two empty; "Force run all" asks and Cancel runs nothing; a step moved and "Save & run"; a
// restart shows the waterfall and its results.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "../table_flow_fixture.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "stand_run_engine.hpp"
#include "store/local_workspace.hpp"
#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/connectors/provider_pack.hpp"
#include "zevadev/desktop_runtime/command/table_column_commands.hpp"
#include "zevadev/desktop_runtime/enrichment/provider_call.hpp"
#include "zevadev/desktop_runtime/services/local_run_engine.hpp"
#include "zevadev/storage/tables/waterfall_queries.hpp"
#include "zevadev/testing/loopback_server.hpp"

namespace zevadev::app {
namespace {

namespace rt = desktop_runtime;
namespace kit = connector_kit;

constexpr int kRows = 12;
constexpr const char* kFinderHost = "app.findymail.com";
constexpr const char* kSecondHost = "api.prospeo.io";

// The guarded provider runner with both providers' hosts on the loopback stand-in: the test CA
// is its only trust anchor and every other address stays refused.
std::unique_ptr<kit::ProviderHttpRuntime> stand_runtime(
    const zevadev::testing::TestCa& ca, const zevadev::testing::LoopbackServer& server) {
    using model::IpAddress;
    kit::ProviderHttpTestHooks hooks{
        .resolver =
            [](const std::string& asked, std::chrono::milliseconds) {
                using Answer = std::expected<std::vector<IpAddress>, kit::ResolveFailure>;
                if (asked != kFinderHost && asked != kSecondHost)
                    return Answer(std::unexpected(kit::ResolveFailure::Failed));
                return Answer(std::vector<IpAddress>{*IpAddress::parse("127.0.0.1")});
            },
        .is_non_public =
            [](const IpAddress& a) {
                return !(a.family == IpAddress::Family::V4 && a.bytes[0] == 127 && a.bytes[3] == 1);
            },
        .ca_pem = ca.certificate_pem(),
        .https_port = server.port(),
    };
    auto runtime = kit::new_provider_http_runtime_for_tests({}, hooks);
    EXPECT_TRUE(runtime.has_value());
    return runtime ? std::move(*runtime) : nullptr;
}

class WaterfallFirstUseTest : public TableFlowTest {
protected:
    void SetUp() override {
        TableFlowTest::SetUp();
        ASSERT_TRUE(connectors::start_provider_pack().has_value());
        transport_ = std::shared_ptr<kit::ProviderHttpTransport>(stand_runtime(ca_, server_));
        ASSERT_TRUE(transport_);
        sender_ = std::make_shared<rt::RunnerSender>(*transport_);
        rt::install_local_run_engine(testing::stand_run_engine(kit::provider_catalog(), sender_));
        // The finder knows everyone; the second provider finds no one.
        server_.set_reply(
            "/api/search/name",
            {200, R"({"email":"ada@acme.example","contact":{"email":"ada@acme.example"}})", {}});
        server_.set_reply("/enrich-person", {400, R"({"error":true,"error_code":"NO_MATCH"})", {}});
    }
    void TearDown() override {
        TableFlowTest::TearDown();
        rt::install_local_run_engine({});
    }

    // "Leads" with Name and Domain filled on kRows rows, in a fresh data folder.
    void seed() {
        std::vector<std::string> names;
        for (int i = 0; i < kRows; ++i) names.push_back("Person " + std::to_string(i));
        make_leads(names);
        rt::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        ASSERT_TRUE(opened.has_value());
        auto domain = rt::add_column_command(opened->workspace, access, table_id_, "Domain",
                                             model::FieldType::text());
        ASSERT_TRUE(domain.has_value());
        std::vector<std::string> records;
        {
            sqlite3* db = opened->workspace.writer->writer.connection();
            sqlite3_stmt* st = nullptr;
            const std::string sql = "SELECT id FROM local_records WHERE table_id = '" + table_id_ +
                                    "' ORDER BY position";
            ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
            while (sqlite3_step(st) == SQLITE_ROW)
                records.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            sqlite3_finalize(st);
        }
        ASSERT_EQ(records.size(), static_cast<std::size_t>(kRows));
        const rt::WorkspaceConnection connection =
            rt::LocalConnection{opened->workspace, std::make_shared<rt::AccessState>()};
        for (int i = 0; i < kRows; ++i)
            ASSERT_TRUE(rt::update_cell_from_text_command(connection, records[i], domain->id,
                                                          "acme" + std::to_string(i) + ".example")
                            .has_value());
    }
    void pump() {
        h_->app().executors().foreground().run_ready();
        h_->app().flush_redraws();
        h_->draw();
    }
    bool wait_runs_ended() {
        for (int i = 0; i < 3000; ++i) {
            settle();
            if (shell_.read([](const Shell& s) { return s.run_watches.empty(); })) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::size_t calls(std::string_view path) {
        std::size_t n = 0;
        for (const auto& r : server_.requests()) n += r.target == path;
        return n;
    }
    // Opens the menu and presses the entry; the run goes on in the background.
    void choose(std::string_view button, std::string_view entry) {
        ASSERT_TRUE(h_->click(button)) << button;
        settle();
        press(entry);
        pump();
        settle();
    }
    // The rows whose result column shows the finder's answer.
    std::set<int> answered() {
        std::set<int> out;
        for (int i = 0; i < kRows; ++i)
            if (auto row = h_->find("row:" + std::to_string(i));
                row && row->text.find("ada@acme.example") != std::string::npos)
                out.insert(i);
        return out;
    }
    std::optional<storage::WaterfallGroup> waterfall() {
        auto groups = storage::waterfall_groups_of_fields(grid_fields());
        if (groups.empty()) return std::nullopt;
        return groups.front();
    }
    std::string field_id(const std::string& label) {
        for (const auto& f : grid_fields())
            if (f.label == label) return f.id;
        return "<no field " + label + ">";
    }

    zevadev::testing::TestCa ca_;
    zevadev::testing::LoopbackServer server_{
        zevadev::testing::LoopbackOptions{.tls = ca_.issue({kFinderHost, kSecondHost}, {})}};
    std::shared_ptr<kit::ProviderHttpTransport> transport_;
    std::shared_ptr<rt::RunnerSender> sender_;
};

TEST_F(WaterfallFirstUseTest, CreateRunForceCancelReorderSaveAndRunRestart) {
    seed();
    open({2400, 2000});
    ASSERT_TRUE(h_->click("add-column"));
    settle();
    pick("add-column-enrichment");
    pick("enrichment-pick-waterfall:email_finder");
    ASSERT_TRUE(h_->find("enrichment-rail"));
    EXPECT_EQ(text("waterfall-blocked"), "Add at least 2 providers") << "no keys yet: no steps";

    // Two steps, each keyed from its key menu's "Add key…".
    for (const char* step : {"findymail-email_finder", "prospeo-enrich_person"}) {
        pick("waterfall-add-step");
        pick(std::string("waterfall-add-") + step);
    }
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(text("waterfall-step-key-" + n), "No key");
        pick("waterfall-step-key-" + n);
        pick("waterfall-step-key-" + n + "-add");
        ASSERT_TRUE(h_->find("enrichment-key-entry")) << i;
        ASSERT_TRUE(h_->click("enrichment-key-secret"));
        h_->type("sk-pasted-" + n);
        h_->keystroke("enter");
        settle();
        EXPECT_FALSE(h_->find("enrichment-key-entry")) << i;
        EXPECT_NE(text("waterfall-step-key-" + n), "No key") << i;
    }
    // The second step takes first and last name: this table only has the whole name.
    const std::string name_id = field_id("Name");
    for (const char* input : {"0", "1"}) {
        pick(std::string("waterfall-source-") + input);
        pick(std::string("waterfall-source-") + input + "-" + name_id);
    }
    EXPECT_FALSE(h_->find("waterfall-blocked")) << text("waterfall-blocked");
    EXPECT_EQ(text("enrichment-save"), "Create waterfall");
    pick("enrichment-save");
    EXPECT_FALSE(h_->find("enrichment-rail"));
    auto made = waterfall();
    ASSERT_TRUE(made.has_value());
    ASSERT_EQ(made->step_field_ids.size(), 2u);

    // "Run first 10" from the run menu: ten rows get the finder's answer, two stay empty; the
    // second step is never asked for rows the first answered.
    choose("run", "run-table-first-10");
    ASSERT_TRUE(wait_runs_ended());
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.run_error; }));
    EXPECT_EQ(answered(), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(calls("/api/search/name"), 10u);
    EXPECT_EQ(calls("/enrich-person"), 0u);
    for (const auto& r : server_.requests()) {
        if (r.target == "/api/search/name") {
            EXPECT_EQ(r.headers.at("authorization"), "Bearer sk-pasted-0") << "the pasted key";
        }
    }

    // "Force run all" asks first; Cancel runs nothing.
    choose("run", "run-table-force-all");
    ASSERT_TRUE(h_->find("table-run-modal"));
    pick("table-run-cancel");
    EXPECT_FALSE(h_->find("table-run-modal"));
    ASSERT_TRUE(wait_runs_ended());
    EXPECT_EQ(server_.requests().size(), 10u) << "nothing ran";

    // The second step moved up, then "Save & run": the waterfall runs from its new first step
    // over the two rows nobody answered yet, and both fall through to the finder; the ten rows
    // the finder answered are asked of neither provider again.
    change([&](Shell& s) {
        SidebarTarget target;
        target.kind = SidebarTarget::Kind::EditWaterfall;
        target.field_id = made->result_field_id;
        open_enrichment_sidebar(s, target, h_->app());
    });
    EXPECT_EQ(text("waterfall-step-provider-1"), "Prospeo");
    pick("waterfall-step-more-1");
    pick("waterfall-step-up-1");
    EXPECT_EQ(text("waterfall-step-provider-0"), "Prospeo");
    pick("waterfall-save-run");
    ASSERT_TRUE(wait_runs_ended());
    EXPECT_FALSE(h_->find("enrichment-rail"));
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.run_error; }));
    EXPECT_EQ(calls("/enrich-person"), 2u);
    EXPECT_EQ(calls("/api/search/name"), 12u);
    for (const char* person : {"Person 10", "Person 11"}) {
        std::size_t asked = 0;
        for (const auto& r : server_.requests())
            asked += r.body.find(person) != std::string::npos;
        EXPECT_EQ(asked, 2u) << person << ": once by each step";
    }
    EXPECT_EQ(answered().size(), static_cast<std::size_t>(kRows));

    // Quit and start again over the same data folder: the waterfall in its new order and every
    // result are there.
    open({2400, 2000});
    auto reopened = waterfall();
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(reopened->result_field_id, made->result_field_id);
    EXPECT_EQ(reopened->step_field_ids,
              (std::vector<std::string>{made->step_field_ids[1], made->step_field_ids[0]}));
    EXPECT_EQ(answered().size(), static_cast<std::size_t>(kRows));
}

}  // namespace
}  // namespace zevadev::app
