#pragma once

// Field mentions in prompt inputs: the candidates (fields, then the paths inside JSON fields),
// the "Insert field" menu, the popup that follows a "{" being typed, and what choosing one
// writes into the text.
//
// The popup opens when the caret follows a "{" that is not closed yet on its line; what lies
// between them is the query. Typing "}" or moving the caret out of it closes the popup.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/table/enrichment/form_frame.hpp"
#include "shell/table/enrichment/method_form/method_form.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

inline constexpr std::size_t kMentionPopupRows = 50;

// `token` names the candidate in element ids (the field id, then the path); `label` is what the
// menus show and what goes between the braces.
struct MentionCandidate {
    std::string token, field_id, label;
    std::string lowered;  // the label lower-cased, for the popup's filter
    friend bool operator==(const MentionCandidate&, const MentionCandidate&) = default;
};

// Fields in order, each followed by its paths depth first; a field whose name holds a brace is
// left out with its paths (its placeholder could not be written).
std::vector<MentionCandidate> mention_candidates(
    const std::vector<FieldChoice>& fields,
    const std::map<std::string, std::vector<JsonPathNode>>& json_paths);
void push_path_candidates(std::vector<MentionCandidate>& out, const std::string& field_id,
                          const std::string& field_name, const std::vector<JsonPathNode>& nodes);

// The first 50 candidates whose lower-cased label contains `lowered_query`.
std::vector<const MentionCandidate*> mention_matches(
    const std::vector<MentionCandidate>& candidates, std::string_view lowered_query);

// The mention being typed at `caret` of `text`, for the input `input`; none when the caret is
// not inside an unclosed "{" on its line.
std::optional<MentionMenu> mention_at_caret(const std::string& input, std::string_view text,
                                            std::size_t caret);

// Replaces the selection (or inserts at the caret) with the optional placeholder of `label`.
void insert_chip_at_selection(ui::TextInput& input, const std::string& label,
                              ui::EntityContext& cx);

// The items of the "Insert field" menu, one per candidate, with its field's icon.
std::vector<SidebarMenuItem> insert_field_menu(const std::string& input_name,
                                               const std::vector<MentionCandidate>& candidates,
                                               const ui::Entity<ui::TextInput>& text_area,
                                               const FieldIcons* icons = nullptr);

// Full lower-casing; an ASCII text is folded without the Unicode tables. A field's paths are
// lowered apart from the field's name, which is lowered once.
std::string lower_label(std::string_view text);

// Replaces the mention `range` with the placeholder of `label`, focuses the text area and
// closes the popup (the last only while the sidebar shows the method form).
void choose_mention(EnrichmentSidebar& sidebar, const ui::Entity<ui::TextInput>& text_area,
                    const std::string& label, std::pair<std::size_t, std::size_t> range,
                    ui::Window* window);

// "enrichment-mention-{input}": the matching rows, or "No matching fields".
ui::Element mention_popup(const MentionMenu& menu, const std::vector<MentionCandidate>& candidates,
                          const ui::Entity<ui::TextInput>& text_area, const FieldIcons* icons,
                          const ui::WeakEntity<EnrichmentSidebar>& self, const ui::Theme& theme);

// Escape: closes the input's popup and keeps it closed while the same mention is typed on.
void dismiss_mention(EnrichmentSidebar& sidebar, const std::string& input_name);

// Follows a prompt input's typing: its chips, and the form's mention popup.
void watch_prompt_input(EnrichmentSidebar& sidebar, const ui::WeakEntity<EnrichmentSidebar>& self,
                        const std::string& input_name, const ui::Entity<ui::TextInput>& text_area,
                        const std::vector<FieldChoice>& field_choices);

}  // namespace zevadev::app
