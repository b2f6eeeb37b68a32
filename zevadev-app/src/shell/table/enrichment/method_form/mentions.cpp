/*
 * Lets a prompt's text refer to fields by name in braces, through a menu or through a popup that
 * follows typing. Fields and their JSON paths are flattened into one candidate list, which the
 * menu shows whole and the popup filters by the text after an open brace. Choosing from either one
 * inserts a placeholder into the text input and syncs its chips. Each text change recomputes the
 * mention at the caret and updates the form's single popup state, which also remembers a mention
 * closed with Escape so that further typing does not reopen it.
 */
#include "shell/table/enrichment/method_form/mentions.hpp"

#include <algorithm>
#include <utility>

#include "shell/table/enrichment/method_form/field_chips.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

namespace {

// Braces delimit a placeholder, so a name holding either one could not be told apart from the
// delimiters.
bool has_brace(std::string_view name) {
    return name.find('{') != std::string_view::npos || name.find('}') != std::string_view::npos;
}

std::string joined(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a).append(b);
    return out;
}

// `lowered_prefix` is the prefix lower-cased once for all the field's paths.
void push_nodes(std::vector<MentionCandidate>& out, const std::string& field_id,
                const std::string& prefix, const std::string& lowered_prefix,
                const std::vector<JsonPathNode>& nodes) {
    // Parents come before their children. The same prefix is used at every depth, so a node's path
    // must be the full path from the field and not just its last step.
    for (const auto& node : nodes) {
        out.push_back({joined(field_id, node.path), field_id, joined(prefix, node.path),
                       joined(lowered_prefix, lower_label(node.path))});
        push_nodes(out, field_id, prefix, lowered_prefix, node.children);
    }
}

// Counts nodes at all depths, to match what the recursive listing adds.
std::size_t node_count(const std::vector<JsonPathNode>& nodes) {
    std::size_t n = nodes.size();
    for (const auto& node : nodes) n += node_count(node.children);
    return n;
}

// The cast matters where char is signed: a byte of 0x80 or more would be negative there and pass
// as ASCII.
bool is_ascii_byte(char c) { return static_cast<unsigned char>(c) < 0x80; }

}  // namespace

void push_path_candidates(std::vector<MentionCandidate>& out, const std::string& field_id,
                          const std::string& field_name, const std::vector<JsonPathNode>& nodes) {
    const std::string prefix = field_name + std::string(kPathArrow);
    push_nodes(out, field_id, prefix, lower_label(prefix), nodes);
}

std::vector<MentionCandidate> mention_candidates(
    const std::vector<FieldChoice>& fields,
    const std::map<std::string, std::vector<JsonPathNode>>& json_paths) {
    // An upper bound used only to reserve space: it also counts fields skipped for a brace and
    // paths whose field is not in the list.
    std::size_t total = fields.size();
    for (const auto& [id, nodes] : json_paths) total += node_count(nodes);
    std::vector<MentionCandidate> out;
    out.reserve(total);
    for (const auto& field : fields) {
        // Skipping here also skips the field's paths, because their labels begin with the same
        // name.
        if (has_brace(field.label)) continue;
        out.push_back({field.id, field.id, field.label, lower_label(field.label)});
        if (auto paths = json_paths.find(field.id); paths != json_paths.end())
            push_path_candidates(out, field.id, field.label, paths->second);
    }
    return out;
}

// The results point into `candidates`, which must stay alive and unchanged while they are used.
// The caller lowers the query. An empty query is found in every label, so a lone "{" lists the
// candidates from the start up to the limit.
std::vector<const MentionCandidate*> mention_matches(
    const std::vector<MentionCandidate>& candidates, std::string_view lowered_query) {
    std::vector<const MentionCandidate*> out;
    for (const auto& c : candidates) {
        if (out.size() == kMentionPopupRows) break;
        if (c.lowered.find(lowered_query) != std::string::npos) out.push_back(&c);
    }
    return out;
}

