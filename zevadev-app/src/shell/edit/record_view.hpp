#pragma once

// The record view: one record of the open table as a form beside the grid, every field of the
// view's field order with its name and value; text values are edited in place and select
// options picked or created. Writes use the grid's write routines; after a successful one the
// grid's row is patched, the history refreshed and the record read again.
//
// Design notes
// - States: Loading -> Loaded | Failed. A reread keeps the Loaded row on screen until it ends.
//   A result for another record than the one shown is dropped.
// - At most one text edit or choice edit is open. While a write runs (`saving`) further commits
//   and picks do nothing. A failed write keeps the editor open with its text and shows the
//   failure; a success closes it.
// - An empty choice query ignores Enter, so no option is picked by accident.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/edit/choice_picker.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"

namespace zevadev::ui {
class Executors;
struct Theme;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

// The record as the form shows it, by field index, with the table's fields as read with it (a
// created option is among them).
struct RecordValues {
    std::vector<model::Field> fields;
    std::vector<std::string> display_texts;
    std::vector<std::vector<std::string>> choice_ids;  // select cells' ids, in the cell's order
};

// Reads one record of the table and prepares it as the grid would; "This row was deleted."
// when it is gone.
std::expected<RecordValues, std::string> read_record_values(
    const desktop_runtime::WorkspaceConnection& connection, const std::string& table_id,
    const std::vector<model::Field>& fields, const std::string& record_id);

// What the form needs of its owner, all on the UI thread.
struct RecordViewHost {
    std::string table_id;
    std::vector<model::Field> fields;
    std::vector<std::size_t> field_order;  // the view's order, hidden fields included
    std::vector<bool> editable;
    bool dark_theme = false;
    // The grid's held row of the record, patched after a write.
    std::function<void(const std::string& record_id, std::size_t field, std::string text)>
        apply_to_grid;
    std::function<void(std::optional<std::string>, ui::EntityContext&)> set_table_error;
    std::function<void()> refresh_history;
};

class RecordView {
public:
    using Reach = std::function<void(std::function<void(RecordView&, ui::EntityContext&)>)>;

    RecordView(ui::Executors& executors, desktop_runtime::WorkspaceConnection connection,
               RecordViewHost host, Reach reach, std::string record_id);

    const std::string& record_id() const { return record_id_; }
    bool loading() const { return state_.index() == 0; }
    bool saving() const { return saving_; }

    // Reads the record (on opening and after each write).
    void load();
    void begin_field_edit(std::size_t field, ui::Window& window, ui::EntityContext& cx);
    void commit_field_edit(ui::EntityContext& cx);
    void begin_choice_edit(std::size_t field, ui::Window& window, ui::EntityContext& cx);
    // Enter in the picker's query: the first match, else a new option; nothing for an empty
    // query.
    void choose_from_query(ui::EntityContext& cx);
    void pick_choice(std::size_t field, std::optional<std::string> choice_id,
                     std::optional<std::string> create_name, ui::EntityContext& cx);

    // The panel "record-view" with its close button "record-view-close".
    ui::Element render(const ui::Theme& theme, std::function<void(ui::Window&)> on_close);

private:
    struct TextEdit {
        std::size_t field = 0;
        std::string opened_text;
        ui::Entity<ui::TextInput> input;
        ui::Subscription events;
    };
    struct ChoiceEdit {
        std::size_t field = 0;
        ui::Entity<ui::TextInput> query;
        ui::Subscription events;
    };
    void apply_loaded(std::expected<RecordValues, std::string> result);
    void finish_write(std::size_t field, std::expected<std::string, std::string> result,
                      ui::EntityContext& cx);
    std::string input_text(const ui::Entity<ui::TextInput>& input) const;

    ui::Executors& executors_;
    desktop_runtime::WorkspaceConnection connection_;
    RecordViewHost host_;
    Reach reach_;
    std::string record_id_;
    std::variant<std::monostate, std::string, RecordValues> state_;  // loading, failed, loaded
    std::optional<TextEdit> text_edit_;
    std::optional<ChoiceEdit> choice_edit_;
    bool saving_ = false;
};

}  // namespace zevadev::app
