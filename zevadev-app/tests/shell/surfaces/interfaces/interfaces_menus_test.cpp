// The dashboard's menus built from their small context records: the block menu's entries and
// their picks, the block's menu target from the definition, the interface actions menu and its
// link, the recent interfaces menu and the shell's switches; the card's problem lines and filter
// chips.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/background/link_tasks.hpp"
#include "shell/shell.hpp"
#include "shell/surfaces/interfaces/add_block_menu.hpp"
#include "shell/surfaces/interfaces/block_menu.hpp"
#include "shell/surfaces/interfaces/grid.hpp"
#include "shell/surfaces/interfaces/interface_menu.hpp"
#include "shell/surfaces/interfaces/recent.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

using query::InterfaceBlock;
using Content = query::InterfaceBlockContent;

// Lists one menu level in order, with a separator shown as "---", so a single vector comparison
// checks captions, order and separators together. Submenus are not entered; tests reach those
// through entry() or by passing the submenu itself.
std::vector<std::string> captions(const std::vector<ui::MenuEntry>& menu) {
    std::vector<std::string> out;
    for (const auto& e : menu) out.push_back(e.separator ? "---" : e.caption);
    return out;
}
// Searches depth first, testing an entry before its submenu, and gives nullptr when no id matches.
// The pointer refers into the menu passed in, so that menu must outlive it; on a temporary menu
// the result may only be used within the same full expression.
const ui::MenuEntry* entry(const std::vector<ui::MenuEntry>& menu, std::string_view id) {
    for (const auto& e : menu) {
        if (e.id == id) return &e;
        if (const auto* inner = entry(e.submenu, id)) return inner;
    }
    return nullptr;
}

// The id is copied rather than moved because the title is built from it on the next line. That
// title, such as "Title s2" for id s2, is what the section choices are later compared with.
InterfaceBlock block(std::string id, Content content, std::optional<std::string> section = {}) {
    InterfaceBlock b;
    b.id = id;
    b.title = "Title " + id;
    b.section_id = std::move(section);
    b.content = std::move(content);
    return b;
}
InterfaceBlock section(std::string id) { return block(std::move(id), {Content::Section{}}); }
InterfaceBlock chart(std::string id, std::optional<std::string> in = {}) {
    return block(std::move(id), {Content::Chart{}}, std::move(in));
}
InterfaceBlock text_block(std::string id) { return block(std::move(id), {Content::Text{"hi"}}); }
// Only the field id is filled in, because the chip tests count conditions and never evaluate them.
query::FilterCondition condition(std::string field) {
    query::FilterCondition c;
    c.field_id = std::move(field);
    return c;
}

