/*
 * Checks how interface preferences pass from JSON text to a UiPrefs and back. The reading tests
 * give literal JSON to parse_ui_prefs and show that a bad value costs only itself, while text that
 * holds no object gives the defaults. The writing tests send a UiPrefs through write_ui_prefs_text
 * and parse the result, so both directions must agree on keys and on how a missing value is
 * spelled. The last test works on a real file in a temporary directory, where one pending save may
 * be written only once.
 */
#include "state/prefs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::app {
namespace {

TEST(UiPrefs, UnreadableTextGivesTheDefaults) {
    // Valid JSON is not enough: an array or a string at the root counts as unreadable, just like
    // broken text.
    for (std::string_view text : {"", "not json", "[1,2]", "\"x\"", "{\"uiZoom\": }"}) {
        const UiPrefs p = parse_ui_prefs(text);
        EXPECT_EQ(p, UiPrefs{}) << text;
        EXPECT_EQ(p.ui_zoom, 10);
        EXPECT_EQ(agent_panel_width_from(p), 480.0f);
    }
}

TEST(UiPrefs, ValuesAreReadOneByOne) {
    struct Case {
        const char* name;
        const char* json;
        std::function<bool(const UiPrefs&)> check;
    };
    // Zoom is held in tenths, rounded and then kept within 7 to 20: 1.25 gives 12.5 and so 13, 0.5
    // gives 5 and so 7, 3 gives 30 and so 20. The panel width is kept within 360 to 640. A value
    // of the wrong type or spelling, such as "1.2" in quotes or "Dark", leaves the default.
    const Case cases[] = {
        {"zoom 1.25", R"({"uiZoom":1.25})", [](auto& p) { return p.ui_zoom == 13; }},
        {"zoom 0.5", R"({"uiZoom":0.5})", [](auto& p) { return p.ui_zoom == 7; }},
        {"zoom 3", R"({"uiZoom":3})", [](auto& p) { return p.ui_zoom == 20; }},
        {"zoom string", R"({"uiZoom":"1.2"})", [](auto& p) { return p.ui_zoom == 10; }},
        {"panel 300", R"({"agentPanelWidth":300})",
         [](auto& p) { return agent_panel_width_from(p) == 360.0f; }},
        {"panel 1000", R"({"agentPanelWidth":1000})",
         [](auto& p) { return agent_panel_width_from(p) == 640.0f; }},
        {"panel 500.6", R"({"agentPanelWidth":500.6})",
         [](auto& p) {
             // The second half shows that the stored width is already rounded, not just the one
             // handed out. The first half guards the dereference, since a missing width gives 480
             // and stops the check there.
             return agent_panel_width_from(p) == 501.0f && *p.agent_panel_width == 501.0f;
         }},
        {"Dark", R"({"appearance":"Dark"})", [](auto& p) { return p.appearance == 0; }},
        {"dark", R"({"appearance":"dark"})", [](auto& p) { return p.appearance == 2; }},
        {"light", R"({"appearance":"light"})", [](auto& p) { return p.appearance == 1; }},
        {"link colour", R"({"linkColor":"ocean"})", [](auto& p) { return p.link_color == 2; }},
        {"time zone", R"({"timezone":"Europe/Paris"})",
         [](auto& p) { return p.time_zone == "Europe/Paris"; }},
        {"time zone lower", R"({"timezone":"europe/paris"})", [](auto& p) { return !p.time_zone; }},
        {"time zone outside list", R"({"timezone":"Europe/Vienna"})",
         [](auto& p) { return !p.time_zone; }},
        {"freeze", R"({"tableFreeze":{"t1":2,"t2":0,"t3":"2","t4":-1,"t5":1.5}})",
         [](auto& p) {
             // Entries are judged singly: zero, a string, a negative number and a fraction are
             // dropped, and the valid neighbour stays.
             return p.table_freeze == std::map<std::string, std::uint64_t>{{"t1", 2}};
         }},
        {"skip confirm", R"({"agentSkipEscalationConfirm":true})",
         [](auto& p) { return p.skip_escalation_confirm; }},
        {"tab state",
         R"({"workspaces":{"w":{"tabOrder":["table:t1","superior:dashboards"],"activeTableId":"t1"}}})",
         [](auto& p) {
             return p.workspace_tabs.at("w") ==
                    TabState{{TabKey::table("t1"), TabKey::of_surface(3)}, "t1", {}};
         }},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.check(parse_ui_prefs(c.json))) << c.name;
}

TEST(UiPrefs, WorkspaceTabStateDropsWhatItCannotRead) {
    // In "w1" the unreadable tabs go and the two good ones keep their order. An empty
    // "activeTableId" is kept as an empty string, while an empty or null entry of "agentTabOrder"
    // is dropped.
    const UiPrefs p = parse_ui_prefs(R"({"workspaces":{
        "w1":{"tabOrder":["table:","superior:table","superior:Settings",7,"table:t1",
                          "superior:dashboards"],
              "activeTableId":"","agentTabOrder":["",null,"c1"]},
        "w2":[1],"w3":"x","w4":null,
        "ab":{"activeTableId":"first"},"a":{},"ab":{"activeTableId":"second"}}})");
    // The three are "w1", "a" and "ab": an empty object still counts as a workspace, a value that
    // is not an object does not, and the repeated "ab" gives one entry.
    ASSERT_EQ(p.workspace_tabs.size(), 3u);
    EXPECT_EQ(p.workspace_tabs.at("w1"),
              (TabState{{TabKey::table("t1"), TabKey::of_surface(3)}, "", {"c1"}}));
    EXPECT_EQ(p.workspace_tabs.at("ab").active_table_id, "second") << "the later member holds";
    EXPECT_EQ(p.workspace_tabs.begin()->first, "a") << "a prefix sorts first";
}

