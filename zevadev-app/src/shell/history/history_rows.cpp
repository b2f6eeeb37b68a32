/*
 * Turns commits into the texts and elements the history rail shows: titles, icons, actor and time
 * lines, day headers, the expanded detail and the error notice. Most functions are pure builders
 * that take a theme and a commit and hold no state. change_lines reduces a commit's counters to
 * toned lines, which history_detail draws with matching icons and colours. append_commit_rows lays
 * out headers and rows while commit_row_index predicts their positions, so the two must count
 * alike for scroll_list_to_row to reach the right child.
 */
#include "shell/history/history_rows.hpp"

#include <algorithm>
#include <array>
#include <ctime>

#include "shell/history/commit_texts.hpp"
#include "shell/history/history_panel.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/vc/commit_display.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using storage::CommitKind;
using ui::Element;
using ui::px;
using ui::rems;

// These three are fixed and don't follow the theme. Green marks additions and found values, amber
// marks lookups without a result, and red marks removals and failures.
constexpr ui::Rgba kGreen = ui::rgb(0x77, 0xbe, 0x3b);
constexpr ui::Rgba kAmber = ui::rgb(0xfb, 0xb4, 0x20);
constexpr ui::Rgba kRed = ui::rgb(0xea, 0x3c, 0x33);

// Field commits are told as one sentence naming the field, so change_lines gives no counted lines
// for them and history_detail takes a separate path.
bool is_field_commit(CommitKind k) {
    return k == CommitKind::field_added || k == CommitKind::field_renamed ||
           k == CommitKind::field_deleted;
}

std::string part(std::uint64_t n, std::string_view one, std::string_view many) {
    return count_noun(n, one, many);
}

// Serves both as the denominator in the detail's outcome line and, when zero, as the sign that no
// outcomes were recorded. A new outcome counter has to be added here or the shares won't add up.
std::uint64_t outcome_total(const storage::CommitSummary& s) {
    return s.outcomes_found + s.outcomes_empty + s.outcomes_skipped + s.outcomes_needs_review +
           s.outcomes_failed;
}

std::string_view tone_icon(ChangeTone t) {
    switch (t) {
        case ChangeTone::added:
            return "plus";
        case ChangeTone::updated:
            return "pencil";
        case ChangeTone::removed:
            return "minus";
        case ChangeTone::calls:
            return "activity";
    }
    return "pencil";
}

// Updates and provider calls share the muted colour and are told apart by their icons.
ui::Rgba tone_color(const ui::Theme& theme, ChangeTone t) {
    if (t == ChangeTone::added) return kGreen;
    if (t == ChangeTone::removed) return kRed;
    return theme.color("muted_text");
}

// An unknown key is returned unchanged, so a new outcome still shows as something. In that case
// the view points into the caller's string and is valid no longer than that string.
std::string_view run_outcome_label(std::string_view key) {
    if (key == "queued") return "Queued";
    if (key == "running") return "Running";
    if (key == "completed") return "Completed";
    if (key == "failed") return "Failed";
    if (key == "cancelled") return "Stopped";
    if (key == "needs_review") return "Needs review";
    return key;
}

std::string_view ordinal_suffix(int day) {
    // The teens are checked before the last digit: 11, 12 and 13 take "th", whereas 21, 22 and 23
    // go on to the switch and become "21st", "22nd" and "23rd".
    if (day % 100 >= 11 && day % 100 <= 13) return "th";
    switch (day % 10) {
        case 1:
            return "st";
        case 2:
            return "nd";
        case 3:
            return "rd";
        default:
            return "th";
    }
}

// A missing type and a type not in the table both get the generic "type" icon.
std::string_view type_icon(const std::optional<std::string>& type) {
    static const std::pair<std::string_view, std::string_view> icons[] = {
        {"url", "link-2"},
        {"date", "calendar"},
        {"json", "braces"},
        {"email", "mail"},
        {"phone", "phone"},
        {"number", "hash"},
        {"formula", "sigma"},
        {"boolean", "toggle-left"},
        {"enrichment", "blocks"},
        {"multi_select", "list-checks"},
        {"single_select", "circle-check"}};
    if (type)
        for (const auto& [key, icon] : icons)
            if (key == *type) return icon;
    return "type";
}

}  // namespace

