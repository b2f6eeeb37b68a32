// A dashboard on a real display in edit mode: the test re-runs itself under xvfb-run, opens a
// dashboard of a KPI, a table block, a section with a text block and a bar chart, enters edit
// mode with the keyboard and opens a card's menu, and keeps the picture beside the test binary
// ("zevadev-dashboard-grid.png").
#include <gtest/gtest.h>

#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "../../shot_app.hpp"
#include "../../xvfb_shot.hpp"
#include "shell/background/link_tasks.hpp"
#include "shell/shell.hpp"
#include "shell/surfaces/interfaces/block.hpp"
#include "store/local_workspace.hpp"
#include "table_setup.hpp"
#include "zevadev/app/launch.hpp"
#include "zevadev/desktop_runtime/command/dashboard_commands.hpp"
#include "zevadev/desktop_runtime/table/table_commands.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/interfaces/interface_store.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/testing/temp_dir.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

namespace fs = std::filesystem;
namespace dr = desktop_runtime;
using query::InterfaceBlockContent;

// Ids here are "block_" plus 32 characters, 38 in all. This one is a named constant because the
// child runs build the element ids they click from it, such as "block-menu-" + kKpi.
const std::string kKpi = "block_" + std::string(32, 'a');

query::InterfaceBlock block(std::string id, std::string title, InterfaceBlockContent content,
                            std::int64_t position) {
    query::InterfaceBlock b;
    b.id = std::move(id);
    b.title = std::move(title);
    b.content = std::move(content);
    b.position = position;
    return b;
}

// The dashboard's id.
std::string seed(const fs::path& folder) {
    dr::AccessState access;
    auto opened = open_local_workspace(folder, access);
    EXPECT_TRUE(opened.has_value());
    auto& workspace = opened->workspace;
    auto made = dr::create_table_command(workspace, access, std::string("Deals"));
    EXPECT_TRUE(made.has_value());
    const std::string table = made->table_id;
    // Declared outside the locked scope because the table block further down names this field
    // again, after the lock is gone.
    std::string name_id;
    {
        // The lock covers only the direct calls on the store; the scope ends it before the next
        // command is handed the whole workspace.
        std::lock_guard lock(workspace.writer->mutex);
        const auto& store = workspace.writer->writer;
        // The two added fields get fixed ids, so the charts and rows below can name them as
        // literals; the name field's id is known only from the return value.
        name_id = add_table_fields(store, table,
                                   {{"fld_stage", "stage", "Stage", won_lost_stage()},
                                    {"fld_amount", "amount", "Amount", model::FieldType::number()}});
        // The amounts add up to 1200 + 300 + 800 = 2300 for the KPI. Grouped by stage they give
        // the bar chart two bars: won 2000 and lost 300.
        for (const auto& [name, stage, amount] :
             {std::tuple{"Acme", "won", 1200.0}, std::tuple{"Globex", "lost", 300.0},
              std::tuple{"Initech", "won", 800.0}})
            EXPECT_TRUE(storage::add_row(store, table,
                                         {{name_id, model::CellValue::text(name)},
                                          {"fld_stage", model::CellValue::text(stage)},
                                          {"fld_amount", model::CellValue::number(amount)}}));
    }
    auto created = dr::create_dashboard_command(workspace, access, std::nullopt);
    EXPECT_TRUE(created.has_value());
    storage::LoadedInterface stored;
    {
        std::lock_guard lock(workspace.writer->mutex);
        const auto& store = workspace.writer->writer;
        // The create command returns only an id, so the dashboard is loaded back for two things:
        // the page that receives the blocks, and the revision that the save below must pass.
        stored = *storage::load_interface_checked(store, store.workspace_id(), *created);
    }
    // The edits go to a copy, while `stored` keeps the revision they are based on.
    auto iface = stored.interface;
    iface.name = "Sales";
    auto& blocks = iface.pages.at(0).blocks;
    query::AggregateSpec total;
    total.source.table_id = table;
    total.metrics = {{"Total", query::MetricOperation::Sum, "fld_amount", {}, {}}};
    query::BlockDisplay kpi;
    kpi.chart_kind = query::ChartKind::Kpi;
    // The series carries the same label as the metric above, "Total"; change the two together.
    kpi.series = {{"Total", {query::ValueFormat::Style::Number, 0, {}}, {}, {}}};
    blocks.push_back(block(kKpi, "Total", {InterfaceBlockContent::Chart{total, kpi}}, 0));
    // The same sum as the KPI, copied and then grouped, so both charts read one metric definition.
    query::AggregateSpec by_stage = total;
    by_stage.group_by = query::GroupBy{"fld_stage", {}, {}, {}};
    query::BlockDisplay bar;
    bar.chart_kind = query::ChartKind::Bar;
    bar.series = {{"Total", {query::ValueFormat::Style::Number, 0, {}}, {}, {}}};
    blocks.push_back(block("block_" + std::string(32, 'b'), "By stage",
                           {InterfaceBlockContent::Chart{by_stage, bar}}, 1));
    query::TableBlockSource source;
    source.table_id = table;
    source.field_ids = {name_id, "fld_stage", "fld_amount"};
    blocks.push_back(block("block_" + std::string(32, 'c'), "Deals",
                           {InterfaceBlockContent::Table{source}}, 2));
    // Kept in a variable because the note below needs the same id to place itself in this section.
    const std::string section = "block_" + std::string(32, 'd');
    blocks.push_back(block(section, "Pipeline",
                           {InterfaceBlockContent::Section{"Won deals only", std::nullopt}}, 3));
    auto note = block("block_" + std::string(32, 'e'), "Notes",
                      {InterfaceBlockContent::Text{"Call Acme about the renewal."}}, 4);
    // This link puts the text block inside the section; both blocks still sit side by side in the
    // page's one list.
    note.section_id = section;
    blocks.push_back(std::move(note));
    auto saved = dr::save_dashboard_command(workspace, access, iface, stored.revision);
    EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().display());
    return *created;
}

