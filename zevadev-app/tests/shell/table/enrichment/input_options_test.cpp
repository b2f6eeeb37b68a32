// Options of method inputs that name a provider object: one load against a stand-in provider over
// a real local workspace (key, audit pair, refusals, cloud-bound workspaces), the staleness rules
// of results, and the entries the source menu shows.
#include "shell/table/enrichment/input_options.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell_window_fixture.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "store/local_workspace.hpp"
#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connectors/provider_pack.hpp"
#include "zevadev/desktop_runtime/command/provider_commands.hpp"
#include "zevadev/desktop_runtime/services/catalog_provider_services.hpp"
#include "zevadev/storage/local_workspace_open.hpp"

namespace zevadev::app {
namespace {

namespace kit = connector_kit;
namespace json = platform::json;
using model::StorageError;

// Answers a request whose URL holds a route's text with the route's answer, others in order,
// and remembers the URLs. Loads of one form run at once, so the routes are for those.
class StandInSender final : public kit::ProviderHttpTransport {
public:
    // Tried in order, and the first text found in the URL decides. A route is not used up, so it
    // can answer the same listing many times.
    std::vector<std::pair<std::string, kit::ProviderStatusBody>> routes;
    // Each answer serves one request. When none is left, the request fails with an error, so an
    // unexpected extra call shows up in the load's result.
    std::deque<kit::ProviderStatusBody> answers;
    std::vector<std::string> urls;