// Each row gives a target and the exact top-level captions expected for it. Edit rights, the
// section flag, the records flag and the possible destinations each add or remove entries, so a
// change in order or a stray separator fails here too.
TEST(BlockMenu, EntriesFollowTheTarget) {
    struct Case {
        const char* name;
        BlockMenuTarget target;
        std::vector<std::string> want;
    };
    // Pages, sections and new_row keep their defaults, so a target from this helper gets neither
    // "Move to page" nor "Move to section", and its row toggle reads "Start new row".
    auto target = [](bool is_section, bool editable, bool has_records) {
        BlockMenuTarget t;
        t.id = "b1";
        t.is_section = is_section;
        t.editable = editable;
        t.has_records = has_records;
        return t;
    };
    // One other page and one section choice are enough to bring in both move submenus. With
    // new_row set, the toggle reads "Join row above" where the plain editable block has "Start new
    // row".
    BlockMenuTarget moves = target(false, true, false);
    moves.pages = {{"p2", "Leads"}};
    moves.sections = {{std::nullopt, "No section"}};
    moves.new_row = true;
    // A read-only section yields an empty menu, while a read-only block still offers "Refresh".
    // The records flag alone adds "View records" and "Export CSV", whatever the edit rights.
    const Case cases[] = {
        {"read-only section", target(true, false, false), {}},
        {"section", target(true, true, false), {"Rename", "---", "Delete section"}},
        {"read-only text", target(false, false, false), {"Refresh"}},
        {"read-only chart", target(false, false, true), {"Refresh", "View records", "Export CSV"}},
        {"editable text on one page",
         target(false, true, false),
         {"Refresh", "Edit", "Duplicate", "Move to row above", "Move to row below",
          "Start new row", "---", "Delete"}},
        {"editable with pages and sections",
         moves,
         {"Refresh", "Edit", "Duplicate", "Move to page", "Move to row above",
          "Move to row below", "Join row above", "Move to section", "---", "Delete"}},
    };
    for (const Case& c : cases) EXPECT_EQ(captions(render_block_menu(c.target)), c.want) << c.name;

    // Destination ids join the action, the block id and the destination, so page p2 for block b1
    // becomes "block-move-b1-p2". The choice without a section has no id to append and ends in
    // "none" instead.
    const auto menu = render_block_menu(moves);
    ASSERT_TRUE(entry(menu, "block-move-b1-p2"));
    EXPECT_EQ(entry(menu, "block-move-b1-p2")->caption, "Leads");
    ASSERT_TRUE(entry(menu, "block-section-b1-none"));
    EXPECT_EQ(entry(menu, "block-section-b1-none")->caption, "No section");
    EXPECT_EQ(entry(menu, "block-remove-b1")->icon, "trash");
    // A section's delete entry has its own id prefix, "section-delete-", where other blocks use
    // "block-remove-". The menu here is a temporary, which lives just long enough for the
    // comparison.
    EXPECT_EQ(entry(render_block_menu(target(true, true, false)), "section-delete-b1")->caption,
              "Delete section");
}

TEST(BlockMenu, APickHandsTheDashboardItsActionAndIds) {
    ui::TestHarness h;
    // The handlers take a window, so an empty one is opened just to have something to pass.
    ui::Window& w = h.open_window(ui::AnyView{});
    std::vector<BlockMenuPick> picks;
    BlockMenuTarget t;
    t.id = "b1";
    t.editable = true;
    t.has_records = true;
    t.pages = {{"p2", "Leads"}};
    t.sections = {{"s1", "Top"}, {std::nullopt, "No section"}};
    t.dashboard = [&](const BlockMenuPick& p, ui::Window&) { picks.push_back(p); };
    const auto menu = render_block_menu(t);
    // The ids cover top-level entries and both submenus, and the order of the loop is the order in
    // which the picks must arrive.
    for (const char* id : {"block-records-b1", "block-move-b1-p2", "block-section-b1-s1",
                           "block-section-b1-none", "block-new-row-b1"})
        entry(menu, id)->on_select(w);
    // The last field is the destination. It is empty both for actions that need none and for "No
    // section", so a receiver has to look at the action first: MoveToSection with an empty
    // destination means taking the block out of its section.
    const std::vector<BlockMenuPick> want = {
        {BlockMenuAction::ViewRecords, "b1", std::nullopt},
        {BlockMenuAction::MoveToPage, "b1", "p2"},
        {BlockMenuAction::MoveToSection, "b1", "s1"},
        {BlockMenuAction::MoveToSection, "b1", std::nullopt},
        {BlockMenuAction::ToggleNewRow, "b1", std::nullopt},
    };
    EXPECT_EQ(picks, want);

    t.dashboard = nullptr;  // the dashboard went: a pick does nothing
    // The menu still has its entries when there is no callback, so the emptiness check belongs in
    // the handler, at the time of the pick. The first entry of this menu is "Refresh".
    render_block_menu(t).front().on_select(w);
}