std::string lower_label(std::string_view text) {
    // One byte outside ASCII sends the whole text through the Unicode path; the loop below handles
    // pure ASCII, where adding 32 turns "A" (65) into "a" (97).
    if (!std::all_of(text.begin(), text.end(), is_ascii_byte)) return model::unicode_lower(text);
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::optional<MentionMenu> mention_at_caret(const std::string& input, std::string_view text,
                                            std::size_t caret) {
    // A caret past the end has no text around it, and taking the rest of the text from there would
    // throw.
    if (caret > text.size()) return std::nullopt;
    const std::string_view before = text.substr(0, caret);
    // The nearest brace or line break before the caret decides. In "Hi {com" with the caret at 7
    // it is the "{" at 3, so the query is "com"; in "{a} b" it is the "}", so there is no mention.
    const std::size_t open = before.find_last_of("{}\n");
    if (open == std::string_view::npos || before[open] != '{') return std::nullopt;
    // A "{" already closed after the caret is a placeholder being edited, not a mention.
    const std::string_view after = text.substr(caret);
    const std::size_t next = after.find_first_of("{}\n");
    // With the caret after "co" in "{com}" the next delimiter is "}", so no popup opens. In "{co
    // {x}" it is another "{", so the first brace still counts as open.
    if (next != std::string_view::npos && after[next] == '}') return std::nullopt;
    return MentionMenu{input, std::string(before.substr(open + 1)), open};
}

void insert_chip_at_selection(ui::TextInput& input, const std::string& label,
                              ui::EntityContext& cx) {
    input.insert(chip_for_placeholder(label, false).source, cx);
    // The insertion changes the text, so the chips are matched to it again right away.
    sync_field_chips(input);
}

std::vector<SidebarMenuItem> insert_field_menu(const std::string& input_name,
                                               const std::vector<MentionCandidate>& candidates,
                                               const ui::Entity<ui::TextInput>& text_area,
                                               const FieldIcons* icons) {
    (void)input_name;  // the trigger's id already names the input
    std::vector<SidebarMenuItem> items;
    items.reserve(candidates.size());
    for (const auto& c : candidates) {
        // The item keeps a weak handle and its own copy of the label, so it neither keeps the text
        // area alive nor depends on the candidate list. If the text area is gone, the choice does
        // nothing.
        items.push_back(menu_item(c.token, c.label, false,
                                  [area = text_area.downgrade(), label = c.label](
                                      EnrichmentSidebar&, ui::EntityContext&) {
                                      (void)area.update(
                                          [&](ui::TextInput& t, ui::EntityContext& cx) {
                                              insert_chip_at_selection(t, label, cx);
                                          });
                                  }));
        items.back().icon = field_icon(icons, c.field_id);
    }
    return items;
}

void choose_mention(EnrichmentSidebar& sidebar, const ui::Entity<ui::TextInput>& text_area,
                    const std::string& label, std::pair<std::size_t, std::size_t> range,
                    ui::Window* window) {
    text_area.update([&](ui::TextInput& t, ui::EntityContext& cx) {
        // The end is clamped because the range was computed at an earlier render and the text may
        // have become shorter. Selecting first makes the insertion replace the brace and query
        // instead of adding to them.
        t.select(range.first, std::min(range.second, t.text().size()));
        insert_chip_at_selection(t, label, cx);
    });
    // The window may be null, in which case the text is still replaced and only the focus step is
    // left out.
    if (window)
        window->focus(text_area.read([](const ui::TextInput& t) { return t.focus_handle(); }));
    if (auto* slot = std::get_if<std::unique_ptr<MethodForm>>(&sidebar.form))
        (*slot)->mention_menu.reset();
}

Element mention_popup(const MentionMenu& menu, const std::vector<MentionCandidate>& candidates,
                      const ui::Entity<ui::TextInput>& text_area, const FieldIcons* icons,
                      const ui::WeakEntity<EnrichmentSidebar>& self, const ui::Theme& theme) {
    auto popup = Element::div()
                     .id("enrichment-mention-" + menu.input)
                     .flex_col()
                     .p(px(4))
                     .rounded(px(6))
                     .border(1, theme.color("border"))
                     .bg(theme.color("popover"));
    // The matches point into the caller's list and are used only while the rows are built; each
    // click handler copies the label it needs.
    const auto matches = mention_matches(candidates, model::unicode_lower(menu.query));
    if (matches.empty()) {
        popup.child(Element::text("No matching fields").text_color(theme.color("muted_text")));
        return popup;
    }
    // Covers the opening brace and the query, the same span that Enter replaces, so a click and
    // the key give the same text.
    const std::pair<std::size_t, std::size_t> range{menu.start, menu.start + menu.query.size() + 1};
    for (const MentionCandidate* c : matches) {
        // The first row is the one Enter takes.
        const bool first = c == matches.front();
        auto row = Element::div()
                       .id("enrichment-mention-" + menu.input + "-" + c->token)
                       .flex_row()
                       .items_center()
                       .gap(px(6))
                       .selected(first);
        if (first) row.bg(theme.color("hover"));
        if (auto icon = field_icon(icons, c->field_id); !icon.empty())
            row.child(Element::icon(std::move(icon)).size(px(12)));
        popup.child(std::move(row)
                        .px_(px(6))
                        .py(px(2))
                        .rounded(px(4))
                        .cursor(ui::CursorStyle::Pointer)
                        .hover(ui::StyleRefinement{theme.color("hover"), std::nullopt, std::nullopt,
                                                   std::nullopt})
                        .child(Element::text(c->label).truncate())
                        .on_click([self, area = text_area, label = c->label, range](
                                      const ui::ClickEvent&, ui::EventContext& ecx) {
                            update_enrichment_sidebar(
                                self, [&](EnrichmentSidebar& s, ui::EntityContext& c) {
                                    choose_mention(s, area, label, range, &ecx.window());
                                    c.notify();
                                });
                        }));
    }
    return popup;
}

void dismiss_mention(EnrichmentSidebar& sidebar, const std::string& input_name) {
    auto* slot = std::get_if<std::unique_ptr<MethodForm>>(&sidebar.form);
    if (!slot) return;
    MethodForm& form = **slot;
    // Escape in one prompt must not close a popup that belongs to another.
    if (!form.mention_menu || form.mention_menu->input != input_name) return;
    // The start has to be saved before the menu is reset. Input name and brace position identify
    // the mention, so a longer query after the same brace still matches.
    form.mention_dismissed = std::make_pair(input_name, form.mention_menu->start);
    form.mention_menu.reset();
}

void watch_prompt_input(EnrichmentSidebar& sidebar, const ui::WeakEntity<EnrichmentSidebar>& self,
                        const std::string& input_name, const ui::Entity<ui::TextInput>& text_area,
                        const std::vector<FieldChoice>& field_choices) {
    // Runs once up front so that placeholders already in the text have chips before the first
    // change event.
    text_area.update([&](ui::TextInput& t, ui::EntityContext&) {
        t.set_chip_renderer(field_chip_renderer(field_choices, sidebar.table_fields));
        sync_field_chips(t);
    });
    // The callbacks are stored with the sidebar's subscriptions; a weak handle keeps them from
    // holding the text area alive.
    auto weak_area = text_area.downgrade();
    sidebar.subscriptions.push_back(text_area.subscribe<ui::TextInputEvent>(
        [self, weak_area, input_name](const ui::TextInputEvent& e) {
            if (e.kind != ui::TextInputEvent::Kind::Changed) return;
            std::optional<MentionMenu> menu;
            (void)weak_area.update([&](ui::TextInput& t, ui::EntityContext&) {
                sync_field_chips(t);
                menu = mention_at_caret(input_name, t.text(), t.cursor());
            });
            update_enrichment_sidebar(self, [&](EnrichmentSidebar& s, ui::EntityContext& c) {
                auto* slot = std::get_if<std::unique_ptr<MethodForm>>(&s.form);
                if (!slot) return;
                MethodForm& form = **slot;
                // After Escape at "Hi {co" the saved start is 3. Typing "m" gives a mention at 3
                // again, which stays closed; a brace opened at another position does not match and
                // may show the popup.
                const bool dismissed =
                    menu && form.mention_dismissed ==
                                std::make_optional(std::make_pair(input_name, menu->start));
                // Once the caret is in another mention or in none, the saved one is forgotten, so
                // returning to the old brace can open the popup again. A mention dismissed in
                // another prompt is kept.
                if (!dismissed && form.mention_dismissed &&
                    form.mention_dismissed->first == input_name)
                    form.mention_dismissed.reset();
                if (menu && !dismissed)
                    form.mention_menu = std::move(menu);
                else if (form.mention_menu && form.mention_menu->input == input_name)
                    form.mention_menu.reset();
                c.notify();
            });
        }));
    // Clicks on a chip arrive as a separate event with the chip's range in the text, which is
    // passed on to switch its required state.
    sidebar.subscriptions.push_back(text_area.subscribe<ui::TextInputChipClicked>(
        [weak_area](const ui::TextInputChipClicked& e) {
            toggle_chip_required(weak_area, e.start, e.end);
        }));
}

}  // namespace zevadev::app
