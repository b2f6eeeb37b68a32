/*
 * Lets the user edit the choices of a select field in a modal and saves them through the store in
 * the background. open_select_options_editor copies the field's choices into a form and pushes the
 * modal; row actions change only that form, and Save turns it into edit specs. An unconfirmed save
 * previews the edit and writes only if no cell would be cleared; otherwise the count comes back
 * and the next save counts as confirmed, unless a row action comes between. On success the
 * completion callback closes the modal and refreshes the shell.
 */
#include "shell/table/select_options.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "shell/history/history_panel.hpp"
#include "shell/shell.hpp"
#include "shell/table/choice_colors.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/chrome/history_state.hpp"
#include "shell/ui/controls.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/storage/tables/field_type_change.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/view.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace select_options {

namespace {
// The order must follow the numeric values of model::SelectColor, because select_color_label uses
// them as the index: 0 gives "Blue" and 9 gives "Gray".
constexpr std::string_view kLabels[] = {"Blue",   "Cyan", "Teal", "Green",  "Yellow",
                                        "Orange", "Red",  "Pink", "Purple", "Gray"};
}

std::string_view select_color_label(model::SelectColor color) {
    const auto i = static_cast<std::size_t>(color);
    // A value past the table falls back to the last entry, so 12 reads as "Gray" instead of
    // reading out of bounds.
    return i < std::size(kLabels) ? kLabels[i] : kLabels[9];
}

std::string select_color_key(model::SelectColor color) {
    std::string key(select_color_label(color));
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, and plain char may be signed.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

std::string clear_warning(std::uint64_t cells) {
    return std::to_string(cells) + (cells == 1 ? " cell uses" : " cells use") +
           " a deleted option and will be cleared. Undo restores them.";
}

}  // namespace select_options

namespace {

using namespace select_options;
using ui::Element;
using ui::px;

// The outcome of one save.
struct SaveOutcome {
    // Failed sets only `message` and ConfirmClear only `count`. Saved is the default, so an empty
    // SaveOutcome means success.
    enum class Kind : std::uint8_t { Saved, ConfirmClear, Failed } kind = Kind::Saved;
    std::uint64_t count = 0;
    std::string message;
};

// Shared by the modal and its handlers through one shared_ptr, because `modal` can be filled in
// only after the modal has been pushed. The ids are copies, so a save still targets the table the
// editor was opened on if another one becomes active meanwhile.
struct Captured {
    std::string table_id, field_id, title;
    ui::WeakEntity<Shell> shell;
    ui::ModalHandle modal;
};

ui::Entity<ui::TextInput> name_input(const std::string& text) {
    ui::TextInput::Options options;
    options.id = "select-option-input";
    options.placeholder = "Option name";
    auto input = ui::make_entity<ui::TextInput>(options);
    input.update([&](ui::TextInput& t, ui::EntityContext& cx) { t.set_text(text, true, cx); });
    return input;
}

// Runs as the background half of a save and touches no UI state: it works only on the captured ids
// and the plain specs. Unconfirmed, it previews and may stop before writing; confirmed, it goes
// straight to the edit.
SaveOutcome run_select_options_save(const WorkspaceStoreAccess& access, const Captured& c,
                                    const std::vector<model::ChoiceEdit>& specs, bool confirmed) {
    if (!confirmed) {
        auto preview = run_field_change(
            access, FieldChangeKind::Preview,
            [&](const storage::StoreHandle& store)
                -> std::expected<storage::TypeChangePreview, model::StorageError> {
                // The specs are first turned into the field type they would produce, since the
                // preview compares the cells with a type and not with a list of edits.
                auto type = storage::plan_select_options_edit(store, c.table_id, c.field_id, specs);
                if (!type) return std::unexpected(type.error());
                return storage::preview_field_type_change(store, c.table_id, c.field_id, *type);
            });
        if (!preview) return {SaveOutcome::Kind::Failed, 0, preview.error()};
        // Cells with content that would become empty are the report's dropped ones.
        if (preview->dropped > 0) return {SaveOutcome::Kind::ConfirmClear, preview->dropped, {}};
    }
    auto saved =
        run_field_change(access, FieldChangeKind::Edit, [&](const storage::StoreHandle& store) {
            return storage::edit_select_options(store, c.table_id, c.field_id, specs);
        });
    if (!saved) return {SaveOutcome::Kind::Failed, 0, saved.error()};
    return {};
}

// Holds the working copy of the options in form_ and draws it. Handlers reach the modal through a
// weak handle and call notify after a change, so that render runs again with the new form.
class SelectOptionsModal {
public:
    SelectOptionsModal(std::shared_ptr<Captured> captured, Form form)
        : captured_(std::move(captured)), form_(std::move(form)) {}