    std::expected<kit::ProviderStatusBody, StorageError> send(
        const kit::ProviderHttpRequest& request) override {
        // Guards both the answers and the URL list during parallel loads. Tests fill and read
        // these members without the lock, so they must do so while no load is running.
        std::lock_guard lock(mutex_);
        // Noted before an answer is looked up, so a request that ends in an error counts as sent
        // too.
        urls.push_back(request.url);
        for (const auto& [part, answer] : routes)
            if (request.url.find(part) != std::string::npos) return answer;
        if (answers.empty()) return std::unexpected(StorageError::invalid_value("no answer"));
        auto answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
    std::expected<kit::ProviderHttpResponse, StorageError> send_with_headers(
        const kit::ProviderHttpRequest& request) override {
        // Both other ways of sending go through send, so each request is recorded once and takes
        // one answer, whichever way it arrives. No headers are passed back.
        auto sent = send(request);
        if (!sent) return std::unexpected(sent.error());
        return kit::ProviderHttpResponse{sent->status, {}, std::move(sent->body)};
    }
    // The token is ignored: a load cancelled halfway still gets its answer.
    std::expected<kit::CancellableResult, StorageError> send_cancellable(
        const kit::ProviderHttpRequest& request, const kit::CancellationToken&) override {
        auto sent = send(request);
        if (!sent) return std::unexpected(sent.error());
        return kit::CancellableResult(std::move(*sent));
    }

private:
    std::mutex mutex_;
};

// Returns the same answer on each call until a test sets another. The counter shows whether the
// cloud source was asked at all.
class FakeCloudOptions final : public CloudInputOptions {
public:
    std::expected<std::vector<kit::OptionItem>, StorageError> answer;
    int calls = 0;
    std::expected<std::vector<kit::OptionItem>, StorageError> fetch_cloud_input_options(
        const InputOptionsRequest&) override {
        ++calls;
        return answer;
    }
};

struct AuditRow {
    std::string action, decision, request_id, metadata;
};

// Runs load_input_options on the test's own thread against a local workspace on disk, so a result
// and its audit rows can be compared right after the call. Only the provider is replaced.
class InputOptionsLoadTest : public ShellFrameTest {
protected:
    void SetUp() override {
        ShellFrameTest::SetUp();
        ASSERT_TRUE(connectors::start_provider_pack().has_value());
        make_tables({"Leads"});
        // Opened after make_tables has filled the folder. The tests need this handle to save keys,
        // switch the data mode and read the audit rows.
        auto opened = open_local_workspace(folder_, *access_);
        ASSERT_TRUE(opened.has_value());
        workspace_ = opened->workspace;
        sender_ = std::make_shared<StandInSender>();
        // The index is built by hand with a single integration and the sender above, so no listing
        // reaches the network. It is filled first and then shared as const.
        auto index = std::make_shared<ProviderMethodIndex>();
        index->sender = sender_;
        index->integrations.emplace("smartlead", kit::registered_integration("smartlead"));
        ASSERT_TRUE(index->integrations.at("smartlead"));
        index_ = index;
    }
    // A cloud-bound store is read as a cloud workspace's is while it opens: the local command
    // frame refuses it.
    WorkspaceStoreAccess store() {
        if (cloud_bound_) return PreviewStoreAccess{workspace_.writer};
        return local_store_access(workspace_, access_);
    }
    // Saves through the regular key command, so a load finds the key the way it finds a user's.
    // The tests' requests name no key and rely on this one being the default.
    void save_key(const std::string& name) {
        auto services = desktop_runtime::make_catalog_provider_services(kit::provider_catalog());
        const std::string key = "sl-test-key";
        auto saved = desktop_runtime::store_provider_api_key(
            workspace_, *access_, *services, "smartlead", name,
            platform::SecretBytes(platform::as_bytes(key)));
        ASSERT_TRUE(saved.has_value()) << saved.error().display();
    }
    void set_mode(storage::DataMode mode) {
        // The lock is held while the mode is written, since the writer connection is shared.
        // cloud_bound_ follows the stored mode because store() chooses its access by it, so change
        // the mode only through here.
        std::lock_guard lock(workspace_.writer->mutex);
        const auto& handle = workspace_.writer->writer;
        ASSERT_TRUE(storage::set_workspace_data_mode(handle, handle.workspace_id(), mode));
        cloud_bound_ = mode != storage::DataMode::local_only;
    }
    // Reads the rows in the order they were written, limited to those of option loads. Action and
    // decision are stored as JSON strings, so trim takes the quotes off and ProviderCalled can be
    // compared as plain text.
    std::vector<AuditRow> audit() {
        std::lock_guard lock(workspace_.writer->mutex);
        sqlite3* db = workspace_.writer->writer.connection();
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db,
                                     "SELECT trim(action_json, '\"'), trim(decision_json, '\"'), "
                                     "request_id, redacted_metadata_json FROM audit_events WHERE "
                                     "request_id LIKE 'input_options_%' ORDER BY sequence_id",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        std::vector<AuditRow> out;
        // The text SQLite returns is valid only until the next step, so each column is copied into
        // a string at once.
        auto col = [&](int i) {
            return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
        };
        while (sqlite3_step(st) == SQLITE_ROW) out.push_back({col(0), col(1), col(2), col(3)});
        sqlite3_finalize(st);
        return out;
    }
    // Asks for the campaigns behind campaign_id, an input that names a provider object. With no
    // argument the credential choice stays at its default, which has to be resolved to a key by
    // the load.
    InputOptionsRequest request(CredentialChoice choice = {}) {
        InputOptionsRequest r;
        r.provider = "smartlead";
        r.method = "lead_status_in_campaign";
        r.input = "campaign_id";
        r.credential_choice = choice;
        return r;
    }
    InputOptionsOutcome load(InputOptionsRequest r, std::shared_ptr<CloudInputOptions> cloud = {}) {
        return load_input_options(std::move(r), store(), std::move(cloud), index_);
    }
    // One page with two objects. The ids 11 and 12 and their names come back in the loaded options
    // as values and labels.
    static kit::ProviderStatusBody campaigns() {
        auto body = json::parse(R"([{"id": 11, "name": "Spring"}, {"id": 12, "name": "Autumn"}])");
        return {200, std::move(*body)};
    }
    std::shared_ptr<const desktop_runtime::AccessState> access_ =
        std::make_shared<const desktop_runtime::AccessState>();
    desktop_runtime::OpenWorkspace workspace_;
    std::shared_ptr<StandInSender> sender_;
    std::shared_ptr<const ProviderMethodIndex> index_;
    bool cloud_bound_ = false;
};

TEST_F(InputOptionsLoadTest, ALocalLoadListsTheObjectsWithTheUsersKeyBetweenTwoAuditRecords) {
    save_key("Main");
    sender_->answers.push_back(campaigns());
    auto loaded = load(request());
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[0].label, "Spring");
    EXPECT_EQ((*loaded)[1].value, json::Value::from_u64(12));
    ASSERT_EQ(sender_->urls.size(), 1u);
    // The request names the method being filled in, but the call goes to the listing of campaigns.
    // The audit metadata holds both: campaign_list as the operation, and the method it is for.
    EXPECT_NE(sender_->urls[0].find("/api/v1/campaigns/"), std::string::npos) << sender_->urls[0];