// Presses the centre of the element `id` in the window's last frame; false when it is not drawn.
bool click_element(ui::Window& window, const std::string& id) {
    // Only what the last frame drew can be found, so a step that opens a menu needs time to be
    // painted before the next step clicks inside it.
    for (const auto& node : window.frame().nodes)
        if (node.element && node.element->element_id().text() == id) {
            // The point is copied before the events are sent and the function returns right after
            // them, so the loop never goes on over the nodes once the click has been handled.
            const ui::Point at = node.element->layout.bounds.center();
            window.mouse_down({at, ui::MouseButton::Left, {}, 1});
            window.mouse_up({at, ui::MouseButton::Left, {}, 1});
            return true;
        }
    return false;
}

// One timed step of a child run after the dashboard is open in edit mode.
struct ChildStep {
    // Milliseconds from the start of the run, not from the step before: all timers are started
    // together. Steps should come after 3000, when the edit mode keystroke is sent.
    int at_ms;
    std::function<void(ui::App&, ui::Window&)> run;
};

// The seeded dashboard opened and put in edit mode with the keyboard, then `steps`; the last
// step takes the picture and ends the child.
void run_dashboard_child(std::vector<ChildStep> steps) {
    zevadev::testing::TempDir dir;
    const fs::path folder = dir.path() / "app.zevadev.desktop";
    // Installed before seed() opens the workspace, so that the in-memory credential store is
    // already the default by then.
    storage::set_default_credential_store(std::make_shared<platform::MemoryCredentialStore>());
    // This and the two statics below are used by timer callbacks that capture nothing, which is
    // possible only because they are not ordinary locals.
    static std::string interface_id;
    interface_id = seed(folder);
    auto [app, startup] = testing::start_shot_app(folder);
    static ui::Entity<Shell> shell;
    static ui::Window* window = nullptr;
    app->run([&](ui::App& a) {
        auto w = a.open_window(main_window_options(std::nullopt), [&](ui::Window& win) {
            shell = build_shell(win, a, startup);
            window = &win;
            return ui::AnyView(shell);
        });
        // Exit code 2 means the window did not open; 3, at the end, means the event loop returned
        // before a step had ended the process.
        if (!w) std::_Exit(2);
        // The delays leave the shell 2 seconds to start and the opened dashboard 1 second to draw
        // before the keystroke arrives.
        QTimer::singleShot(2000, [] {
            shell.update([](Shell& s, ui::EntityContext& cx) {
                open_interface(s, interface_id);
                cx.notify();
            });
        });
        QTimer::singleShot(3000, [] {
            if (auto k = ui::Keystroke::parse("secondary-shift-e")) window->key_down(*k);
        });
        // The window pointer is read when the timer fires, and each step's function is moved into
        // its own timer, so `steps` is used up here.
        for (auto& step : steps)
            QTimer::singleShot(step.at_ms, [&a, run = std::move(step.run)] { run(a, *window); });
    });
    std::_Exit(3);
}