    // Rebuilds the whole dialog from form_. Row indexes go into the element ids and handlers, so
    // they describe the order at the time of this render; the row actions check them again before
    // use.
    Element render(ui::ViewContext<SelectOptionsModal>& cx) {
        const ui::Theme& theme = cx.app().theme();
        const bool dark = theme.mode == ui::Appearance::Dark;
        auto self = cx.weak();
        auto shell = captured_->shell.upgrade();
        auto body = Element::div().id("select-options-modal-body").flex_col().gap(px(8));
        const std::size_t n = form_.rows.size();
        for (std::size_t i = 0; i < n; ++i) {
            const auto& row = form_.rows[i];
            const auto index = static_cast<std::int64_t>(i);
            auto swatch = [&](model::SelectColor color, ui::ElementId id) {
                auto chip = choice_chip_colors(color, dark);
                return Element::div()
                    .id(std::move(id))
                    .size(px(14))
                    .flex_none()
                    .rounded(px(7))
                    .bg(ui::to_rgba(chip.background));
            };
            auto trigger =
                Element::div()
                    .flex_row()
                    .items_center()
                    .p(px(6))
                    .rounded(px(6))
                    .tooltip("Color")
                    .child(swatch(row.color, ui::ElementId("select-option-swatch", index)));
            // The index keeps the ids of the rows' dropdowns apart: they would otherwise share one
            // id.
            const std::string trigger_id = ui::ElementId("select-option-color", index).text();
            std::vector<controls::DropdownItem> colors;
            // The bound matches the ten entries of kLabels and the modulus in add_row; a new
            // colour has to be added in all three places.
            for (std::uint8_t k = 0; k < 10; ++k) {
                const auto color = static_cast<model::SelectColor>(k);
                controls::DropdownItem item;
                item.id = "select-color-" + select_color_key(color);
                item.label = std::string(select_color_label(color));
                item.checked = color == row.color;
                // Runs after render has returned, so the row index and colour are captured by
                // value and the modal is reached through the weak handle.
                item.action = [self, i, color](Shell&, ui::Window&) {
                    (void)self.update([&](SelectOptionsModal& m, ui::EntityContext& c) {
                        m.set_select_option_color(i, color);
                        c.notify();
                    });
                };
                colors.push_back(std::move(item));
            }
            // Stays an empty element when the shell is gone, because the dropdown can be built
            // only with a Shell to read.
            Element color_control = Element::div();
            if (shell)
                shell.read([&](const Shell& s) {
                    color_control = controls::dropdown(s, std::move(trigger), trigger_id, 160,
                                                       std::move(colors));
                });
            // Builds the up, down and delete buttons of a row. `act` is copied into the click
            // handler and is followed by notify, so the row methods need not redraw by themselves.
            auto icon_button = [&](const char* name, const char* icon, const char* tip,
                                   bool disabled, std::function<void(SelectOptionsModal&)> act) {
                return Element::div()
                    .id(ui::ElementId(name, index))
                    .p(px(6))
                    .rounded(px(6))
                    .tooltip(tip)
                    .disabled(disabled)
                    .opacity(disabled ? 0.4f : 1.0f)
                    .cursor(disabled ? ui::CursorStyle::NotAllowed : ui::CursorStyle::Pointer)
                    .child(Element::icon(icon).size(px(14)))
                    .on_click([self, disabled, act](const ui::ClickEvent&, ui::EventContext&) {
                        // The handler checks the flag itself, so a click that reaches a greyed-out
                        // button changes nothing.
                        if (disabled) return;
                        (void)self.update([&](SelectOptionsModal& m, ui::EntityContext& c) {
                            act(m);
                            c.notify();
                        });
                    });
            };
            // Up is disabled on the first row and down on the last, so a single row has both
            // disabled. Remove stays enabled on every row, which lets the list become empty.
            body.child(
                Element::div()
                    .flex_row()
                    .items_center()
                    .gap(px(4))
                    .child(std::move(color_control))
                    .child(Element::div()
                               .id(ui::ElementId("select-option-name", index))
                               .grow()
                               .h(px(32))
                               .px_(px(8))
                               .rounded(px(6))
                               .border(1, theme.color("border"))
                               .child(Element::view(row.name)))
                    .child(icon_button("select-option-up", "arrow-up", "Move up", i == 0,
                                       [i](SelectOptionsModal& m) { m.move_up(i); }))
                    .child(icon_button("select-option-down", "arrow-down", "Move down", i + 1 == n,
                                       [i](SelectOptionsModal& m) { m.move_down(i); }))
                    .child(icon_button("select-option-delete", "trash", "Remove option", false,
                                       [i](SelectOptionsModal& m) { m.remove_row(i); })));
        }
        body.child(Element::div()
                       .id("select-option-add")
                       .flex_row()
                       .items_center()
                       .gap(px(6))
                       .cursor(ui::CursorStyle::Pointer)
                       .child(Element::icon("plus").size(px(14)))
                       .child(Element::text("Add option"))
                       .on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
                           // Carried out of the update so that the focus moves only after the row
                           // has been added and the update has ended. It stays empty if the modal
                           // no longer exists, and then the focus is left alone.
                           std::optional<ui::FocusHandle> focus;
                           (void)self.update([&](SelectOptionsModal& m, ui::EntityContext& c) {
                               focus = m.add_row();
                               c.notify();
                           });
                           if (focus) ecx.window().focus(*focus);
                       }));
        if (form_.error)
            body.child(Element::text(*form_.error)
                           .id("select-options-error")
                           .text_color(theme.color("danger")));
        else if (form_.pending_clear)
            body.child(Element::text(clear_warning(*form_.pending_clear))
                           .id("select-options-confirm")
                           .text_color(theme.color("danger")));
        auto button = [&](std::string id, std::string caption) {
            return button_labeled(theme, std::move(id), std::move(caption));
        };
        // Copies the shared_ptr so that the Cancel handler owns the data and reads the modal
        // handle at click time, when open_select_options_editor has stored it.
        auto captured = captured_;
        auto footer =
            Element::div()
                .flex_row()
                .gap(px(8))
                .justify(ui::Justify::End)
                .child(button("select-options-cancel", "Cancel")
                           .on_click([captured](const ui::ClickEvent&, ui::EventContext& ecx) {
                               // Drops the form without saving. It does not cancel a save that is
                               // already queued, whose callback still refreshes the shell on
                               // success.
                               ecx.window().close_modal(captured->modal);
                           }))
                .child(
                    button("select-options-save", form_.pending_clear ? "Clear and save" : "Save")
                        .disabled(form_.saving)
                        .on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
                            (void)self.update([&](SelectOptionsModal& m, ui::EntityContext& c) {
                                // Hands over the weak handle so that the completion callback can
                                // find this modal again, or find that it is gone.
                                m.save_select_options(ecx.window(), self);
                                c.notify();
                            });
                        }));
        return Element::div()
            .id("select-options-modal")
            .size_full()
            .items_center()
            .justify_center()
            .child(dialog_panel(theme, "select-options-dialog", 440)
                       .child(Element::text("Edit options of " + captured_->title).font_weight(600))
                       .child(std::move(body))
                       .child(std::move(footer)));
    }

    // ---- row actions: each clears the warning and the error
    ui::FocusHandle add_row() {
        // Cycles through the palette by the current number of rows: with 3 rows the new one gets
        // value 3, Green, and with 10 it starts again at Blue. After a removal a colour can
        // therefore repeat.
        const auto color = static_cast<model::SelectColor>(form_.rows.size() % 10);
        // The missing id marks the row as a new choice; rows loaded from the field keep theirs.
        form_.rows.push_back({std::nullopt, name_input(""), color});
        touched();
        // Returned rather than focused here, because setting the focus needs the window, which the
        // click handler has.
        return form_.rows.back().name.read([](const ui::TextInput& t) { return t.focus_handle(); });
    }
    // Swaps whole rows, so id, name input and colour travel together. The row order is the order
    // in which the specs are sent to the store.
    void move_up(std::size_t i) {
        if (i > 0 && i < form_.rows.size()) std::swap(form_.rows[i - 1], form_.rows[i]);
        touched();
    }
    void move_down(std::size_t i) {
        // Written as i + 1 < size so that the last row is left alone: with 3 rows, index 2 does
        // nothing.
        if (i + 1 < form_.rows.size()) std::swap(form_.rows[i], form_.rows[i + 1]);
        touched();
    }
    // Takes the row out of the form only. The stored choice is untouched until a save sends specs
    // without its id.
    void remove_row(std::size_t i) {
        if (i < form_.rows.size())
            form_.rows.erase(form_.rows.begin() + static_cast<std::ptrdiff_t>(i));
        touched();
    }
    // An index past the end changes no colour, but the warning and error are still cleared.
    void set_select_option_color(std::size_t i, model::SelectColor color) {
        if (i < form_.rows.size()) form_.rows[i].color = color;
        touched();
    }

    void save_select_options(ui::Window& window, ui::WeakEntity<SelectOptionsModal> self) {
        // Allows one save at a time: a second click before the callback has reset the flag is
        // ignored.
        if (form_.saving) return;
        auto shell = captured_->shell.upgrade();
        if (!shell) return;
        // Names are read out of the text inputs now, so the background work gets plain strings and
        // never reads a UI entity.
        std::vector<model::ChoiceEdit> specs;
        for (const auto& row : form_.rows)
            specs.push_back({row.name.read([](const ui::TextInput& t) { return t.text(); }), row.id,
                             row.color});
        // A count left by the previous save means that this click is the confirmation. It is read
        // from the form now, so a later row action cannot alter a save already queued.
        const bool confirmed = form_.pending_clear.has_value();
        // Set only after the early returns above, which would otherwise leave Save disabled with
        // no callback to enable it.
        form_.saving = true;
        WorkspaceStoreAccess access;
        // Copies the access route out of the shell before queueing, so the background work does
        // not need the shell.
        shell.read([&](const Shell& s) { access = shell_store_access(s); });
        ui::App* app = &window.app();
        ui::Window* origin = &window;
        // The first lambda does the store work with its own copies; the second receives the
        // outcome and updates the modal and the shell.
        enqueue_field_change<SaveOutcome>(
            *app, access,
            [captured = *captured_, specs = std::move(specs),
             confirmed](const WorkspaceStoreAccess& a) {
                return run_select_options_save(a, captured, specs, confirmed);
            },
            [self, captured = captured_, app, origin](SaveOutcome outcome) {
                // `origin` is a raw pointer and the window may have closed during the save, so it
                // is looked up among the open windows before it is used. If it is absent, the
                // outcome is dropped.
                auto open = app->windows();
                if (std::find(open.begin(), open.end(), origin) == open.end()) return;
                (void)self.update([&](SelectOptionsModal& m, ui::EntityContext& c) {
                    // Reset on every outcome, so that the user can try again after a failure or
                    // confirm a clear.
                    m.form_.saving = false;
                    if (outcome.kind == SaveOutcome::Kind::Failed) m.form_.error = outcome.message;
                    // For a count of 3 the next render labels the button "Clear and save", and the
                    // next save takes it as confirmed.
                    if (outcome.kind == SaveOutcome::Kind::ConfirmClear)
                        m.form_.pending_clear = outcome.count;
                    c.notify();
                });
                // A failure or a request for confirmation leaves the modal open with its rows
                // intact.
                if (outcome.kind != SaveOutcome::Kind::Saved) return;
                // Only this modal closes, and only while it is still open.
                origin->close_modal(captured->modal);
                (void)captured->shell.update([&](Shell& s, ui::EntityContext& c) {
                    // The grid still shows the old options and cells, and the edit has changed
                    // what can be undone, so both are refreshed.
                    reload_active_table(s, *app);
                    refresh_history_state(s, *app);
                    c.notify();
                });
            });
    }

