// The shell on the headless harness: the local workspace's main road, its failures, and the
// shell's actions through the default key bindings.
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "zevadev/app/deep_links.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/desktop_runtime/telemetry/star_prompt.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/migration_runner.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/workspace_registry.hpp"
#include "zevadev/testing/temp_dir.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder, in-memory credential store and headless application.
// Tests that need a second shell, or one for each case, build another harness themselves and share
// only the credential store.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::make_shared<platform::MemoryCredentialStore>();
        // The default store is shared by the whole process, so it has to be in place before a
        // shell starts and looks for its key. TearDown takes it out again, so that the next test
        // does not inherit these keys.
        storage::set_default_credential_store(store_);
        bind_keys(h_.app());
    }
    void TearDown() override { storage::set_default_credential_store(nullptr); }

    // Opens the main window's shell over `folder` and runs its start-up work to the end.
    ui::Window& open(DataFolder folder) {
        startup_ = std::make_shared<StartupContext>();
        startup_->data_folder = std::move(folder);
        // The test keeps this state through startup_, so it can hand links to the shell after the
        // window is open.
        startup_->links = std::make_shared<LinkHandlerState>();
        // The window is opened empty because building the shell needs the window itself; the
        // finished view becomes its root afterwards.
        ui::Window& w = h_.open_window(ui::AnyView{});
        w.set_root(build_shell_window(w, h_.app(), startup_));
        h_.run_until_idle();
        return w;
    }
    // A missing element gives a marker with its id instead of a null access, so a failed
    // comparison names what was not found.
    std::string text(std::string_view id) {
        auto e = h_.find(id);
        return e ? e->text : "<missing " + std::string(id) + ">";
    }

    // The order of the fields matters: folder_ is built from dir_, and destruction runs backwards,
    // so the harness is gone before the temporary folder is removed.
    zevadev::testing::TempDir dir_;
    fs::path folder_ = dir_.path() / "app.zevadev.desktop";
    std::shared_ptr<platform::MemoryCredentialStore> store_;
    ui::TestHarness h_;
    std::shared_ptr<StartupContext> startup_;
};

TEST_F(ShellTest, FreshDataFolderCreatesMyWorkspaceWithItsKeyAndShowsTheEmptyState) {
    open(folder_);
    EXPECT_EQ(text("tables-empty"), "No tables yet");
    EXPECT_EQ(text("sidebar-workspace"), "My Workspace");
    EXPECT_EQ(text("status-workspace"), "My Workspace");

    // The registry is read back from disk, so this checks what was saved and not only what the
    // window shows.
    auto registry = storage::load_workspace_registry(folder_);
    ASSERT_TRUE(registry.has_value());
    ASSERT_EQ(registry->entries.size(), 1u);
    const auto& entry = registry->entries[0];
    EXPECT_EQ(entry.name, "My Workspace");
    EXPECT_EQ(store_->size(), 1u);

    // The file is encrypted under the stored key and at the newest schema.
    auto key = store_->read(platform::kCredentialService, storage::data_key_account(entry));
    // Two layers are checked: the outer one says that the store could be read, the inner one that
    // it holds a key for this entry.
    ASSERT_TRUE(key.has_value() && key->has_value());
    std::ifstream in(entry.path, std::ios::binary);
    std::string head(16, '\0');
    in.read(head.data(), 16);
    // A plain SQLite file begins with these 16 bytes. The length is given explicitly so that the
    // closing zero byte is part of the comparison.
    EXPECT_NE(head, std::string("SQLite format 3\0", 16));
    // The stored secret is hex text, so it is decoded to raw bytes before it can open the
    // database.
    auto raw = platform::from_hex(std::string_view(
        reinterpret_cast<const char*>((*key)->view().data()), (*key)->view().size()));
    ASSERT_TRUE(raw.has_value());
    auto handle =
        storage::open_workspace_database(entry.path, platform::ByteView(raw->data(), raw->size()));
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(storage::read_user_version(handle->connection()), storage::latest_schema_version());
    // The fixed number makes a newly added migration fail here until the expected version is
    // raised with it.
    EXPECT_EQ(*storage::latest_schema_version(), 67u);
}

