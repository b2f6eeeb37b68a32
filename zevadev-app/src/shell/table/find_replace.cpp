/*
 * Backs the dialog that finds and replaces text in one column, previewing the change before
 * writing it. The free functions turn the form into a store request, compare two requests, decide
 * when the buttons work and run the request through `run_field_change`. The modal holds the texts,
 * flags and last preview, and rebuilds its request and button states from them on each draw.
 * Editing a text or a flag empties the preview, so Replace needs a new one. Both buttons go
 * through `start_tool_step`, which receives the two run functions.
 */
#include "shell/table/find_replace.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/tool_modal.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

// Copies the form one to one, with no trimming, so spaces in the Find text reach the store as
// typed. An option added to `FormInput` must be copied here and compared in
// `same_find_replace_request`, or a preview made with another setting would still enable Replace.
storage::FindReplaceRequest build_find_replace_request(const std::string& field_id,
                                                       const find_replace::FormInput& input) {
    storage::FindReplaceRequest r;
    r.field_id = field_id;
    r.options.find = input.find;
    r.options.replacement = input.replace;
    r.options.regex = input.regex;
    r.options.case_insensitive = input.case_insensitive;
    r.options.whole_cell = input.whole_cell;
    r.options.only_empty = input.only_empty;
    return r;
}

// Compares the field and the six options that `build_find_replace_request` sets. A preview for "a"
// with `regex` off therefore does not match a form asking for "a" with `regex` on. The table is
// not compared, as it is fixed when the modal opens.
bool same_find_replace_request(const storage::FindReplaceRequest& a,
                               const storage::FindReplaceRequest& b) {
    const auto& x = a.options;
    const auto& y = b.options;
    return a.field_id == b.field_id && x.find == y.find && x.replacement == y.replacement &&
           x.regex == y.regex && x.case_insensitive == y.case_insensitive &&
           x.whole_cell == y.whole_cell && x.only_empty == y.only_empty;
}

std::string find_replace_summary(const storage::FindReplacePreview& preview) {
    // Only a count of exactly 1 takes the singular: 0 gives "0 cells", 1 gives "1 cell", 12 gives
    // "12 cells".
    auto cells = [](std::uint64_t n) { return std::to_string(n) + (n == 1 ? " cell" : " cells"); };
    std::string out = cells(preview.changed) + " will change";
    if (preview.refused != 0)
        out += "; " + cells(preview.refused) + " would not fit this field and stay as they are";
    return out;
}

bool find_replace_preview_enabled(const find_replace::FormInput& input, bool busy) {
    // Filling empty cells needs no search text, so an empty Find blocks only the other modes. The
    // test is for empty, not blank: a single space is a valid search.
    if (!input.only_empty && input.find.empty()) return false;
    return !busy;
}

bool find_replace_apply_enabled(const find_replace::PreviewSlot& slot,
                                const storage::FindReplaceRequest& current, bool busy) {
    // The kind is tested first because the count means something only in a ready slot. Emptying
    // the slot on an edit cannot stop a preview already running, so its late result is held back
    // by the request comparison.
    return !busy && slot.kind == find_replace::PreviewSlot::Kind::Ready &&
           slot.preview.changed > 0 && same_find_replace_request(slot.request, current);
}

std::expected<storage::FindReplacePreview, std::string> run_find_replace_preview(
    const WorkspaceStoreAccess& access, const std::string& table_id,
    const storage::FindReplaceRequest& request) {
    // The lambda may capture by reference because its result is what this call returns, so it has
    // run by then.
    return run_field_change(access, FieldChangeKind::Edit, [&](const storage::StoreHandle& store) {
        return storage::preview_find_replace(store, table_id, request);
    });
}