TEST(BlockMenu, TheTargetComesFromTheDefinitionOnScreen) {
    query::Interface iface;
    iface.pages.resize(3);
    iface.pages[0].id = "p1";
    iface.pages[0].name = "Overview";
    iface.pages[1].id = "p2";
    iface.pages[1].name = "Records";
    // The page type is what keeps p2 from being a destination. It is missing from the page lists
    // of both calls below, though it is never the page on screen.
    iface.pages[1].page_type = query::InterfacePageType::RecordExplorer;
    iface.pages[2].id = "p3";
    iface.pages[2].name = "Leads";
    const std::vector<InterfaceBlock> page = {section("s1"), section("s2"), chart("c1", "s1"),
                                              text_block("t1")};

    // Chart c1 sits in s1 on page p3. Of the three pages only p1 remains, and s1 is not offered
    // because the block is already there, which leaves s2 and the way out of any section.
    auto in_section = block_menu_target(page[2], &iface, std::string("p3"), page, true, false, {});
    EXPECT_EQ(in_section.pages, (std::vector<std::pair<std::string, std::string>>{
                                    {"p1", "Overview"}}))
        << "the page on screen and record pages are left out";
    EXPECT_EQ(in_section.sections,
              (std::vector<std::pair<std::optional<std::string>, std::string>>{
                  {"s2", "Title s2"}, {std::nullopt, "No section"}}));
    EXPECT_TRUE(in_section.has_records);
    EXPECT_FALSE(in_section.is_section);

    // No page has the id "gone", so p1 counts as the one on screen and drops out; p2 is a record
    // page, which leaves p3. Text t1 belongs to no section, so both s1 and s2 are offered.
    auto loose = block_menu_target(page[3], &iface, std::string("gone"), page, false, false, {});
    EXPECT_EQ(loose.pages.size(), 1u) << "an unknown page id means the first page";
    EXPECT_EQ(loose.pages[0].first, "p3");
    EXPECT_EQ(loose.sections.size(), 2u) << "no \"No section\" outside any section";
    EXPECT_FALSE(loose.has_records);
    EXPECT_FALSE(loose.editable);

    // This is the same chart as in the first call, with only the load problem flag turned on, so
    // the flag alone accounts for the lost records entries.
    auto problem = block_menu_target(page[2], &iface, std::nullopt, page, true, true, {});
    EXPECT_FALSE(problem.has_records) << "a block with a load problem has no records";
    // A null interface is accepted and yields no pages. The section list is empty although s2 is
    // on the page, because a section is not moved into another one.
    auto band = block_menu_target(page[0], nullptr, std::nullopt, page, true, false, {});
    EXPECT_TRUE(band.is_section);
    EXPECT_TRUE(band.sections.empty());
    EXPECT_TRUE(band.pages.empty());

    InterfaceBlock laid = page[3];
    // The layout is optional, and assigning a default one fills it. Writing new_row through an
    // empty optional on the next line would be undefined behavior.
    laid.layout = query::BlockLayout{};
    laid.layout->new_row = true;
    EXPECT_TRUE(block_menu_target(laid, &iface, std::nullopt, page, true, false, {}).new_row);
}

TEST(InterfaceMenu, EntriesFollowEditAndShareRights) {
    struct Case {
        bool editable, can_share;
        std::vector<std::string> want;
    };
    // The right to share adds its own group between "Copy link" and "Delete", so "Delete" stays
    // last and behind a separator in either editable menu.
    const Case cases[] = {
        {false, false, {"Copy link"}},
        {true, false, {"Rename", "Duplicate", "Copy link", "---", "Delete"}},
        {true, true, {"Rename", "Duplicate", "Copy link", "---", "Share\u2026", "---", "Delete"}},
    };
    for (const Case& c : cases) {
        InterfaceMenuContext context;
        context.editable = c.editable;
        context.can_share = c.can_share;
        const auto menu = render_interface_menu(context);
        EXPECT_EQ(captions(menu), c.want) << c.editable << c.can_share;
        // The delete entry exists only with edit rights; without them the lookup returns null, so
        // it must not be dereferenced.
        if (c.editable) {
            EXPECT_TRUE(entry(menu, "interface-delete")->danger);
        }
    }
}