// Lines come out in a fixed order, additions, updates, removals, then provider calls, and counters
// at zero give none. The result can be empty, which history_detail must handle.
std::vector<ChangeLine> change_lines(CommitKind kind, const storage::CommitSummary& s) {
    std::vector<ChangeLine> out;
    if (is_field_commit(kind)) return out;
    if (kind == CommitKind::provider_results_applied) {
        if (outcome_total(s) == 0 && s.rows_updated != 0)
            out.push_back({ChangeTone::updated, part(s.rows_updated, "row", "rows") + " updated"});
        return out;
    }
    auto add = [&](ChangeTone tone, std::uint64_t n, std::string_view one, std::string_view many,
                   std::string_view verb) {
        if (n != 0) out.push_back({tone, part(n, one, many) + " " + std::string(verb)});
    };
    add(ChangeTone::added, s.rows_added, "row", "rows", "added");
    add(ChangeTone::added, s.fields_added, "field", "fields", "added");
    // With both counts present they share one line, such as "3 rows · 7 cells updated". In the
    // other branch at least one is zero, so at most one line is added there.
    if (s.rows_updated != 0 && s.cells_updated != 0) {
        out.push_back({ChangeTone::updated, part(s.rows_updated, "row", "rows") + " \u00b7 " +
                                                part(s.cells_updated, "cell", "cells") +
                                                " updated"});
    } else {
        add(ChangeTone::updated, s.rows_updated, "row", "rows", "updated");
        add(ChangeTone::updated, s.cells_updated, "cell", "cells", "updated");
    }
    add(ChangeTone::updated, s.fields_updated, "field", "fields", "updated");
    add(ChangeTone::removed, s.rows_deleted, "row", "rows", "deleted");
    add(ChangeTone::removed, s.duplicates_removed, "duplicate", "duplicates", "removed");
    add(ChangeTone::calls, s.external_calls, "provider call", "provider calls", "made");
    return out;
}

// Gives a local time such as "March 4th at 9:05:07 AM". The year is not part of the text.
std::string format_version_time(std::int64_t utc_ms) {
    // Rounds down for times before 1970 too: -1 ms becomes second -1, where plain division would
    // give 0.
    std::time_t t = static_cast<std::time_t>(utc_ms / 1000 - (utc_ms % 1000 < 0 ? 1 : 0));
    std::tm local{};
    // localtime_r returns null when the year doesn't fit, and the fields of local can't be relied
    // on then, so they are filled again from the present time.
    if (!localtime_r(&t, &local)) {
        // Beyond what the calendar holds: the current time stands in.
        t = std::time(nullptr);
        localtime_r(&t, &local);
    }
    std::array<char, 64> month{}, clock{};
    const std::size_t m = std::strftime(month.data(), month.size(), "%B", &local);
    const std::size_t c = std::strftime(clock.data(), clock.size(), "%I:%M:%S %p", &local);
    std::string hour(clock.data(), c);
    if (!hour.empty() && hour[0] == '0') hour.erase(0, 1);
    return std::string(month.data(), m) + " " + std::to_string(local.tm_mday) +
           std::string(ordinal_suffix(local.tm_mday)) + " at " + hour;
}

// Gives the position among the list's children, headers included, or nothing if the commit isn't
// loaded. With two changes today and one yesterday, grouped, the headers take 0 and 3 and the
// commits 1, 2 and 4; ungrouped the commits are 0, 1 and 2. Both grouped and the current time must
// match what the list was drawn with, or the position is off by the differing headers.
std::optional<std::size_t> commit_row_index(const std::vector<storage::TableHistoryCommit>& entries,
                                            std::string_view commit_id, bool grouped,
                                            std::int64_t now_utc_ms) {
    std::size_t row = 0;
    std::optional<std::string> previous;
    for (const auto& e : entries) {
        if (grouped) {
            auto label = history_day_label(e.created_at_utc_ms, now_utc_ms);
            // An empty optional is unequal to any label, so the first entry opens a header without
            // a special case.
            if (label != previous) {
                ++row;
                previous = std::move(label);
            }
        }
        if (e.commit_id == commit_id) return row;
        ++row;
    }
    return std::nullopt;
}