    const auto rows = audit();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].action, "ProviderRunApproved");
    EXPECT_EQ(rows[0].decision, "AutoApproved");
    EXPECT_EQ(rows[0].metadata,
              R"({"provider_id":"smartlead","operation":"campaign_list","for_method":)"
              R"("lead_status_in_campaign","input":"campaign_id","search":null})");
    EXPECT_EQ(rows[1].action, "ProviderCalled");
    EXPECT_EQ(rows[1].decision, "AutoApproved");
    // The shared id ties the approval to the call it allowed. Its start is what audit() filters
    // by, so a change to the prefix has to be made there too.
    EXPECT_EQ(rows[0].request_id, rows[1].request_id);
    EXPECT_EQ(rows[0].request_id.rfind("input_options_smartlead_", 0), 0u);
    // Two objects from one answer make "options":2 and "pages":1.
    EXPECT_NE(rows[1].metadata.find(R"("options":2,"pages":1)"), std::string::npos)
        << rows[1].metadata;
}

// The approval is written before the call and cannot be taken back, so a 500 must still close the
// pair. The second record then says Failed, with zero options and zero pages.
TEST_F(InputOptionsLoadTest, AFailedListingStillWritesTheSecondRecord) {
    save_key("Main");
    sender_->answers.push_back({500, json::Value::null()});
    auto loaded = load(request());
    ASSERT_FALSE(loaded.has_value());
    const auto rows = audit();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].action, "ProviderCalled");
    EXPECT_EQ(rows[1].decision, "Failed");
    EXPECT_NE(rows[1].metadata.find(R"("options":0,"pages":0)"), std::string::npos)
        << rows[1].metadata;
}

// Each of these loads stops before the approval is recorded. The case without a saved key works
// only because this test never calls save_key.
TEST_F(InputOptionsLoadTest, RefusalsBeforeTheCallLeaveNoRecordAndSendNothing) {
    struct Case {
        const char* what;
        InputOptionsRequest request;
        std::optional<storage::DataMode> mode;
        const char* sentence;
    };
    auto no_object = request();
    no_object.input = "email_status";
    auto managed = request({CredentialChoice::Kind::Managed, {}});
    // The managed key is refused with the same sentence in a local and in a cloud workspace, so
    // that check does not depend on where the workspace lives. local_cache counts as cloud-bound,
    // like every mode except local_only.
    const Case cases[] = {
        {"an input that names no object", no_object, std::nullopt,
         "Could not run this enrichment."},
        {"the managed key", managed, std::nullopt,
         "This list needs your own key for this provider. Add one in Settings or type the ID."},
        {"the managed key of a cloud workspace", managed, storage::DataMode::cloud_primary,
         "This list needs your own key for this provider. Add one in Settings or type the ID."},
        {"no saved key", request(), std::nullopt, "Add an API key for this provider first."},
        {"a cloud workspace without a cloud source", request(), storage::DataMode::local_cache,
         "Could not reach the cloud for this list. Type the ID instead."},
    };
    for (const auto& c : cases) {
        // The mode is set for every case, also for those that name none. Otherwise the cloud mode
        // of the third case would still hold in the fourth.
        set_mode(c.mode.value_or(storage::DataMode::local_only));
        auto loaded = load(c.request);
        ASSERT_FALSE(loaded.has_value()) << c.what;
        EXPECT_EQ(loaded.error(), c.sentence) << c.what;
    }
    // Checked once after the loop, so a record or request left by any of the five cases fails
    // here.
    EXPECT_TRUE(audit().empty());
    EXPECT_TRUE(sender_->urls.empty());
}

// No key is saved and none is needed: the list comes from the cloud source alone, with no request
// to the provider and no local audit record.
TEST_F(InputOptionsLoadTest, ACloudWorkspaceAsksItsSourceAndShowsItsRefusals) {
    auto cloud = std::make_shared<FakeCloudOptions>();
    cloud->answer =
        std::vector<kit::OptionItem>{{"List A", json::Value::string("a"), std::nullopt}};
    set_mode(storage::DataMode::cloud_primary);
    auto loaded = load(request(), cloud);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ(loaded->front().label, "List A");

    // The source's own error text is not shown. The load turns a rate limit into a sentence the
    // user can act on.
    cloud->answer = std::unexpected(StorageError::invalid_value("input options rate limited"));
    loaded = load(request(), cloud);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "The provider is busy. Try again in a moment.");
    EXPECT_EQ(cloud->calls, 2);
    EXPECT_TRUE(sender_->urls.empty());
    EXPECT_TRUE(audit().empty());
}