void run_child(const fs::path& png) {
    // The menu opens half a second after the keystroke and has 800 ms to be painted before the
    // picture is taken.
    run_dashboard_child(
        {{3500, [](ui::App&, ui::Window& w) { click_element(w, "block-menu-" + kKpi); }},
         {4300, [png](ui::App&, ui::Window&) { testing::save_screen_and_exit(png); }}});
}

// The KPI opened in the block editor with its colour menu open; each swatch of the Greens item
// must be painted in that style's series colour before the picture is kept.
void run_color_menu_child(const fs::path& png) {
    // Makes a step that also fails the test when its element is not drawn. The id is captured by
    // value because the step runs long after this call.
    const auto click = [](std::string id) {
        return [id](ui::App&, ui::Window& w) { EXPECT_TRUE(click_element(w, id)) << id; };
    };
    // Each click opens what the next one needs: the card's menu, its edit item, the editor's
    // colour menu, and only then the swatches.
    run_dashboard_child(
        {{3500, click("block-menu-" + kKpi)},
         {4000, click("block-edit-" + kKpi)},
         {4600, click("editor-color")},
         {5400, [png](ui::App& a, ui::Window& w) {
              const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
              // The expected palette depends on the appearance the app started in, so it is read
              // from the theme instead of being assumed.
              const bool dark = a.theme().mode == ui::Appearance::Dark;
              const std::string prefix = "editor-color-greens-swatch-";
              int seen = 0;
              for (const auto& node : w.frame().nodes) {
                  if (!node.element) continue;
                  const std::string id = node.element->element_id().text();
                  if (!id.starts_with(prefix)) continue;
                  // The number after the prefix is the palette index:
                  // "editor-color-greens-swatch-3" gives 3.
                  const int i = std::stoi(id.substr(prefix.size()));
                  const ui::Point at = node.element->layout.bounds.center();
                  // Element coordinates are used directly as pixels of the whole screen, so the
                  // check relies on the window sitting at the screen's origin at a scale of 1.
                  const QColor got =
                      shot.pixelColor(static_cast<int>(at.x), static_cast<int>(at.y));
                  const ui::Rgba want =
                      ui::to_rgba(chart_palette_color(i, query::ColorStyle::Greens, dark));
                  // The tolerance of 0.04 is about 10 of 255 levels per channel.
                  EXPECT_NEAR(got.redF(), want.r, 0.04) << id;
                  EXPECT_NEAR(got.greenF(), want.g, 0.04) << id;
                  EXPECT_NEAR(got.blueF(), want.b, 0.04) << id;
                  ++seen;
              }
              // Without this count the loop would pass even if no swatch had been drawn.
              EXPECT_EQ(seen, 5);
              testing::save_screen_and_exit(png);
          }}});
}

// The same test plays both parts. Without the variable it starts the child under xvfb; with it,
// the variable's value is the path of the picture and the process is the child.
TEST(DashboardScreenshot, BlockEditorColourMenuShowsEachStylesColours) {
    if (const char* out = std::getenv("ZEVADEV_DASHBOARD_COLOR_SHOT_CHILD")) {
        run_color_menu_child(out);
        return;
    }
    // Where CI is set a missing xvfb-run does not skip the test, so the picture cannot go untested
    // there unnoticed.
    if (!fs::exists(std::string(ZEVADEV_XVFB_RUN) + "") && !std::getenv("CI"))
        GTEST_SKIP() << "xvfb-run is not installed";
    auto img =
        testing::shoot_under_xvfb("ZEVADEV_DASHBOARD_COLOR_SHOT_CHILD",
                                  "DashboardScreenshot.BlockEditorColourMenuShowsEachStylesColours",
                                  "zevadev-dashboard-colour-menu.png");
    ASSERT_TRUE(img.has_value());
}

// This test has its own variable, so a child started for one picture never runs the steps of the
// other.
TEST(DashboardScreenshot, EditModeWithACardMenuOpen) {
    if (const char* out = std::getenv("ZEVADEV_DASHBOARD_GRID_SHOT_CHILD")) {
        run_child(out);
        return;
    }
    if (!fs::exists(std::string(ZEVADEV_XVFB_RUN) + "") && !std::getenv("CI"))
        GTEST_SKIP() << "xvfb-run is not installed";
    auto img = testing::shoot_under_xvfb("ZEVADEV_DASHBOARD_GRID_SHOT_CHILD",
                                         "DashboardScreenshot.EditModeWithACardMenuOpen",
                                         "zevadev-dashboard-grid.png");
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width(), 1280);
}

}  // namespace
}  // namespace zevadev::app