// An agent's change is credited to the agent, not to actor_label: with a known provider it shows
// that one's mark and name, otherwise a bot icon and "Agent".
Element history_actor_time(const ui::Theme& theme, std::int64_t i,
                           const storage::TableHistoryCommit& e) {
    auto actor = Element::div()
                     .id(ui::ElementId("history-actor", i))
                     .flex_row()
                     .items_center()
                     .gap(rems(0.375))
                     .text_size(rems(0.75));
    if (e.source.kind == model::CommitSource::Kind::Agent) {
        if (e.source.provider) {
            actor.child(agent_mark(*e.source.provider, theme.mode == ui::Appearance::Dark)
                            .id(ui::ElementId("history-agent-mark", i)));
            actor.child(Element::text(std::string(agent_display_name(*e.source.provider))));
        } else {
            actor.child(Element::icon("bot").size(px(14)).text_color(theme.color("muted_text")));
            actor.child(Element::text("Agent"));
        }
    } else {
        actor.child(Element::text(e.actor_label));
    }
    return Element::div()
        .flex_col()
        .gap(rems(0.125))
        .child(std::move(actor))
        .child(Element::text(format_version_time(e.created_at_utc_ms))
                   .id(ui::ElementId("history-time", i))
                   .text_size(rems(0.75))
                   .text_color(theme.color("muted_text")));
}

// C and G each stand for two kinds, so the tile's colour is what tells those marks apart. Where
// dark is consulted, ink and white simply trade places; the tinted tiles look the same in both
// themes.
AgentMarkStyle agent_mark_style(model::AgentProviderKind kind, bool dark) {
    using K = model::AgentProviderKind;
    // Our own monograms (no published marks are bundled): an initial on a tinted square. The
    // dark marks turn white on a dark theme, as a pair of images would.
    const ui::Rgba ink = ui::rgb(0x1F, 0x23, 0x28);
    const ui::Rgba white = ui::rgb(0xFF, 0xFF, 0xFF);
    switch (kind) {
        case K::ClaudeCode:
            return {"C", ui::rgb(0xD9, 0x77, 0x57), white};
        case K::Codex:
            return dark ? AgentMarkStyle{"X", white, ink} : AgentMarkStyle{"X", ink, white};
        case K::Cursor:
            return {"C", ui::rgb(0x3B, 0x3B, 0x3B), white};
        case K::Gemini:
            return {"G", ui::rgb(0x44, 0x7E, 0xF2), white};
        case K::GithubCopilot:
        case K::Grok:
        case K::Antigravity:
            break;
    }
    // Reached by the kinds that broke out of the switch, and by a value outside the enum, which
    // ends up with the last letter.
    const std::string letter = kind == K::GithubCopilot ? "P" : kind == K::Grok ? "G" : "A";
    return dark ? AgentMarkStyle{letter, white, ink} : AgentMarkStyle{letter, ink, white};
}

Element agent_mark(model::AgentProviderKind kind, bool dark) {
    auto style = agent_mark_style(kind, dark);
    return Element::div()
        .w(px(14))
        .h(px(14))
        .flex_none()
        .rounded(px(2))
        .bg(style.background)
        .flex_row()
        .items_center()
        .justify_center()
        .child(Element::text(std::move(style.letter))
                   .text_size(px(9))
                   .font_weight(700)
                   .text_color(style.foreground));
}

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// kind. The return after it covers values outside the enum.
std::string_view agent_display_name(model::AgentProviderKind kind) {
    using K = model::AgentProviderKind;
    switch (kind) {
        case K::ClaudeCode:
            return "Claude Agent";
        case K::Codex:
            return "Codex";
        case K::Cursor:
            return "Cursor";
        case K::Gemini:
            return "Gemini CLI";
        case K::GithubCopilot:
            return "GitHub Copilot";
        case K::Grok:
            return "Grok Build";
        case K::Antigravity:
            return "Antigravity";
    }
    return "Agent";
}