// No key is saved either, yet the answer is the index's own text and not the request to add a key,
// so a failed build is reported first.
TEST_F(InputOptionsLoadTest, AFailedIndexBuildIsTheAnswer) {
    auto broken = std::make_shared<ProviderMethodIndex>();
    broken->failure = "Could not run this enrichment.";
    auto loaded = load_input_options(request(), store(), nullptr, broken);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "Could not run this enrichment.");
}

// The method form loads the options once its provider has a key and offers them in the input's
// source menu; choosing one binds the input to its value.
TEST_F(InputOptionsLoadTest, TheSourceMenuOffersTheLoadedOptions) {
    // The form takes its index from this setting and not from the fixture, so it has to be in
    // place before the form opens. The last line clears it again for the tests that follow.
    set_provider_method_index(index_);
    save_key("Main");
    // The method has two object inputs with a listing each. One succeeds and the other is turned
    // away with a 429, so the two results can be told apart in their menus.
    sender_->routes.emplace_back("/api/v1/campaigns/", campaigns());
    sender_->routes.emplace_back("/api/v1/leads/fetch-categories",
                                 kit::ProviderStatusBody{429, json::Value::null()});
    open();
    ASSERT_TRUE(h_->click("add-column"));
    settle();
    ASSERT_TRUE(h_->click("add-column-enrichment"));
    settle();
    h_->type("smartlead");
    settle();
    ASSERT_TRUE(h_->click("enrichment-pick-smartlead:lead_status_in_campaign"));
    settle();
    ASSERT_TRUE(h_->find("enrichment-rail"));
    ASSERT_TRUE(h_->click("enrichment-source-campaign_id"));
    settle();
    EXPECT_EQ(text("enrichment-source-campaign_id-option-0"), "Spring");
    EXPECT_EQ(text("enrichment-source-campaign_id-option-1"), "Autumn");
    ASSERT_TRUE(h_->click("enrichment-source-campaign_id-option-1"));
    settle();
    EXPECT_EQ(text("enrichment-source-campaign_id"), "Autumn") << "the option's label, not its id";
    // The method's other object input was listed at the same time; its failure is its own.
    ASSERT_TRUE(h_->click("enrichment-source-lead_category_id"));
    settle();
    EXPECT_TRUE(h_->find("enrichment-source-lead_category_id-failed"));
    EXPECT_FALSE(h_->find("enrichment-source-lead_category_id-option-0"));
    // Two inputs make two requests. Each leaves an approval and a call record, the failed one
    // included, which gives the four rows below.
    EXPECT_EQ(sender_->urls.size(), 2u) << "one listing per input";
    EXPECT_EQ(audit().size(), 4u);
    set_provider_method_index(nullptr);
}

// A sidebar with a method form of the provider, as a load leaves it.
EnrichmentSidebar sidebar_with_form(std::vector<SavedKey> keys, bool managed = false) {
    EnrichmentSidebar sidebar;
    auto form = std::make_unique<MethodForm>();
    form->provider_id = "smartlead";
    form->method_id = "lead_status_in_campaign";
    form->saved_keys = std::move(keys);
    // Derived from the list so that flag and keys cannot disagree in the tests built on this.
    form->has_saved_keys = !form->saved_keys.empty();
    form->managed_available = managed;
    sidebar.form = std::move(form);
    return sidebar;
}

// The form must still be a method form: get_if gives null for any other alternative and is
// dereferenced unchecked. The reference stays good when the sidebar is moved, because the form
// lives behind a unique_ptr.
MethodForm& form_of(EnrichmentSidebar& sidebar) {
    return **std::get_if<std::unique_ptr<MethodForm>>(&sidebar.form);
}

