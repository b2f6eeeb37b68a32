#pragma once

// The searchable list inside the block editor's pick popovers: the option rows of one pick over
// the shared field-pick search, created when the popover opens and kept until it closes, so the
// rows and highlight stay those of that moment while the editor redraws around it. A confirm
// reports the display position; `PickRows::option_at` maps it back to the row as built, which a
// search never changes. UI thread only.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "shell/table/controls/fields.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/events.hpp"
#include "zevadev/ui/searchable_list.hpp"

namespace zevadev::app {

inline constexpr double kPickPopoverWidth = 296;
inline constexpr double kPickPopoverMaxHeight = 440;

// One option of a pick: its position in the list as built and the field or table id it stands
// for (none for fixed options and for the "none" row).
struct FieldOption {
    std::size_t index = 0;
    std::optional<std::string> value;
    bool operator==(const FieldOption&) const = default;
};

// The SearchableList delegate: rows "<prefix>:<position>", "No matches" when none is left.
class PickRows {
public:
    PickRows(FieldPicks picks, std::vector<FieldOption> rows)
        : picks_(std::move(picks)), rows_(std::move(rows)) {}

    std::size_t row_count() const { return picks_.matches.size(); }
    std::optional<ui::Element> render_row(std::size_t row, bool selected,
                                          const ui::Theme& theme) const;
    void search(std::string trimmed_query) { search_field_picks(picks_, trimmed_query); }
    ui::Element render_empty(const ui::Theme& theme) const;

    const FieldPicks& picks() const { return picks_; }
    // The option row shown at display position `position`; none past the matches.
    std::optional<FieldOption> option_at(std::size_t position) const;

private:
    FieldPicks picks_;
    std::vector<FieldOption> rows_;
};

using PickList = ui::SearchableList<PickRows>;

// A pick list over `labels` and `rows` (one per label): every row shown in option order, the
// current row highlighted. Its element id is "interface-pick-<n>", n new per list.
ui::Entity<PickList> picker_list_state(std::vector<std::string> labels,
                                       std::vector<FieldOption> rows,
                                       std::optional<std::size_t> current,
                                       std::string row_id_prefix);

// The current row of a field pick: 1 + the position of the first field with the id, else the
// "none" row 0.
std::size_t field_pick_current(const std::vector<std::pair<std::string, std::string>>& fields,
                               const std::optional<std::string>& current_id);

// The fields a chart may split by, as (id, label) in table order: text, URL, e-mail, phone and
// single select fields, and formulas known to give text.
std::vector<std::pair<std::string, std::string>> split_by_fields(
    const std::vector<model::Field>& fields);

// The open pick popover of the block editor: its trigger, its list and the list's confirms.
struct EditorPickPopover {
    std::string trigger_id;
    ui::Entity<PickList> list;
    ui::Subscription confirm;
    ui::FocusHandle focus = ui::FocusHandle::make();
};

}  // namespace zevadev::app