// Builds the expanded part of a row from top to bottom: what changed, the provider outcomes, an
// import's note and the run's state. Each part is left out when the commit has no data for it, and
// a fallback sentence keeps a commit without changes from opening to nothing.
Element history_detail(const ui::Theme& theme, std::int64_t i,
                       const storage::TableHistoryCommit& e) {
    const ui::Rgba muted = theme.color("muted_text");
    auto block = Element::div()
                     .id(ui::ElementId("history-detail", i))
                     .flex_col()
                     .gap(rems(0.375))
                     .pt(rems(0.25))
                     .pr(rems(0.75))
                     .pb(rems(0.625))
                     .pl(rems(2))
                     .text_size(rems(0.875));
    std::size_t items = 0;
    // Adds one icon-and-text line. The counter gives each line its own id, so the second line of
    // row 3 ends in "3-1", and it later tells whether any line was added at all.
    auto item = [&](Element icon, std::string text) {
        block.child(Element::div()
                        .id(ui::ElementId::prefixed(
                            "history-change-", std::to_string(i) + "-" + std::to_string(items)))
                        .flex_row()
                        .items_center()
                        .gap(rems(0.375))
                        .child(std::move(icon))
                        .child(Element::text(std::move(text))));
        ++items;
    };
    const auto texts = commit_change_text(e);
    const std::optional<std::string>& label = texts.field_label;
    const std::optional<std::string>& type = texts.field_type;
    const std::optional<std::string>& enrichment_label = texts.enrichment_label;
    // The sentence needs something to call the field. A label will do, and so will the enrichment
    // type, which has a generic name to fall back on; with neither, no line is drawn.
    if (is_field_commit(e.kind) && (label || type == "enrichment")) {
        const char* verb = e.kind == CommitKind::field_added     ? "Added"
                           : e.kind == CommitKind::field_renamed ? "Renamed"
                                                                 : "Removed";
        // For an enrichment field the enrichment's label wins over the field's own, and the
        // generic wording is the last resort.
        const std::string name = type == "enrichment" && enrichment_label ? *enrichment_label
                                 : label                                  ? *label
                                                                          : "enrichment field";
        std::string text = verb;
        // Underscores in the stored type become spaces: an added "single_select" field labelled
        // Stage reads "Added single select field Stage". Without a type the word is left out, as
        // in "Removed field Stage".
        if (type) {
            std::string spaced = *type;
            std::replace(spaced.begin(), spaced.end(), '_', ' ');
            text += " " + spaced;
        }
        item(Element::icon(std::string(type_icon(type))).size(px(14)).text_color(muted),
             text + " field " + name);
    }
    if (e.kind == CommitKind::provider_results_applied && enrichment_label)
        item(Element::icon("blocks").size(px(14)).text_color(muted), "Ran " + *enrichment_label);
    if (!is_field_commit(e.kind)) {
        for (auto& line : change_lines(e.kind, e.summary))
            item(Element::icon(std::string(tone_icon(line.tone)))
                     .size(px(14))
                     .text_color(tone_color(theme, line.tone)),
                 std::move(line.text));
    }
    const auto& s = e.summary;
    const std::uint64_t total = outcome_total(s);
    if (total != 0) {
        auto dot = [](ui::Rgba c, std::string text) {
            return Element::div()
                .flex_row()
                .items_center()
                .gap(rems(0.25))
                .child(Element::div().size(rems(0.5)).flex_none().rounded(rems(0.25)).bg(c))
                .child(Element::text(std::move(text)));
        };
        // The four numbers add up to the total because needs-review and failed outcomes are
        // counted together under "failed". With 6 found, 2 empty, 1 skipped, 1 needing review and
        // 0 failed, the line reads "6 of 10 returned a value", "2 no result", "1 skipped", "1
        // failed".
        block.child(
            Element::div()
                .flex_row()
                .flex_wrap()
                .items_center()
                .gap(rems(0.625))
                .text_color(muted)
                .child(dot(kGreen, std::to_string(s.outcomes_found) + " of " +
                                       std::to_string(total) + " returned a value"))
                .child(dot(kAmber, std::to_string(s.outcomes_empty) + " no result"))
                .child(dot(muted, std::to_string(s.outcomes_skipped) + " skipped"))
                .child(dot(kRed, std::to_string(s.outcomes_needs_review + s.outcomes_failed) +
                                     " failed")));
    }
    if ((e.kind == CommitKind::import_applied || e.kind == CommitKind::list_import_applied) &&
        s.note)
        block.child(Element::text(*s.note).text_color(muted));
    if (s.run_outcome)
        block.child(
            Element::text(std::string(run_outcome_label(*s.run_outcome))).text_color(muted));
    // Looks at change lines and outcomes alone; a note or a run state shown above doesn't suppress
    // this sentence. Field commits are exempt, as they don't record row counts here.
    if (!is_field_commit(e.kind) && items == 0 && total == 0)
        block.child(Element::text("No row or field changes recorded.").text_color(muted));
    return block;
}