// options_credential returns the choice that will really be used together with the key's id. Only
// a saved key has an id; the managed key and an unresolved default have none.
TEST(InputOptionsCredential, TheDefaultKeyResolvesThroughTheCredentialChoices) {
    using Kind = CredentialChoice::Kind;
    struct Case {
        const char* what;
        std::vector<SavedKey> keys;
        bool managed;
        CredentialChoice chosen;
        CredentialChoice want;
        std::optional<std::string> id;
    };
    // In the first case k2 wins over k1 because it is marked as default, although k1 is listed
    // first and managed access exists. A chosen key is passed on without a look at the list: k9 is
    // not in it and still comes back.
    const std::vector<Case> cases = {
        {"default: the default key first",
         {{"k1", "One", false}, {"k2", "Two", true}},
         true,
         {},
         {Kind::SavedKey, "k2"},
         "k2"},
        {"default without keys but managed access",
         {},
         true,
         {},
         {Kind::Managed, ""},
         std::nullopt},
        {"default without keys or managed access", {}, false, {}, {}, std::nullopt},
        {"a chosen key",
         {{"k1", "One", true}},
         false,
         {Kind::SavedKey, "k9"},
         {Kind::SavedKey, "k9"},
         "k9"},
        {"the managed key",
         {{"k1", "One", true}},
         true,
         {Kind::Managed, ""},
         {Kind::Managed, ""},
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto sidebar = sidebar_with_form(c.keys, c.managed);
        form_of(sidebar).credential = c.chosen;
        const auto [choice, id] = options_credential(form_of(sidebar));
        EXPECT_EQ(choice, c.want) << c.what;
        EXPECT_EQ(id, c.id) << c.what;
    }
}

// A load may finish long after it began, so its result is compared with the form as it is by then:
// same generation, same provider key, same method. Anything else is dropped, and the return value
// tells which happened.
TEST(InputOptionsApply, OnlyAResultForTheCurrentFormAndKeyIsStored) {
    const std::vector<kit::OptionItem> one = {{"Spring", json::Value::from_u64(11), std::nullopt}};
    // Builds a new sidebar for each case, since every change would otherwise carry over to the
    // next. Generation 3 is the number the loads below were started with.
    auto started = [] {
        auto sidebar = sidebar_with_form({{"k1", "One", true}, {"k2", "Two", false}});
        form_of(sidebar).options_generation = 3;
        return sidebar;
    };
    InputOptionsRequest request;
    request.provider = "smartlead";
    request.method = "lead_status_in_campaign";
    request.input = "campaign_id";
    // The request names k1, while the form still has its default choice. They match because k1 is
    // the default key, so the comparison is made on the resolved key and not on the raw choice.
    request.credential_choice = {CredentialChoice::Kind::SavedKey, "k1"};
    request.credential_id = "k1";

    struct Case {
        const char* what;
        std::function<void(EnrichmentSidebar&)> meanwhile;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](EnrichmentSidebar&) {}, true},
        {"a later refresh", [](EnrichmentSidebar& s) { ++form_of(s).options_generation; }, false},
        {"another key chosen",
         [](EnrichmentSidebar& s) {
             form_of(s).credential = {CredentialChoice::Kind::SavedKey, "k2"};
         },
         false},
        {"another method", [](EnrichmentSidebar& s) { form_of(s).method_id = "lead_lookup"; },
         false},
        {"the form replaced", [](EnrichmentSidebar& s) { s.form = std::monostate{}; }, false},
    };
    for (const auto& c : cases) {
        auto sidebar = started();
        c.meanwhile(sidebar);
        EXPECT_EQ(apply_input_options(sidebar, request, 3, one), c.stored) << c.what;
        // Dropped results are not looked at further. In the last case there is no method form
        // left, and form_of would dereference null.
        if (!c.stored) continue;
        const auto& entry = form_of(sidebar).input_options.at("campaign_id");
        ASSERT_TRUE(std::holds_alternative<std::vector<kit::OptionItem>>(entry));
    }
    // A failure for the current form is stored like a list, with its sentence as the entry, so the
    // menu has something to show.
    auto failed = started();
    EXPECT_TRUE(apply_input_options(failed, request, 3, std::unexpected(std::string("No."))));
    EXPECT_EQ(std::get<std::string>(form_of(failed).input_options.at("campaign_id")), "No.");
}