TEST(InterfaceMenu, CopyLinkPutsTheWholeIdOnTheClipboard) {
    ui::TestHarness h;
    ui::Window& w = h.open_window(ui::AnyView{});
    // The id is long on purpose for the check below: a link built from a shortened id would not
    // match the clipboard.
    const std::string id = "iface_0123456789abcdef0123456789abcdef";
    std::vector<InterfaceMenuAction> ran;
    InterfaceMenuContext context;
    // The menu entry only reports the action. The copying happens in this callback, as it would in
    // a dashboard, so the test covers both the report and the text that copy_interface_link
    // writes.
    context.dashboard = [&](InterfaceMenuAction a, ui::Window& win) {
        ran.push_back(a);
        if (a == InterfaceMenuAction::CopyLink) copy_interface_link(win, id);
    };
    entry(render_interface_menu(context), "interface-copy-link")->on_select(w);
    EXPECT_EQ(ran, std::vector<InterfaceMenuAction>{InterfaceMenuAction::CopyLink});
    EXPECT_EQ(h.platform().clipboard, "zevadev://interface/" + id);
    context.dashboard = nullptr;
    entry(render_interface_menu(context), "interface-copy-link")->on_select(w);  // nothing
}

TEST(RecentInterfaces, TheListKeepsTheNewestFirstOnce) {
    std::vector<RecentInterface> recent;
    remember_recent_interface(recent, "a", "Alpha");
    remember_recent_interface(recent, "b", "Beta");
    // Remembering "a" again moves it to the front with its new name instead of adding a third
    // entry, so the id decides what counts as the same interface and the name is just refreshed.
    remember_recent_interface(recent, "a", "Alpha renamed");
    EXPECT_EQ(recent, (std::vector<RecentInterface>{{"a", "Alpha renamed"}, {"b", "Beta"}}));
    // With a and b, 22 distinct ids have now been remembered. The list ends at
    // kRecentInterfacesKept entries with the last one, "19", in front.
    for (int i = 0; i < 20; ++i) remember_recent_interface(recent, std::to_string(i), "n");
    EXPECT_EQ(recent.size(), kRecentInterfacesKept);
    EXPECT_EQ(recent.front().id, "19");
    forget_recent_interface(recent, "19");
    EXPECT_EQ(recent.front().id, "18");
}

TEST(RecentInterfaces, TheMenuSwitchesTheShellAndLeavesOutTheOpenOne) {
    ui::TestHarness h;
    ui::Window& w = h.open_window(ui::AnyView{});
    auto shell = ui::make_entity<Shell>(nullptr, UiPrefs{}, std::nullopt);
    shell.update([](Shell& s, ui::EntityContext&) {
        s.active_surface = kInterfacesSurface;
        // The single interfaces tab is set up front so that the checks below can tell that a
        // switch reuses it and does not open a second one.
        s.surface_tabs = {kInterfacesSurface};
        s.open_dashboard = "a";
        s.open_interface_name = "Alpha";
        s.open_interface_page_name = "Overview";
    });
    const std::vector<RecentInterface> only_open = {{"a", "Alpha"}};
    // The only recent interface is the open one, so it is left out, and the separator goes with it
    // because there is nothing above to separate.
    const auto alone = build_recent_interfaces_menu(only_open, "a", shell.downgrade());
    EXPECT_EQ(captions(alone), std::vector<std::string>{"All interfaces"});

    const std::vector<RecentInterface> recent = {{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}};
    const auto menu = build_recent_interfaces_menu(recent, "a", shell.downgrade());
    EXPECT_EQ(captions(menu), (std::vector<std::string>{"Beta", "Gamma", "---", "All interfaces"}));
    entry(menu, "interface-recent-c")->on_select(w);
    shell.read([](const Shell& s) {
        EXPECT_EQ(s.open_dashboard, "c");
        EXPECT_FALSE(s.open_interface_name) << "the new dashboard publishes its own title";
        EXPECT_EQ(s.surface_tabs, std::vector<std::uint8_t>{kInterfacesSurface});
    });
    // The title and the recent list follow only the interface the shell still shows.
    shell.update([](Shell& s, ui::EntityContext&) {
        // The shell shows c since the pick above, so a title for b is refused with false and
        // changes nothing. The accepted call for c also records it, which is why the shell's own
        // recent list holds Gamma alone; the local vector given to the menu is separate.
        EXPECT_FALSE(set_open_interface_title(s, "b", "Beta", "Overview"));
        EXPECT_TRUE(set_open_interface_title(s, "c", "Gamma", "Leads"));
        EXPECT_EQ(s.open_interface_page_name, "Leads");
        EXPECT_EQ(s.recent_interfaces, (std::vector<RecentInterface>{{"c", "Gamma"}}));
    });
    // The menu was built while a was open, yet its entries act on the shell as it is at the time
    // of the pick. "All interfaces" closes the open dashboard but stays on the interfaces surface,
    // in the same tab.
    entry(menu, "interface-recent-all")->on_select(w);
    shell.read([](const Shell& s) {
        EXPECT_FALSE(s.open_dashboard);
        EXPECT_FALSE(s.open_interface_name);
        EXPECT_EQ(s.active_surface, kInterfacesSurface);
        EXPECT_EQ(s.surface_tabs, std::vector<std::uint8_t>{kInterfacesSurface});
    });

    auto gone = build_recent_interfaces_menu(recent, "a", ui::WeakEntity<Shell>{});
    gone.front().on_select(w);  // no shell: nothing happens
}

