// The enrichment catalog and the sidebar on a real display: the test re-runs itself under
// xvfb-run, opens the main window over a workspace with a table, opens the catalog, waits until
// its picks are drawn and the screen shows a provider monogram's tint, keeps the picture
// ("zevadev-enrichment-catalog.png"), then opens the sidebar for a pick and keeps that picture
// too ("zevadev-enrichment-catalog-sidebar.png") once its key entry is drawn, and then the
// e-mail finder waterfall's form ("zevadev-enrichment-catalog-waterfall.png").
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "../../shot_app.hpp"
#include "../../xvfb_shot.hpp"
#include "shell/shell.hpp"
#include "shell/table/enrichment/catalog_modal.hpp"
#include "shell/table/enrichment/provider_logo_data.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/app/deep_links.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/app/launch.hpp"
#include "zevadev/connectors/provider_pack.hpp"
#include "zevadev/desktop_runtime/table/table_commands.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/testing/temp_dir.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

namespace fs = std::filesystem;

// Takes three pictures of the real window by running the test binary a second time under xvfb-run.
// The parent run starts that child and checks that the files exist; the child, recognised by an
// environment variable, builds a workspace, opens the shell and steps through its phases from a
// polling timer. Each phase waits until the wanted element is in the window's frame, takes its
// picture if it has one to take, and opens the next view. The child reports its outcome through
// its exit code.
bool drawn(const ui::Window& window, std::string_view id) {
    for (const auto& n : window.frame().nodes)
        if (!n.element->element_id().empty() && n.element->element_id().text() == id) return true;
    return false;
}

// Gives the first matching id, or an empty string when none is drawn yet, which the caller takes
// as a reason to wait. Waterfall picks are skipped because the sidebar picture is meant to show a
// single provider's key entry.
std::string first_drawn_with(const ui::Window& window, std::string_view prefix) {
    for (const auto& n : window.frame().nodes) {
        if (n.element->element_id().empty()) continue;
        const std::string id = n.element->element_id().text();
        if (id.rfind(prefix, 0) == 0 && id.find("waterfall") == std::string::npos &&
            id.find('/') == std::string::npos)
            return id;
    }
    return {};
}

// Some monogram's tint reached the screen.
bool shows_a_monogram(const QImage& img) {
    for (const auto& a : monogram_assets()) {
        // Splits a packed colour into its parts: 0x3366cc gives red 0x33, green 0x66 and blue
        // 0xcc. qRgb adds full opacity, so the value can be compared directly with a pixel of the
        // grabbed image.
        const QRgb tint = qRgb(a.tint >> 16 & 0xff, a.tint >> 8 & 0xff, a.tint & 0xff);
        if (a.key.rfind("app_", 0) == 0) continue;
        // Looks at every second pixel in both directions, a quarter of the picture, which is
        // enough for a filled patch of colour and keeps each poll short.
        for (int y = 0; y < img.height(); y += 2)
            for (int x = 0; x < img.width(); x += 2)
                if (img.pixel(x, y) == tint) return true;
    }
    return false;
}