TEST(UiPrefs, WrittenFileReadsBackTheSame) {
    // The numbers lie inside the limits the parser applies (512 within 360 to 640, 13 within 7 to
    // 20). A value outside them would come back changed and the comparison would fail.
    UiPrefs p;
    p.full_name = "Ada";
    p.agent_panel_width = 512;
    p.time_zone = "Europe/Paris";
    p.table_freeze = {{"t1", 2}};
    p.appearance = 2;
    p.link_color = 3;
    p.ui_zoom = 13;
    p.skip_escalation_confirm = true;
    // The table id holds a colon itself, so reading "table:t:1" back must split at the first colon
    // only.
    p.workspace_tabs["w"] =
        TabState{{TabKey::of_surface(4), TabKey::table("t:1")}, std::nullopt, {"c1", "c2"}};
    p.workspace_tabs["v"] = TabState{{}, "t9", {}};
    EXPECT_EQ(parse_ui_prefs(write_ui_prefs_text(p)), p);
    EXPECT_EQ(parse_ui_prefs(write_ui_prefs_text(UiPrefs{})), UiPrefs{});
}

TEST(UiPrefs, FullNameKeepsOneHundredTwentyCharactersWithoutOuterSpace) {
    const std::string name(200, 'x');
    // Outer space goes before the cut: were the three leading blanks counted, only 117 letters
    // would remain.
    const UiPrefs p = parse_ui_prefs("{\"fullName\":\"   " + name + "   \"}");
    EXPECT_EQ(p.full_name, std::string(120, 'x'));
    EXPECT_EQ(normalize_full_name("  Ada Lovelace \t"), "Ada Lovelace");
    // The text has 121 characters, so the cut at 120 leaves a blank at the end, which must be
    // trimmed as well; 119 letters remain.
    EXPECT_EQ(normalize_full_name(std::string(119, 'a') + " b"), std::string(119, 'a'));
    // Characters, not bytes: 120 two-byte letters stay whole.
    std::string wide;
    for (int i = 0; i < 130; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(normalize_full_name(wide).size(), 240u);
}

TEST(UiPrefs, EveryKeyIsWrittenInItsOrderEvenWithoutAValue) {
    UiPrefs p;
    // JSON has no spelling for infinity, so the width has to be written as null.
    p.agent_panel_width = std::numeric_limits<float>::infinity();
    const std::string text = write_ui_prefs_text(p);
    std::vector<std::string_view> keys = {
        "\"appearance\"", "\"uiZoom\"",   "\"agentPanelWidth\": null", "\"linkColor\"",
        "\"agentSkipEscalationConfirm\"", "\"fullName\"", "\"timezone\": \"system\"",
        "\"tableFreeze\"", "\"workspaces\""};
    std::size_t at = 0;
    for (auto key : keys) {
        // Each search starts where the previous key was found, so a key written too early is not
        // found and the test stops.
        const auto found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " in\n" << text;
        at = found;
    }
    EXPECT_EQ(text.back(), '\n');
    // What was written as "system" and null reads back as no zone and no width.
    const UiPrefs back = parse_ui_prefs(text);
    EXPECT_EQ(back.time_zone, std::nullopt);
    EXPECT_EQ(back.agent_panel_width, std::nullopt);
    // The parser has already dropped the zone outside the list, so the writer sees no zone at all.
    UiPrefs vienna = parse_ui_prefs(R"({"timezone":"Europe/Vienna"})");
    EXPECT_NE(write_ui_prefs_text(vienna).find("\"timezone\": \"system\""), std::string::npos);
}

TEST(UiPrefs, AWaitingSaveIsWrittenOnceByWhicheverComesFirst) {
    zevadev::testing::TempDir dir;
    const auto path = dir.path() / "ui-prefs.json";
    UiPrefs p;
    p.full_name = "Ada";
    PendingPrefsWrite pending(p, path);
    EXPECT_TRUE(pending.write());
    EXPECT_EQ(read_ui_prefs(path).full_name, "Ada");
    // A second write would put back the same content and go unnoticed; with the file removed, it
    // would show as a new file.
    std::filesystem::remove(path);
    EXPECT_FALSE(pending.write()) << "the second writer (the quit after the timer) writes nothing";
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace zevadev::app