private:
    // The count belongs to the rows as they were at the last save. Dropping it makes the next save
    // preview again, so a confirmation for 3 cells cannot cover an option removed afterwards.
    void touched() {
        form_.pending_clear.reset();
        form_.error.reset();
    }

    std::shared_ptr<Captured> captured_;
    Form form_;
};

}  // namespace

// Every check comes before the push, so a request that does not fit leaves the window unchanged.
void open_select_options_editor(Shell& shell, std::size_t column, ui::Window& window) {
    const std::string* table_id = active_table_id(shell);
    if (!table_id || !shell.grid) return;
    // Copied out of the grid so that it can be used after the read ends; it stays empty when
    // `column` is past the last field.
    std::optional<model::Field> field;
    shell.grid->read([&](const GridView& g) {
        if (column < g.fields().size()) field = g.fields()[column];
    });
    if (!field) return;
    const auto* config = field->field_type.if_select();
    if (!config) return;
    Form form;
    // Each row keeps the id of its choice, so a renamed option is sent as an edit of that choice
    // and not as a new one.
    for (const auto& choice : config->choices)
        form.rows.push_back({choice.id, name_input(choice.name), choice.color});
    // Created before the modal, which needs it in its constructor, and completed with the handle
    // that push_modal returns. Both sides share the object, so the modal sees the handle too.
    auto captured = std::make_shared<Captured>();
    captured->table_id = *table_id;
    captured->field_id = field->id;
    captured->title = field->label;
    captured->shell = shell.self;
    captured->modal =
        window.push_modal(ui::make_entity<SelectOptionsModal>(captured, std::move(form)));
}

}  // namespace zevadev::app