TEST_F(ShellTest, ReopeningUsesTheStoredKey) {
    open(folder_);
    ASSERT_TRUE(h_.find("tables-empty"));
    // A second application over the same folder and credential store stands for a later start. The
    // first one is not closed before it.
    ui::TestHarness second;
    bind_keys(second.app());
    auto startup = std::make_shared<StartupContext>();
    startup->data_folder = folder_;
    startup->links = std::make_shared<LinkHandlerState>();
    ui::Window& w = second.open_window(ui::AnyView{});
    w.set_root(build_shell_window(w, second.app(), startup));
    second.run_until_idle();
    EXPECT_TRUE(second.find("tables-empty"))
        << (second.find("workspace-error-detail") ? second.find("workspace-error-detail")->text
                                                  : "");
    // Still one key: the second start found the existing one instead of storing another.
    EXPECT_EQ(store_->size(), 1u);
}

TEST_F(ShellTest, CredentialStoreProblemsSayWhyTheWorkspaceCannotBeUnlocked) {
    struct Case {
        const char* name;
        platform::CredentialErrorKind kind;
        const char* detail_part;
    };
    const Case cases[] = {
        {"no Secret Service", platform::CredentialErrorKind::Unavailable, "No Secret Service"},
        {"locked", platform::CredentialErrorKind::Locked, "keyring is locked"},
    };
    for (const auto& c : cases) {
        zevadev::testing::TempDir dir;
        // Set before the shell is built, because the key is asked for during start-up. Each case
        // also has a new folder, so no workspace from the case before can be found.
        store_->set_failure(platform::CredentialError{c.kind, "test"});
        ui::TestHarness h;
        bind_keys(h.app());
        auto startup = std::make_shared<StartupContext>();
        startup->data_folder = dir.path() / "app.zevadev.desktop";
        startup->links = std::make_shared<LinkHandlerState>();
        ui::Window& w = h.open_window(ui::AnyView{});
        w.set_root(build_shell_window(w, h.app(), startup));
        h.run_until_idle();
        auto title = h.find("workspace-error");
        auto detail = h.find("workspace-error-detail");
        ASSERT_TRUE(title && detail) << c.name;
        EXPECT_EQ(title->text, "This workspace can't be unlocked") << c.name;
        EXPECT_NE(detail->text.find(c.detail_part), std::string::npos) << c.name << detail->text;
        // The window still works around it.
        EXPECT_TRUE(h.find("table-sidebar")) << c.name;
        store_->set_failure(std::nullopt);
    }
}

TEST_F(ShellTest, WithoutADataFolderNothingIsOpened) {
    // The folder argument carries either a path or a message; here it carries the message, which
    // the window then shows as the detail.
    open(std::unexpected(std::string(kNoDataHomeMessage)));
    EXPECT_EQ(text("workspace-none"), "No workspace is open");
    EXPECT_EQ(text("workspace-none-detail"), std::string(kNoDataHomeMessage));
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_EQ(store_->size(), 0u);
}

TEST_F(ShellTest, PreferencesSetTheZoom) {
    fs::create_directories(folder_);
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the shell reads it.
    std::ofstream(folder_ / kUiPrefsFileName) << R"({"uiZoom":1.5})";
    ui::Window& w = open(folder_);
    // 16 pixels at a zoom of 1.5 make 24.
    EXPECT_DOUBLE_EQ(w.rem_size(), 24.0);
}

TEST_F(ShellTest, SurfaceKeysToggleAndEscapeClosesTheSurface) {
    open(folder_);
    struct Step {
        const char* keys;
        const char* page;  // the page expected in the centre afterwards
    };
    // The steps share one shell, and each starts from the surface the one before left behind, so
    // their order is part of the test.
    const Step steps[] = {
        {"secondary-e", "enrichments-page"},
        {"secondary-,", "settings-page"},  // switches, keeping the enrichments tab
        {"secondary-,", "no-tables"},      // pressed again: back to the table surface
        {"secondary-g", "version-control-page"},
        {"escape", "no-tables"},  // closes the surface and its tab
        {"secondary-d", "interfaces-hub"},
        {"secondary-w", "no-tables"},
    };
    for (const auto& s : steps) {
        h_.keystroke(s.keys);
        h_.run_until_idle();
        EXPECT_TRUE(h_.find(s.page)) << s.keys << " should show " << s.page;
    }
    // Enrichments and settings kept their tabs; version control and interfaces were closed.
    std::vector<std::string> labels;
    for (const auto& tab : h_.find_prefix("tab:")) labels.push_back(tab.text);
    EXPECT_EQ(labels, (std::vector<std::string>{"Enrichments", "Settings"}));
}

