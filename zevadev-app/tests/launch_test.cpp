// Window options, menus, key bindings, theme and the help actions.
#include "zevadev/app/launch.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QtGlobal>
#include <fstream>
#include <iterator>
#include <set>

#include "help_actions.hpp"
#include "zevadev/app/actions.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

// With a display, the 1280x820 window is centred by halving the space left over: on 1920x1080 that
// gives (1920-1280)/2 = 320 and (1080-820)/2 = 130. A display smaller than the window cuts it to
// the display's own size at its origin. The second display adds its x origin, 1920+320 = 2240, and
// without a display the window keeps full size at 0,0.
TEST(MainWindow, OptionsCentreOnThePrimaryDisplay) {
    struct Case {
        const char* name;
        std::optional<ui::Bounds> display;
        ui::Bounds expected;
    };
    const Case cases[] = {
        {"1920x1080", ui::Bounds{{0, 0}, {1920, 1080}}, {{320, 130}, {1280, 820}}},
        {"1024x768", ui::Bounds{{0, 0}, {1024, 768}}, {{0, 0}, {1024, 768}}},
        {"second display", ui::Bounds{{1920, 0}, {1920, 1080}}, {{2240, 130}, {1280, 820}}},
        {"no display", std::nullopt, {{0, 0}, {1280, 820}}},
    };
    for (const auto& c : cases) {
        const auto o = main_window_options(c.display);
        EXPECT_EQ(o.bounds, c.expected) << c.name;
        // The minimum does not depend on the display, even when the opening size is cut down to
        // fit it.
        EXPECT_EQ(o.min_size, (ui::Size{1024, 720})) << c.name;
        EXPECT_EQ(o.app_id, "app.zevadev.desktop");
    }
}

// The asked 800x600 is below the minimum on both axes, so each axis must be raised to its own
// limit, 1024 and 720.
TEST(MainWindow, CannotBeMadeSmallerThanTheMinimum) {
    ui::TestHarness h;
    auto opened = h.app().open_window(main_window_options(std::nullopt), {});
    // An assert rather than an expect, because the lines after it dereference the window.
    ASSERT_TRUE(opened.has_value());
    (*opened)->resize({800, 600});
    EXPECT_EQ((*opened)->size(), (ui::Size{1024, 720}));
}

TEST(Menus, FourMenusNamingKnownActions) {
    // The registry is shared by the whole process and has to be filled before the menu actions are
    // looked up in it.
    register_program_actions();
    const auto menus = application_menus();
    // The count is asserted first because the checks below index up to menu 3.
    ASSERT_EQ(menus.size(), 4u);
    EXPECT_EQ(menus[0].name, "Zevadev");
    EXPECT_EQ(menus[3].items[4].caption, "Check for Updates\u2026");
    EXPECT_EQ(menus[3].items.back().caption, "Create Diagnostic Bundle\u2026");
    for (const auto& m : menus) {
        for (const auto& item : m.items) {
            // A separator has no action to look up, so only real items are checked against the
            // registry.
            if (!item.separator) {
                EXPECT_TRUE(ui::ActionRegistry::global().contains(item.action)) << item.action;
            }
        }
    }
}

TEST(Actions, SeventyNamedActionsAreRegistered) {
    const auto& names = program_action_names();
    EXPECT_EQ(names.size(), 70u);
    // The set drops duplicates, so a size of 70 here shows that no name is listed twice.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 70u);
    for (auto name : names) {
        EXPECT_TRUE(name.starts_with("zevadev::")) << name;
        // A JSON argument is ignored: building never fails.
        auto built = ui::ActionRegistry::global().build(name, *platform::json::parse(R"({"x":1})"));
        ASSERT_TRUE(built.has_value()) << name;
        // The built action reports the name it was asked for, so a name registered for another
        // action's type would show up here.
        EXPECT_EQ((*built)->name(), name);
    }
}

TEST(KeyBindings, EightySixBindingsThatAllParse) {
    EXPECT_EQ(default_key_bindings().size(), 86u);
    ui::TestHarness h;
    // The harness may start with bindings of its own, so the test measures growth. A default
    // binding that was dropped would leave the sum short of 86.
    const auto before = h.app().keymap().size();
    bind_keys(h.app());
    EXPECT_EQ(h.app().keymap().size(), before + 86);
}