std::expected<void, std::string> run_find_replace_cells(
    const WorkspaceStoreAccess& access, const std::string& table_id,
    const storage::FindReplaceRequest& request) {
    auto done =
        run_field_change(access, FieldChangeKind::Edit, [&](const storage::StoreHandle& store) {
            return storage::find_replace_cells(store, table_id, request, false);
        });
    // The store's result value is dropped on success; callers get only the error sentence.
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

namespace {

// What the modal keeps from its opening.
using Opening = ToolOpening;

// The modal's state and drawing. The flags live in `options_` and the texts in the two inputs.
// `busy_` is only read by the class itself; `start_tool_step` reaches it as a friend.
class FindReplaceModal {
public:
    FindReplaceModal(std::shared_ptr<Opening> opening, ui::Entity<ui::TextInput> find,
                     ui::Entity<ui::TextInput> replace)
        : opening_(std::move(opening)), find_(std::move(find)), replace_(std::move(replace)) {}

    // To be called once, right after the entity is made, because the constructor has no handle to
    // its own entity yet. A second call would subscribe to both inputs again.
    void set_self(ui::WeakEntity<FindReplaceModal> self) {
        self_ = self;
        // Any edit of either text throws the preview away.
        for (auto* input : {&find_, &replace_}) {
            subscriptions_.push_back(
                input->subscribe<ui::TextInputEvent>([self](const ui::TextInputEvent& e) {
                    // Other events of the input leave the preview standing, since they do not
                    // alter the request.
                    if (e.kind != ui::TextInputEvent::Kind::Changed) return;
                    (void)self.update([](FindReplaceModal& m, ui::EntityContext& cx) {
                        m.preview_ = {};
                        cx.notify();
                    });
                }));
        }
    }
    const ui::Entity<ui::TextInput>& find_input() const { return find_; }

    // The text members of `options_` are not kept up to date, so the copy is completed from the
    // live inputs. Callers should use this method and not `options_` when they need the whole
    // form.
    find_replace::FormInput input() const {
        find_replace::FormInput in = options_;
        in.find = find_.read([](const ui::TextInput& t) { return t.text(); });
        in.replace = replace_.read([](const ui::TextInput& t) { return t.text(); });
        return in;
    }
    // Reads the form at the moment of the call, not as it was last drawn.
    storage::FindReplaceRequest current_request() const {
        return build_find_replace_request(opening_->field_id, input());
    }

    Element render(ui::ViewContext<FindReplaceModal>& cx) {
        const ui::Theme& theme = cx.app().theme();
        auto self = cx.weak();
        // Read once, so that the request, the dimmed Find box and the button states of one drawing
        // agree with each other.
        const auto in = input();
        const auto request = build_find_replace_request(opening_->field_id, in);
        const auto focus_of = [](const ui::Entity<ui::TextInput>& input) {
            return input.read([](const ui::TextInput& t) { return t.focus_handle(); });
        };
        auto body =
            Element::div()
                .id("find-replace-modal-body")
                .flex_col()
                .gap(px(10))
                // Tab and Shift+Tab move between the two texts, as in any dialog.
                .capture_key_down([find = focus_of(find_), replace = focus_of(replace_)](
                                      const ui::KeyDownEvent& e, ui::EventContext& ecx) {
                    if (e.keystroke.key != "tab") return;
                    ui::Window& w = ecx.window();
                    // With the focus elsewhere in the dialog, Tab keeps its usual handling.
                    if (!w.is_focused(find) && !w.is_focused(replace)) return;
                    // With just two stops, forward and backward are the same move, so Shift is not
                    // looked at.
                    w.focus(w.is_focused(find) ? replace : find);
                    ecx.stop_propagation();
                })
                .child(Element::div()
                           .id("find-replace-find")
                           .disabled(in.only_empty)
                           .opacity(in.only_empty ? 0.5f : 1.0f)
                           .child(Element::view(find_)))
                .child(Element::div().id("find-replace-replace").child(Element::view(replace_)));
        // Each row carries a pointer to the flag it drives, so one loop and one click handler
        // serve the four checkboxes.
        struct Option {
            const char* id;
            const char* label;
            bool find_replace::FormInput::*flag;
        };
        for (const Option& o :
             {Option{"find-replace-regex", "Regular expression", &find_replace::FormInput::regex},
              Option{"find-replace-case", "Ignore case",
                     &find_replace::FormInput::case_insensitive},
              Option{"find-replace-whole", "Whole cell only", &find_replace::FormInput::whole_cell},
              Option{"find-replace-empty", "Only fill empty cells",
                     &find_replace::FormInput::only_empty}}) {
            const bool on = options_.*(o.flag);
            body.child(
                tool_checkbox(o.id, o.label, on)
                    .on_click([self, flag = o.flag, on](const ui::ClickEvent&, ui::EventContext&) {
                        (void)self.update([&](FindReplaceModal& m, ui::EntityContext& c) {
                            // Sets the opposite of the value that was drawn, not of the value held
                            // now. Two clicks handled before a redraw set the same value twice
                            // instead of toggling back.
                            m.options_.*flag = !on;
                            m.preview_ = {};
                            c.notify();
                        });
                    }));
        }
        using Kind = find_replace::PreviewSlot::Kind;
        if (preview_.kind == Kind::Failed) {
            body.child(Element::text(preview_.message)
                           .id("find-replace-message")
                           .text_color(theme.color("danger")));
        } else if (preview_.kind == Kind::Ready) {
            auto area = Element::div().id("find-replace-preview-area").flex_col().gap(px(4));
            area.child(
                Element::text(find_replace_summary(preview_.preview)).id("find-replace-summary"));
            std::size_t i = 0;
            for (const auto& sample : preview_.preview.samples) {
                // The ids count from 0 in the order of the samples, so the first line is
                // "find-replace-sample-0".
                area.child(Element::text(sample.before + " \u2192 " + sample.after)
                               .id("find-replace-sample-" + std::to_string(i++))
                               .text_color(theme.color("muted_text")));
            }
            body.child(std::move(area));
        }

        auto opening = opening_;
        const bool can_preview = find_replace_preview_enabled(in, busy_);
        const bool can_apply = find_replace_apply_enabled(preview_, request, busy_);
        auto buttons =
            Element::div()
                .flex_row()
                .gap(px(8))
                .justify(ui::Justify::End)
                .child(button_labeled(theme, "find-replace-cancel", "Cancel")
                           .on_click([opening](const ui::ClickEvent&, ui::EventContext& ecx) {
                               // The handle is read through the shared opening at click time,
                               // because `open_find_replace_modal` fills it in only after the
                               // modal was pushed.
                               ecx.window().close_modal(opening->modal);
                           }))
                .child(button_labeled(theme, "find-replace-preview", "Preview")
                           .disabled(!can_preview)
                           .on_click(
                               [self, can_preview](const ui::ClickEvent&, ui::EventContext& ecx) {
                                   // The flag of the last drawing is tested here besides the
                                   // disabled mark, so a click that still gets through starts
                                   // nothing.
                                   if (can_preview) start(self, false, ecx.window());
                               }))
                .child(
                    button_labeled(theme, "find-replace-apply", "Replace")
                        .disabled(!can_apply)
                        .on_click([self, can_apply](const ui::ClickEvent&, ui::EventContext& ecx) {
                            if (can_apply) start(self, true, ecx.window());
                        }));
        return Element::div()
            .id("find-replace-modal")
            .size_full()
            .items_center()
            .justify_center()
            .child(
                dialog_panel(theme, "find-replace-dialog", 460)
                    .child(Element::text("Find and replace in " + opening_->title).font_weight(600))
                    .child(std::move(body))
                    .child(std::move(buttons)));
    }

private:
    // A Preview run asks for the form as it is; Replace applies the request the shown preview
    // was made for.
    static void start(const ui::WeakEntity<FindReplaceModal>& self, bool apply, ui::Window& window) {
        // One step function serves both buttons: `apply` tells it which of the two runs is wanted.
        start_tool_step(self, apply, window, &run_find_replace_preview, &run_find_replace_cells);
    }
    template <class Modal, class PreviewFn, class ApplyFn>
    friend void app::start_tool_step(const ui::WeakEntity<Modal>&, bool, ui::Window&, PreviewFn,
                                     ApplyFn);

    std::shared_ptr<Opening> opening_;
    ui::Entity<ui::TextInput> find_, replace_;
    ui::WeakEntity<FindReplaceModal> self_;
    std::vector<ui::Subscription> subscriptions_;
    find_replace::FormInput options_;  // the flags; the texts live in the inputs
    find_replace::PreviewSlot preview_;
    bool busy_ = false;
};

}  // namespace

void open_find_replace_modal(Shell& shell, std::size_t column, ui::Window& window) {
    const std::string* table_id = active_table_id(shell);
    if (!table_id || !shell.grid) return;
    auto access = shell_store_access(shell);
    // The empty alternative means there is no workspace store to work on.
    if (std::holds_alternative<std::monostate>(access)) return;
    auto opening = std::make_shared<Opening>();
    bool found = false;
    shell.grid->read([&](const GridView& g) {
        if (column >= g.fields().size()) return;
        found = true;
        // The field is remembered by id, so a later change of the column order does not point the
        // dialog at another field.
        opening->field_id = g.fields()[column].id;
        const auto& titles = g.column_info().titles;
        // The title list may be shorter than the field list; the heading then ends without a name.
        opening->title = column < titles.size() ? titles[column] : std::string();
    });
    if (!found) return;
    opening->access = std::move(access);
    opening->table_id = *table_id;
    opening->shell = shell.self;
    ui::TextInput::Options find_options;
    find_options.id = "find-replace-find-input";
    find_options.placeholder = "Find";
    ui::TextInput::Options replace_options;
    replace_options.id = "find-replace-replace-input";
    replace_options.placeholder = "Replace with";
    auto modal =
        ui::make_entity<FindReplaceModal>(opening, ui::make_entity<ui::TextInput>(find_options),
                                          ui::make_entity<ui::TextInput>(replace_options));
    // The modal keeps this handle to itself, so it must be weak: a strong one would be a cycle
    // that keeps the modal alive after closing.
    auto weak = modal.downgrade();
    modal.update([&](FindReplaceModal& m, ui::EntityContext&) { m.set_self(weak); });
    const auto focus = modal.read([](const FindReplaceModal& m) {
        return m.find_input().read([](const ui::TextInput& t) { return t.focus_handle(); });
    });
    // The handle exists only from here on. It goes into the opening that the modal already shares,
    // which is how Cancel finds it.
    opening->modal = window.push_modal(modal);
    // Posted rather than set at once, so the focus moves after the current call has finished with
    // the modal in place.
    window.app().executors().foreground().post([&window, focus] { window.focus(focus); });
}

}  // namespace zevadev::app
