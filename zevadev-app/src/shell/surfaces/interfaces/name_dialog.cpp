/*
 * Shows a modal with one text input and hands the trimmed text to a callback. open_name_dialog
 * makes the input and the view, then links them in steps, since the weak self handle and the modal
 * handle exist only after the objects they point to. The Rename button and Enter both end in
 * NameDialogView::confirm, which copies what it needs out of the view, closes the modal and then
 * calls the callback. Cancel closes the modal and calls nothing.
 */
#include "shell/surfaces/interfaces/name_dialog.hpp"

#include <utility>

#include "shell/tables/new_table_dialog.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

using ui::Element;
using ui::px;

class NameDialogView {
public:
    NameDialogView(NameDialog spec, ui::Entity<ui::TextInput> input,
                   std::function<void(std::string)> rename)
        : spec_(std::move(spec)), input_(std::move(input)), rename_(std::move(rename)) {}

    void set_modal(ui::ModalHandle modal) { modal_ = modal; }
    void set_self(ui::WeakEntity<NameDialogView> self) { self_ = std::move(self); }

    // The click handlers copy modal_ and self_ as they stand at this render, so a handle set later
    // reaches them only through another render.
    Element render(ui::ViewContext<NameDialogView>& cx) {
        const ui::Theme& theme = cx.app().theme();
        const std::string& prefix = spec_.id_prefix;
        auto buttons = Element::div().flex_row().gap(px(8)).justify(ui::Justify::End);
        buttons.child(button_labeled(theme, prefix + "-cancel", "Cancel")
                          .on_click([modal = modal_](const ui::ClickEvent&, ui::EventContext& ecx) {
                              ecx.window().close_modal(modal);
                          }));
        buttons.child(button_labeled(theme, prefix + "-save", "Rename")
                          .on_click([self = self_](const ui::ClickEvent&, ui::EventContext& ecx) {
                              confirm(self, ecx.window());
                          }));
        auto panel = dialog_panel(theme, prefix, 360)
                         .child(Element::text(spec_.title).font_weight(600))
                         .child(Element::div()
                                    .id(prefix + "-body")
                                    .flex_col()
                                    .child(Element::view(ui::AnyView(input_))))
                         .child(std::move(buttons));
        return Element::div().size_full().items_center().justify_center().child(std::move(panel));
    }

    // Static and given a weak handle, because a click or Enter may arrive after the view is gone.
    static void confirm(const ui::WeakEntity<NameDialogView>& self, ui::Window& window) {
        std::string name;
        std::function<void(std::string)> rename;
        ui::ModalHandle modal{};
        // Stays false when the update finds no view, so a second confirm neither closes nor
        // renames again.
        bool open = false;
        (void)self.update([&](NameDialogView& d, ui::EntityContext&) {
            open = true;
            name = trimmed_input_text(d.input_);
            rename = d.rename_;
            modal = d.modal_;
        });
        if (!open) return;
        // Closing may release the view, which is why the name and callback were copied out first.
        window.close_modal(modal);
        if (rename) rename(std::move(name));
    }

private:
    NameDialog spec_;
    ui::Entity<ui::TextInput> input_;
    std::function<void(std::string)> rename_;
    ui::ModalHandle modal_{};
    ui::WeakEntity<NameDialogView> self_;
};

}  // namespace

void open_name_dialog(ui::Window& window, NameDialog dialog,
                      std::function<void(std::string)> rename) {
    ui::TextInput::Options options;
    options.id = dialog.id_prefix + "-name";
    options.placeholder = dialog.placeholder;
    auto input = ui::make_entity<ui::TextInput>(options);
    input.update([&](ui::TextInput& in, ui::EntityContext& cx) { in.set_text(dialog.name, true, cx); });
    // The id, placeholder and first text were read above because the spec is moved away here.
    auto view = ui::make_entity<NameDialogView>(std::move(dialog), input, std::move(rename));
    auto weak = view.downgrade();
    view.update([&](NameDialogView& v, ui::EntityContext&) { v.set_self(weak); });
    ui::Window* w = &window;
    // The handler holds the view weakly: the view already owns the input, and a strong handle
    // would tie the two together. The window is a plain pointer and must outlive these events.
    input.subscribe<ui::TextInputEvent>([weak, w](const ui::TextInputEvent& e) {
        if (e.kind == ui::TextInputEvent::Kind::Enter) NameDialogView::confirm(weak, *w);
    }).detach();
    const ui::ModalHandle modal = window.push_modal(view);
    view.update([&](NameDialogView& v, ui::EntityContext&) { v.set_modal(modal); });
    window.focus(input.read([](const ui::TextInput& in) { return in.focus_handle(); }));
}

}  // namespace zevadev::app
