// The full frame on a real display: the test re-runs itself under xvfb-run, opens the main
// window over a workspace with a few tables, one of them open with records, waits until the
// drawn frame holds the table's header and rows and the screen shows them, grabs the screen and
// keeps the picture beside the test binary ("zevadev-shell-frame.png").
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/shell.hpp"
#include "xvfb_shot.hpp"
#include "shot_app.hpp"
#include "zevadev/app/deep_links.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/app/launch.hpp"
#include "zevadev/desktop_runtime/table/table_commands.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/testing/temp_dir.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/platform.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

namespace fs = std::filesystem;

// More than three colours among the pixels of `area` (sampled every 4 px).
bool not_blank(const QImage& img, const QRect& area) {
    QSet<QRgb> colours;
    const QRect inside = area.intersected(img.rect());
    for (int y = inside.top(); y <= inside.bottom(); y += 4)
        for (int x = inside.left(); x <= inside.right(); x += 4) {
            colours.insert(img.pixel(x, y));
            if (colours.size() > 3) return true;
        }
    return false;
}

std::string text_of(const ui::Element& e) {
    std::string out = e.kind() == ui::Element::Kind::Text ? e.layout.display_text : std::string();
    for (const auto& c : e.children_ref()) out += text_of(c);
    return out;
}

// The drawn element with id `id`, or none.
const ui::Element* drawn(const ui::Window& window, std::string_view id) {
    for (const auto& n : window.frame().nodes)
        if (!n.element->element_id().empty() && n.element->element_id().text() == id)
            return n.element;
    return nullptr;
}

// What the child saw: the first column's header, the first row and where the grid's body is.
struct Seen {
    std::string header;
    std::string first_row;
    QRect body;
};

std::optional<Seen> table_on_screen(const ui::Window& window) {
    const auto* header = drawn(window, "th:0");
    const auto* row = drawn(window, "row:0");
    const auto* body = drawn(window, "grid-body");
    if (!header || !row || !body) return std::nullopt;
    const auto& b = body->layout.bounds;
    return Seen{text_of(*header), text_of(*row),
                QRect(static_cast<int>(b.origin.x), static_cast<int>(b.origin.y),
                      static_cast<int>(b.size.width), static_cast<int>(b.size.height))};
}

void seed(const fs::path& folder) {
    desktop_runtime::AccessState access;
    auto opened = open_local_workspace(folder, access);
    ASSERT_TRUE(opened.has_value()) << opened.error().detail;
    std::string leads;
    for (const char* name : {"Leads", "Accounts", "Campaigns"}) {
        auto made = desktop_runtime::create_table_command(opened->workspace, access, name);
        ASSERT_TRUE(made.has_value());
        if (leads.empty()) leads = made->table_id;
    }
    const auto& store = opened->workspace.writer->writer;
    auto table = storage::load_table(store, leads);
    ASSERT_TRUE(table.has_value() && table->has_value());
    const std::string name_field = (*table)->fields.front().id;
    for (const char* n : {"Ada Lovelace", "Grace Hopper", "Edsger Dijkstra", "Barbara Liskov"})
        ASSERT_TRUE(storage::add_row(store, leads, {{name_field, model::CellValue::text(n)}}));
}

void run_child(const fs::path& png) {
    zevadev::testing::TempDir dir;
    const fs::path folder = dir.path() / "app.zevadev.desktop";
    storage::set_default_credential_store(std::make_shared<platform::MemoryCredentialStore>());
    seed(folder);
    auto [app, startup] = testing::start_shot_app(folder);
    // The toolkit's own loop runs the background results. Each turn of the loop looks at the
    // last drawn frame; once it holds the open table's header and a first row with its values
    // (the row is drawn empty while its page is still being read) and the screen shows
    // something in the grid's body, the picture is taken and checked. A row that never fills
    // is checked as it stands after a minute, so the failure names what was drawn.
    app->run([&](ui::App& a) {
        auto w = a.open_window(main_window_options(std::nullopt), [&](ui::Window& window) {
            return build_shell_window(window, a, startup);
        });
        if (!w) std::_Exit(2);
        ui::Window* window = *w;
        auto* poll = new QTimer();
        auto since = std::make_shared<QElapsedTimer>();
        since->start();
        QObject::connect(poll, &QTimer::timeout, [window, png, since] {
            const auto seen = table_on_screen(*window);
            if (!seen) return;
            if (seen->first_row.empty() && since->elapsed() < 60'000) return;
            QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            if (shot.isNull() || !not_blank(shot, seen->body)) return;
            EXPECT_EQ(seen->header, "Name");
            EXPECT_NE(seen->first_row.find("Ada Lovelace"), std::string::npos) << seen->first_row;
            const bool saved = shot.save(QString::fromStdString(png.string()), "PNG");
            std::_Exit(saved && !::testing::Test::HasFailure() ? 0 : 1);
        });
        poll->start(20);
    });
    std::_Exit(3);
}

TEST(ShellScreenshot, FullFrameWithATableOpen) {
    if (const char* out = std::getenv("ZEVADEV_SHELL_SHOT_CHILD")) {
        run_child(out);
        return;
    }
    if (std::string(ZEVADEV_XVFB_RUN).empty() || !fs::exists(ZEVADEV_XVFB_RUN)) {
        if (std::getenv("CI")) FAIL() << "xvfb-run is required in CI";
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    auto shot = testing::shoot_under_xvfb("ZEVADEV_SHELL_SHOT_CHILD",
                                          "ShellScreenshot.FullFrameWithATableOpen",
                                          "zevadev-shell-frame.png");
    ASSERT_TRUE(shot.has_value());
    const QImage& img = *shot;
    EXPECT_EQ(img.width(), 1280);
    EXPECT_EQ(img.height(), 820);
}

}  // namespace
}  // namespace zevadev::app