TEST(Theme, PaletteFollowsTheMode) {
    struct Case {
        ui::Appearance mode;
        ui::Rgba first_tone;
        float overlay_alpha;
    };
    const Case cases[] = {{ui::Appearance::Light, ui::rgb(241, 242, 239), 0.5f},
                          {ui::Appearance::Dark, ui::rgb(19, 20, 18), 0.65f}};
    for (const auto& c : cases) {
        ui::TestHarness h;
        h.app().theme().mode = c.mode;
        // The mode has to be set before this call, since the palette applied depends on it.
        apply_theme(h.app());
        const auto tone = h.app().theme().color("background");
        // Channels are floating-point values, so they are compared within a tolerance instead of
        // exactly.
        EXPECT_NEAR(tone.r, c.first_tone.r, 0.01);
        EXPECT_NEAR(tone.g, c.first_tone.g, 0.01);
        EXPECT_NEAR(tone.b, c.first_tone.b, 0.01);
        EXPECT_NEAR(h.app().theme().color("overlay").a, c.overlay_alpha, 0.01);
        // This alpha is the same in both modes, unlike the overlay's, so it has no column in the
        // table.
        EXPECT_NEAR(h.app().theme().color("danger.active").a, 0.16, 0.01);
    }
}

TEST(HelpActions, AddressesAndAboutText) {
    // A space has to become %20 and not a plus sign, because mail links do not read a plus as a
    // space.
    EXPECT_EQ(percent_encode("Security report"), "Security%20report");
    const std::string security = security_mail_url();
    EXPECT_TRUE(security.ends_with("?subject=Security%20report")) << security;
    // Without an ampersand the subject is the only field of the link; the support link below also
    // carries a body.
    EXPECT_EQ(security.find('&'), std::string::npos);
    const std::string support = support_mail_url();
    EXPECT_TRUE(support.ends_with("%0A")) << support;
    EXPECT_NE(support.find("subject=Zevadev%20support&body="), std::string::npos);
    EXPECT_TRUE(release_notes_url().ends_with("#v0.1.70"));

    // The About text names what this build runs on, with the versions in use, and nothing the
    // build does not have.
    const std::string about = about_detail();
    // Both version functions report the library loaded at run time, so the text must follow that
    // and not the headers compiled against.
    EXPECT_TRUE(about.starts_with("Version 0.1.70\n\nRuns on:\nQt " + std::string(qVersion()) +
                                  "\nSQLite " + sqlite3_libversion() + "\n"))
        << about;
    // The leading line break makes each name start a line of its own, and a mention inside another
    // line does not count.
    for (const char* name : {"\nOpenSSL 3.", "\nlibcurl ", "\nICU "})
        EXPECT_NE(about.find(name), std::string::npos) << name << " in " << about;
    for (const char* absent : {"Agent runtimes", "Cursor", "Node.js", "pnpm"})
        EXPECT_EQ(about.find(absent), std::string::npos) << absent << " in " << about;
}

TEST(HelpActions, TheNoticesFileIsInstalledBesideTheProgramAndNamesWhatItUses) {
    // The path is worked out from the program's: bin/zevadev is dropped, leaving /opt/zevadev, and
    // share/zevadev is added.
    EXPECT_EQ(third_party_notices_path("/opt/zevadev/bin/zevadev"),
              "/opt/zevadev/share/zevadev/THIRD-PARTY-NOTICES.txt");
    // The build tree holds it the same way, so the program under test finds it too.
    const auto path = third_party_notices_path();
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* part : {"Third-party notices for Zevadev 0.1.70", "Qt 6 Core", "SQLite",
                             "OpenSSL", "libcurl", "ICU", "libsecret", "GLib", "Inter (font)",
                             "Lucide icons", "/usr/share/common-licenses/LGPL-3"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
}

TEST(HelpActions, ThirdPartyNoticesOpensTheFile) {
    ui::TestHarness h;
    bind_keys(h.app());
    // The window's view is empty and handles no action, so the dispatch has to be answered at
    // application level.
    h.open_window(ui::AnyView{});
    EXPECT_TRUE(h.app().dispatch_global(ThirdPartyNotices{}));
    ASSERT_EQ(h.platform().opened_urls.size(), 1u);
    // Three slashes mean an empty host followed by an absolute path.
    EXPECT_TRUE(h.platform().opened_urls[0].starts_with("file:///")) << h.platform().opened_urls[0];
    EXPECT_TRUE(h.platform().opened_urls[0].ends_with("/share/zevadev/THIRD-PARTY-NOTICES.txt"));
    EXPECT_TRUE(h.platform().prompts.empty());
}

TEST(HelpActions, AppLevelHandlersReachThePlatform) {
    ui::TestHarness h;
    bind_keys(h.app());
    h.open_window(ui::AnyView{});
    EXPECT_TRUE(h.app().dispatch_global(WhatsNew{}));
    EXPECT_TRUE(h.app().dispatch_global(ReportSecurityIssue{}));
    EXPECT_TRUE(h.app().dispatch_global(About{}));
    // Three actions give two opened addresses and one prompt: the first two open links in the
    // order dispatched, and About shows a message.
    ASSERT_EQ(h.platform().opened_urls.size(), 2u);
    EXPECT_TRUE(h.platform().opened_urls[0].ends_with("/docs/release-notes#v0.1.70"));
    ASSERT_EQ(h.platform().prompts.size(), 1u);
    EXPECT_EQ(h.platform().prompts[0].message, "Zevadev");
}

}  // namespace
}  // namespace zevadev::app