// The id is moved into the handler, so the link doesn't depend on the commit it was drawn from.
// The optional trailing element is added after the label.
Element history_link(const ui::Theme& theme, ui::ElementId id, std::string label,
                     std::optional<Element> trailing, std::string commit_id,
                     std::function<void(const std::string&, ui::Window&)> on_click) {
    auto link = Element::div()
                    .id(std::move(id))
                    .flex_row()
                    .items_center()
                    .gap(px(2))
                    .flex_none()
                    .text_size(rems(0.75))
                    .text_color(theme.color("muted_text"))
                    .cursor(ui::CursorStyle::Pointer)
                    .child(Element::text(std::move(label)))
                    .on_click([commit_id = std::move(commit_id), on_click = std::move(on_click)](
                                  const ui::ClickEvent&, ui::EventContext& ecx) {
                        // Links sit inside a clickable row; without this, following one would also
                        // trigger the row's own click.
                        ecx.stop_propagation();
                        on_click(commit_id, ecx.window());
                    });
    if (trailing) link.child(std::move(*trailing));
    return link;
}

// The kind is checked before the weight, so created, added and deleted items keep their strong
// colour whatever weight their text carries. A weight other than 0 or 1 leaves the colour unset.
Element history_title(const ui::Theme& theme, std::int64_t i,
                      const storage::TableHistoryCommit& e) {
    const auto texts = commit_change_text(e);
    auto title = Element::text(texts.title).id(ui::ElementId("history-title", i)).grow().truncate();
    // What a table gains or loses stands out; light view changes keep the row's colour.
    if (e.kind == CommitKind::table_created || e.kind == CommitKind::field_added)
        return std::move(title).text_color(theme.color("highlight"));
    if (e.kind == CommitKind::table_deleted || e.kind == CommitKind::field_deleted)
        return std::move(title).text_color(kRed);
    if (texts.weight == 0) return std::move(title).text_color(theme.color("text"));
    if (texts.weight == 1) return std::move(title).text_color(theme.color("muted_text"));
    return title;
}

// Uses the same kinds for red and highlight as history_title, so icon and title agree; a change to
// one should be made in both.
Element history_row_icon(const ui::Theme& theme, const storage::TableHistoryCommit& e) {
    auto icon = Element::icon(std::string(history_icon(e.kind))).size(px(16)).flex_none();
    // No provider marks are bundled, so enrichment changes keep the kind's icon.
    if (e.kind == CommitKind::table_deleted || e.kind == CommitKind::field_deleted)
        return std::move(icon).text_color(kRed);
    if (e.kind == CommitKind::table_created || e.kind == CommitKind::field_added)
        return std::move(icon).text_color(theme.color("highlight"));
    return std::move(icon).text_color(theme.color("muted_text"));
}