TEST(InputOptionsRefresh, OnlyAKeyedProviderLoadsEveryObjectInputOfItsMethod) {
    ASSERT_TRUE(connectors::start_provider_pack().has_value());
    // With this index every load ends in a known sentence without a provider or a workspace, so
    // the test can follow the entries from loading to their end.
    auto broken = std::make_shared<ProviderMethodIndex>();
    broken->failure = "No sender here.";
    set_provider_method_index(broken);
    struct Case {
        const char* what;
        std::vector<SavedKey> keys;
        bool managed;
        bool loads;
    };
    const std::vector<Case> cases = {
        {"no key and no managed key", {}, false, false},
        {"the managed key only", {}, true, true},
        {"a saved key", {{"k1", "One", true}}, false, true},
    };
    for (const auto& c : cases) {
        ui::TestHarness h;
        auto entity = ui::make_entity<EnrichmentSidebar>(sidebar_with_form(c.keys, c.managed));
        entity.update([&](EnrichmentSidebar& s, ui::EntityContext&) {
            // Nothing opened this sidebar through the shell, so its handle to itself and the app
            // are filled in by hand before the refresh.
            s.self = entity.downgrade();
            s.app = &h.app();
            refresh_input_options(s);
        });
        auto entries = [&] {
            std::vector<std::string> out;
            entity.read([&](const EnrichmentSidebar& s) {
                const auto& form = **std::get_if<std::unique_ptr<MethodForm>>(&s.form);
                // The generation goes up even when nothing is loaded. That way a refresh after the
                // last key is gone still makes the results of earlier loads stale.
                EXPECT_EQ(form.options_generation, 1u) << c.what;
                for (const auto& [input, entry] : form.input_options)
                    out.push_back(input + (std::holds_alternative<std::monostate>(entry)
                                               ? std::string(":loading")
                                               : ":" + std::get<std::string>(entry)));
            });
            return out;
        };
        if (!c.loads) {
            EXPECT_TRUE(entries().empty()) << c.what;
            continue;
        }
        // Read before the harness has run any work: the refresh marks both inputs as loading at
        // once, so the menu never has a moment without an entry for them.
        EXPECT_EQ(entries(), (std::vector<std::string>{"campaign_id:loading",
                                                       "lead_category_id:loading"}))
            << c.what;
        // Lets the started loads finish and their results reach the form.
        h.run_until_idle();
        EXPECT_EQ(entries(), (std::vector<std::string>{"campaign_id:No sender here.",
                                                       "lead_category_id:No sender here."}))
            << c.what;
    }
    set_provider_method_index(nullptr);
}

TEST(InputOptionsMenu, EntriesFollowTheLoadAndMarkTheBoundOption) {
    auto sidebar = sidebar_with_form({{"k1", "One", true}});
    MethodForm& form = form_of(sidebar);
    EXPECT_TRUE(input_option_menu_items(form, "campaign_id").empty()) << "no load, no entries";

    // Writes each entry as word, a star if it is checked, then the label, so that one comparison
    // covers order, mark and text.
    auto words = [&] {
        std::vector<std::string> out;
        for (const auto& item : input_option_menu_items(form, "campaign_id"))
            out.push_back(item.word + (item.checked ? "*" : "") + ":" + item.label);
        return out;
    };
    // A default entry is the loading state. Having no entry at all is something else: it means no
    // load was started, and the menu adds nothing.
    form.input_options["campaign_id"] = InputOptionsEntry{};
    EXPECT_EQ(words(), std::vector<std::string>{"loading:Loading\u2026"});
    form.input_options["campaign_id"] = std::string("The provider is busy. Try again in a moment.");
    EXPECT_EQ(words(), std::vector<std::string>{
                           "failed:The provider is busy. Try again in a moment."});
    form.input_options["campaign_id"] = std::vector<kit::OptionItem>{};
    EXPECT_TRUE(words().empty()) << "an empty list adds no entry";
    form.input_options["campaign_id"] =
        std::vector<kit::OptionItem>{{"Spring", json::Value::from_u64(11), std::nullopt},
                                     {"Autumn", json::Value::from_u64(12), std::nullopt}};
    // The bound value 12 belongs to Autumn, so option-1 gets the mark. The match is made on the
    // value, as the binding knows nothing of the label.
    form.bindings.insert_or_assign("campaign_id",
                                   model::InputBinding::value(json::Value::from_u64(12)));
    EXPECT_EQ(words(), (std::vector<std::string>{"option-0:Spring", "option-1*:Autumn"}));

    // Choosing an option binds the input to its value.
    auto items = input_option_menu_items(form, "campaign_id");
    // The binding is removed so that the one found below can only come from the action. The items
    // were made before the sidebar moved into the entity; this works because an action changes the
    // sidebar it is given.
    form.bindings.erase("campaign_id");
    auto entity = ui::make_entity<EnrichmentSidebar>(std::move(sidebar));
    entity.update([&](EnrichmentSidebar& s, ui::EntityContext& cx) { items[0].action(s, cx); });
    entity.read([](const EnrichmentSidebar& s) {
        const auto& f = **std::get_if<std::unique_ptr<MethodForm>>(&s.form);
        // The first item is Spring, so the input is bound to 11, the option's value and not its
        // label.
        EXPECT_EQ(f.bindings.at("campaign_id"),
                  model::InputBinding::value(json::Value::from_u64(11)));
    });
}

}  // namespace
}  // namespace zevadev::app