void run_child(const fs::path& png) {
    zevadev::testing::TempDir dir;
    const fs::path folder = dir.path() / "app.zevadev.desktop";
    // Keeps the database key in memory, so the child needs no system keyring. It has to be in
    // place before the workspace is opened.
    storage::set_default_credential_store(std::make_shared<platform::MemoryCredentialStore>());
    {
        // The inner scope closes this first workspace before the application opens the same
        // folder.
        desktop_runtime::AccessState access;
        auto opened = open_local_workspace(folder, access);
        ASSERT_TRUE(opened.has_value());
        ASSERT_TRUE(desktop_runtime::create_table_command(opened->workspace, access, "Leads"));
    }
    ASSERT_TRUE(connectors::start_provider_pack().has_value());
    auto [app, startup] = testing::start_shot_app(folder);
    app->run([&, startup = startup](ui::App& a) {
        // Filled in while the window is being built and shared with the timer callback, which
        // needs the shell later to open the catalog and the sidebar.
        auto shell = std::make_shared<ui::Entity<Shell>>();
        auto w = a.open_window(main_window_options(std::nullopt), [&](ui::Window& window) {
            *shell = build_shell(window, a, startup);
            return ui::AnyView(*shell);
        });
        // The exit codes tell failures apart: 2 means no window, 3 that the application loop ended
        // early, 4 a timeout, 5 a picture that could not be written, and 1 a failed last picture
        // or test expectation.
        if (!w) std::_Exit(2);
        ui::Window* window = *w;
        auto* poll = new QTimer();
        // Held through a shared pointer because the callback captures by value and still has to
        // change the phase from one tick to the next.
        auto phase = std::make_shared<int>(0);
        auto since = std::make_shared<QElapsedTimer>();
        since->start();
        QObject::connect(poll, &QTimer::timeout, [window, png, shell, phase, since, &a] {
            // The 60 seconds cover all phases together, as the clock is started once and not reset
            // between them.
            if (since->elapsed() > 60'000) std::_Exit(4);
            if (*phase == 0) {
                // Returning without changing the phase simply tries again on the next tick.
                if (!drawn(*window, "grid-body")) return;
                shell->update([&](Shell& s, ui::EntityContext& cx) {
                    open_enrichment_catalog(s, std::nullopt, *window);
                    cx.notify();
                });
                *phase = 1;
                return;
            }
            if (*phase == 1) {
                const std::string pick = first_drawn_with(*window, "enrichment-pick-");
                if (pick.empty()) return;
                // Window id 0 grabs the whole screen, so the picture shows what was really
                // painted.
                QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
                // An element can be in the frame before its pixels reach the display, so the tint
                // is looked for in the grabbed picture too.
                if (shot.isNull() || !shows_a_monogram(shot)) return;
                if (!shot.save(QString::fromStdString(png.string()), "PNG")) std::_Exit(5);
                // The catalog is closed first, so that it does not cover the sidebar in the next
                // picture.
                window->cancel_modal();
                EnrichmentPick chosen;
                // The key is cut at its colon, so "findymail:email_finder" becomes provider
                // "findymail" and method "email_finder".
                chosen.key = pick.substr(std::string("enrichment-pick-").size());
                chosen.provider_id = chosen.key.substr(0, chosen.key.find(':'));
                chosen.method_id = chosen.key.substr(chosen.key.find(':') + 1);
                chosen.title = "Find email";
                shell->update([&](Shell& s, ui::EntityContext& cx) {
                    SidebarTarget target;
                    target.pick = chosen;
                    open_enrichment_sidebar(s, std::move(target), a);
                    cx.notify();
                });
                *phase = 2;
                return;
            }
            if (*phase == 2) {
                if (!drawn(*window, "enrichment-key-entry")) return;
                QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
                if (shot.isNull()) return;
                fs::path second = png;
                // Built from the first picture's name, so it lands beside it; the name must agree
                // with the one the parent run looks for.
                second.replace_filename(png.stem().string() + "-sidebar.png");
                if (!shot.save(QString::fromStdString(second.string()), "PNG")) std::_Exit(5);
                shell->update([&](Shell& s, ui::EntityContext& cx) {
                    SidebarTarget target;
                    target.pick = email_finder_pack_pick();
                    open_enrichment_sidebar(s, std::move(target), a);
                    cx.notify();
                });
                *phase = 3;
                return;
            }
            // The waterfall form of a workspace without keys: every provider offered.
            if (!drawn(*window, "waterfall-add-step")) return;
            QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            if (shot.isNull()) return;
            fs::path third = png;
            third.replace_filename(png.stem().string() + "-waterfall.png");
            const bool saved = shot.save(QString::fromStdString(third.string()), "PNG");
            // Success needs both a written last picture and no failed expectation earlier in the
            // child. _Exit ends the process at once, without leaving the event loop first.
            std::_Exit(saved && !::testing::Test::HasFailure() ? 0 : 1);
        });
        poll->start(20);
    });
    // Reached only if the event loop returns, since a finished run exits from the timer callback.
    std::_Exit(3);
}

TEST(EnrichmentScreenshot, CatalogWithLogosThenTheSidebarsKeyEntry) {
    // The variable's value is the path the first picture is written to.
    if (const char* out = std::getenv("ZEVADEV_ENRICHMENT_SHOT_CHILD")) {
        run_child(out);
        return;
    }
    if (std::string(ZEVADEV_XVFB_RUN).empty() || !fs::exists(ZEVADEV_XVFB_RUN)) {
        // A missing xvfb-run is a failure in CI, where a skipped test could go unnoticed, and only
        // a skip elsewhere.
        if (std::getenv("CI")) FAIL() << "xvfb-run is required in CI";
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    // The pictures are expected beside the test binary, which Linux names through this link
    // whatever the working directory is.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path sidebar = fs::path(self).parent_path() / "zevadev-enrichment-catalog-sidebar.png";
    const fs::path waterfall =
        fs::path(self).parent_path() / "zevadev-enrichment-catalog-waterfall.png";
    // Pictures from an earlier run are deleted, so finding the files afterwards proves that this
    // run wrote them.
    fs::remove(sidebar);
    fs::remove(waterfall);
    // The test name passed here must match this test's own suite and name, so that the child runs
    // this same body again.
    auto shot = testing::shoot_under_xvfb("ZEVADEV_ENRICHMENT_SHOT_CHILD",
                                          "EnrichmentScreenshot.CatalogWithLogosThenTheSidebarsKeyEntry",
                                          "zevadev-enrichment-catalog.png");
    ASSERT_TRUE(shot.has_value());
    EXPECT_TRUE(fs::exists(sidebar));
    EXPECT_TRUE(fs::exists(waterfall));
}

}  // namespace
}  // namespace zevadev::app