TEST_F(ShellTest, ZoomStaysWithinItsRange) {
    ui::Window& w = open(folder_);
    // Each press adds 10 %, so 15 presses from 100 % would reach 250 %; the zoom stops at 200 %,
    // 16 × 2 = 32.
    for (int i = 0; i < 15; ++i) h_.keystroke("secondary-=");
    EXPECT_DOUBLE_EQ(w.rem_size(), 32.0);  // 200 %
    // From 200 % down to 70 % takes 13 presses; the remaining 7 must change nothing.
    for (int i = 0; i < 20; ++i) h_.keystroke("secondary--");
    EXPECT_DOUBLE_EQ(w.rem_size(), 16.0 * 7 / 10);
    h_.keystroke("secondary-0");
    EXPECT_DOUBLE_EQ(w.rem_size(), 16.0);
    // Every window of the application follows.
    auto other = h_.app().open_window({}, [](ui::Window&) { return ui::AnyView{}; });
    ASSERT_TRUE(other.has_value()) << other.error();
    h_.keystroke("secondary-=");
    EXPECT_DOUBLE_EQ((*other)->rem_size(), 16.0 * 11 / 10);
    EXPECT_DOUBLE_EQ(w.rem_size(), 16.0 * 11 / 10);
}

TEST_F(ShellTest, SidebarAndAgentPanelToggle) {
    open(folder_);
    // The sidebar starts out shown and the agent panel hidden, so one press of each key hides the
    // first and opens the second.
    h_.keystroke("secondary-b");
    h_.run_until_idle();
    EXPECT_FALSE(h_.find("table-sidebar"));
    h_.keystroke("secondary-j");
    h_.run_until_idle();
    EXPECT_EQ(text("agent-panel-empty"), "No agent chats yet.");
    // The tooltip names what the next press would do, so it changes along with the panel.
    EXPECT_EQ(h_.find("agent")->tooltip, "Hide agent panel");
}

TEST_F(ShellTest, InterfaceLinkOpensTheDashboardAndEscapeLeavesItToTheDashboard) {
    open(folder_);
    handle_open_url(*startup_->links, {"zevadev://interface/dash_1"});
    h_.run_until_idle();
    EXPECT_TRUE(h_.find("interface-dash_1"));
    // A dashboard is open: escape is not the shell's to take.
    h_.keystroke("escape");
    h_.run_until_idle();
    EXPECT_TRUE(h_.find("interface-dash_1"));
    // Toggling shows the table, and again the hub.
    h_.keystroke("secondary-d");
    h_.keystroke("secondary-d");
    h_.keystroke("escape");
    h_.run_until_idle();
    EXPECT_TRUE(h_.find("no-tables"));
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

TEST_F(ShellTest, StarPromptShowsWhenDueAndItsButtonsRecordTheChoice) {
    namespace tm = desktop_runtime::telemetry;
    struct Case {
        const char* button;
        tm::StarState::Prompt after;
    };
    const Case cases[] = {{"star-prompt-later", tm::StarState::Prompt::Snoozed},
                          {"star-prompt-never", tm::StarState::Prompt::Done},
                          {"star-prompt-star", tm::StarState::Prompt::Done}};
    for (const auto& c : cases) {
        zevadev::testing::TempDir dir;
        const auto now = static_cast<std::uint64_t>(std::time(nullptr));
        tm::StarState due;
        // First seen four days ago and used one day ago: with these two times the prompt is due.
        due.first_seen_at = now - 4 * 86400;
        due.used_at = now - 86400;
        ASSERT_TRUE(tm::save_star_state(dir.path(), due).has_value());
        // The prompt's state belongs to the process and not to the shell. Loading it before the
        // shell is built also replaces the choice left by the previous case.
        tm::star_prompt().load(dir.path(), now);

        ui::TestHarness h;
        bind_keys(h.app());
        auto startup = std::make_shared<StartupContext>();
        startup->data_folder = dir.path();
        startup->links = std::make_shared<LinkHandlerState>();
        ui::Window& w = h.open_window(ui::AnyView{});
        w.set_root(build_shell_window(w, h.app(), startup));
        h.run_until_idle();
        ASSERT_TRUE(h.find("star-prompt")) << c.button;
        EXPECT_NE(h.find("star-prompt")->text.find("Enjoying Zevadev?"), std::string::npos);
        ASSERT_TRUE(h.click(c.button)) << c.button;
        h.run_until_idle();
        EXPECT_FALSE(h.find("star-prompt")) << c.button;
        // Later only snoozes the prompt, while the other two buttons finish it.
        EXPECT_EQ(tm::star_prompt().state().prompt, c.after) << c.button;
    }
}

}  // namespace
}  // namespace zevadev::app