TEST(BlockCard, ProblemLines) {
    // Messages that match no known phrase, the empty one included, fall back to "Table was
    // deleted". Two rows share the words "not supported" but want different lines, so a match on
    // those words alone would be too short.
    const std::pair<const char*, const char*> cases[] = {
        {"saved view no longer exists", "Saved view was deleted"},
        {"filter target no longer exists", "Filter target was deleted"},
        {"block type is not supported by this version", "Update Zevadev to use this block"},
        {"saved view query no longer matches its fields", "Saved view needs updated fields"},
        {"chart configuration no longer matches its metrics", "Chart configuration needs updating"},
        {"not supported for this field type", "Not supported for this field type"},
        {"KPI requires an ungrouped total", "KPI needs an ungrouped total"},
        {"field no longer exists", "Field was deleted"},
        {"field of a table that is gone", "Table was deleted"},
        {"table was deleted", "Table was deleted"},
        {"Field no longer exists", "Table was deleted"},  // the search is case-sensitive
        {"", "Table was deleted"},
    };
    for (const auto& [message, want] : cases) EXPECT_EQ(block_problem_text(message), want) << message;
}

TEST(BlockCard, FilterChipsCountOwnConditionsAndBoundControls) {
    // The filter has f1 at the root and f2 and f3 in a nested group: 3 conditions over all depths,
    // but 1 at the root. The two numbers differ so that the totals below show which way of
    // counting was used.
    query::FilterSpec nested;
    nested.root.conditions = {condition("f1")};
    nested.root.groups.resize(1);
    nested.root.groups[0].conditions = {condition("f2"), condition("f3")};

    InterfaceBlock table = block("t1", {Content::Table{}});
    std::get<Content::Table>(table.content.v).source.filter = nested;  // 3 at every depth
    InterfaceBlock plain = chart("c1");
    InterfaceBlock control = block("k1", {Content::FilterControl{}});
    auto& bound = std::get<Content::FilterControl>(control.content.v);
    bound.bindings = {{"t1", "tbl"}, {"t1", "tbl"}, {"c1", "tbl"}};  // t1 named twice: once
    bound.filter = nested;  // 1 at the top level
    const std::vector<InterfaceBlock> page = {table, plain, control};

    // The map goes from a control's block id to its current filter. Left empty, it makes each
    // control count with the filter stored in its block.
    const std::map<std::string, query::FilterSpec> none;
    auto summary = block_filter_summary(table, page, none);
    ASSERT_TRUE(summary);
    // The table's own 3 conditions plus 1 from the control make 4. Counting the control once per
    // binding would give 5, and counting its nested group would give 6.
    EXPECT_EQ(summary->count, 4u);
    EXPECT_FALSE(summary->ignores_page_filter);
    EXPECT_EQ(block_filter_summary(plain, page, none)->count, 1u);

    // The control's current filter counts in place of its stored one.
    query::FilterSpec current;
    current.root.conditions = {condition("a"), condition("b")};
    EXPECT_EQ(block_filter_summary(plain, page, {{"k1", current}})->count, 2u);
    // An empty current filter still replaces the stored one, so the control adds 0. The chart has
    // no conditions of its own, and a total of 0 gives no summary at all.
    EXPECT_EQ(block_filter_summary(plain, page, {{"k1", query::FilterSpec{}}}), std::nullopt)
        << "nothing reaches it and it takes the page filter";

    // A count of 0 does not always mean no summary: a block that opts out of the page filter still
    // gets one, so that the opt-out itself can be shown.
    InterfaceBlock ignoring = text_block("x1");
    ignoring.use_page_filter = false;
    auto ignores = block_filter_summary(ignoring, page, none);
    ASSERT_TRUE(ignores);
    EXPECT_EQ(ignores->count, 0u);
    EXPECT_TRUE(ignores->ignores_page_filter);

    EXPECT_EQ(filtered_conditions_text(1), "Filtered: 1 condition");
    EXPECT_EQ(filtered_conditions_text(4), "Filtered: 4 conditions");
}