Element day_header(const ui::Theme& theme, std::int64_t index, std::string_view label) {
    // The labels are ASCII ("Today", "Mar 5").
    std::string text(label);
    // Shifts a to z alone, independent of the locale; digits and spaces pass through, so "Mar 4"
    // becomes "MAR 4". A label with letters beyond ASCII would keep those as they are.
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return Element::text(std::move(text))
        .id(ui::ElementId("day-header", index))
        .text_size(px(11))
        .font_weight(500)
        .pt(rems(0.75))
        .px_(rems(0.75))
        .pb(rems(0.25))
        .text_color(theme.color("muted_text"));
}

// The callback gets the index in entries, not the position in the list, which also counts headers.
// Entries must already be in the order to show: a header is added whenever the label differs from
// the one before, so a day split into two runs would get two headers.
void append_commit_rows(
    Element& list, const ui::Theme& theme, const std::vector<storage::TableHistoryCommit>& entries,
    bool grouped, std::int64_t now_utc_ms,
    const std::function<Element(std::int64_t, const storage::TableHistoryCommit&)>& row) {
    // Counted as `commit_row_index` counts them.
    std::optional<std::string> last_label;
    std::int64_t headers = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (grouped) {
            auto label = history_day_label(e.created_at_utc_ms, now_utc_ms);
            // Headers are numbered on their own, apart from the rows, which keeps their ids
            // distinct. The label is used here before the next statement moves it away.
            if (label != last_label) list.child(day_header(theme, headers++, label));
            last_label = std::move(label);
        }
        list.child(row(static_cast<std::int64_t>(i), e));
    }
}

// The message is muted and the optional detail below it keeps the inherited colour. The caller
// adds any retry button itself.
Element error_notice(const ui::Theme& theme, std::string id, std::string icon, std::string message,
                     std::optional<std::string> detail) {
    auto notice =
        Element::div()
            .id(std::move(id))
            .flex_col()
            .w_full()
            .items_center()
            .gap(rems(0.25))
            .py(rems(1.5))
            .px_(rems(1))
            .text_size(rems(0.875))
            .child(
                Element::icon(std::move(icon)).size(px(20)).text_color(theme.color("muted_text")))
            .child(Element::text(std::move(message)).text_color(theme.color("muted_text")));
    if (detail) notice.child(Element::text(std::move(*detail)));
    return notice;
}

namespace {

// Searches depth first, an element before its children, and returns the first match or null. The
// pointer leads into the searched tree and is good only as long as that tree stands.
const Element* find_in(const Element& e, const ui::ElementId& id) {
    if (e.element_id() == id) return &e;
    for (const auto& c : e.children_ref())
        if (const auto* found = find_in(c, id)) return found;
    return nullptr;
}

}  // namespace

// Measures from the window's current frame, so it works just for a list that frame has laid out.
// If the frame has no root, the list isn't found or the row lies past its last child, the scroll
// position stays as it was.
void scroll_list_to_row(ui::Window& window, const ui::ElementId& list_id, ui::ScrollHandle& scroll,
                        std::size_t row) {
    const Element* root = window.frame().root.get();
    const Element* list = root ? find_in(*root, list_id) : nullptr;
    if (!list || row >= list->children_ref().size()) return;
    // The row's distance from the first row is where the content must be scrolled to.
    const auto& rows = list->children_ref();
    auto offset = scroll.offset();
    // Taking the difference of two tops cancels both the list's place in the window and the
    // present scrolling. With the first row at -150 and the wanted one at 250 the offset becomes
    // 400, and row 0 gives 0. The horizontal offset is kept.
    offset.y = rows[row].layout.bounds.top() - rows.front().layout.bounds.top();
    scroll.set_offset(offset);
}

// Sets just the corner; the anchor's other settings keep their defaults.
ui::OverlayAnchor history_overlay_anchor() {
    ui::OverlayAnchor anchor;
    anchor.corner = ui::OverlayAnchor::Corner::BelowRight;
    return anchor;
}

}  // namespace zevadev::app