TEST(AddBlockMenu, EntriesAndTheirPicks) {
    ui::TestHarness h;
    ui::Window& w = h.open_window(ui::AnyView{});
    std::vector<AddBlockPick> picks;
    const auto menu = render_add_block_menu(
        [&](const AddBlockPick& p, ui::Window&) { picks.push_back(p); });
    EXPECT_EQ(captions(menu),
              (std::vector<std::string>{"Chart", "Table", "Text", "Filter control", "Section"}));
    EXPECT_EQ(captions(menu.front().submenu),
              (std::vector<std::string>{"KPI card", "Bar chart", "Line chart", "Area chart",
                                        "Pie chart"}));
    // The chart ids end in the caption in lower case with its space kept, as in
    // "interface-add-chart-bar chart". The chart entries sit in the submenu, the other two at the
    // top level.
    for (const char* id : {"interface-add-chart-bar chart", "interface-add-text",
                           "interface-add-section", "interface-add-chart-kpi card"})
        entry(menu, id)->on_select(w);
    // A section is reported by an empty kind, not by a kind of its own, and the chart kind is
    // filled only for charts. A receiver must therefore handle the empty kind before reading it.
    const std::vector<AddBlockPick> want = {
        {NewBlockKind::Chart, query::ChartKind::Bar},
        {NewBlockKind::Text, std::nullopt},
        {std::nullopt, std::nullopt},
        {NewBlockKind::Chart, query::ChartKind::Kpi},
    };
    EXPECT_EQ(picks, want);
    // Index 1 is "Table", an entry that is picked directly, whereas index 0 only opens the chart
    // submenu.
    render_add_block_menu(nullptr)[1].on_select(w);  // the dashboard went: nothing
}

TEST(AddBlockMenu, ANewSectionComesAfterEverySectionAndItsBlocks) {
    const std::vector<InterfaceBlock> page = {section("s1"), chart("c1", "s1"), section("s2"),
                                              chart("c2", "s2"), text_block("t1")};
    std::vector<InterfaceBlock> numbered = page;
    for (std::size_t i = 0; i < numbered.size(); ++i)
        numbered[i].position = static_cast<std::int64_t>(i);
    // The result is regrouped, not just extended: the loose t1 moves from the end to the front,
    // each section is followed by its own blocks, and the new section closes the page. Positions
    // are then numbered 0 to 5 in that order.
    const auto out = append_section_block(numbered, "block_new");
    std::vector<std::string> order;
    for (std::size_t i = 0; i < out.size(); ++i) {
        order.push_back(out[i].id);
        EXPECT_EQ(out[i].position, static_cast<std::int64_t>(i)) << "no gaps";
    }
    EXPECT_EQ(order, (std::vector<std::string>{"t1", "s1", "c1", "s2", "c2", "block_new"}));
    EXPECT_EQ(out.back().title, "New section");
    EXPECT_TRUE(std::holds_alternative<Content::Section>(out.back().content.v));
    EXPECT_FALSE(out.back().layout);
    EXPECT_FALSE(out.back().section_id);

    // An empty page is valid input; the new section becomes the only block and takes position 0.
    const auto alone = append_section_block({}, "block_new");
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].position, 0);
}

}  // namespace
}  // namespace zevadev::app
