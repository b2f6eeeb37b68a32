#include "shell/surfaces/interfaces/section_rename.hpp"

#include <utility>

#include "shell/surfaces/interfaces/dashboard_edit.hpp"
#include "shell/tables/new_table_dialog.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/text_input.hpp"

namespace zevadev::app {

namespace {

using ui::Element;
using ui::px;

class SectionRenameDialog {
public:
    SectionRenameDialog(std::string section_id, ui::Entity<ui::TextInput> input, SectionRename rename)
        : section_id_(std::move(section_id)), input_(std::move(input)), rename_(std::move(rename)) {}

    void set_modal(ui::ModalHandle modal) { modal_ = modal; }
    void set_self(ui::WeakEntity<SectionRenameDialog> self) { self_ = std::move(self); }

    Element render(ui::ViewContext<SectionRenameDialog>& cx) {
        const ui::Theme& theme = cx.app().theme();
        auto buttons = Element::div().flex_row().gap(px(8)).justify(ui::Justify::End);
        buttons.child(button_labeled(theme, "interface-section-rename-cancel", "Cancel")
                          .on_click([modal = modal_](const ui::ClickEvent&, ui::EventContext& ecx) {
                              ecx.window().close_modal(modal);
                          }));
        buttons.child(button_labeled(theme, "interface-section-rename-save", "Rename")
                          .on_click([self = self_](const ui::ClickEvent&, ui::EventContext& ecx) {
                              confirm(self, ecx.window());
                          }));
        auto panel = dialog_panel(theme, "interface-section-rename", 360)
                         .child(Element::text("Rename section").font_weight(600))
                         .child(Element::div()
                                    .id("interface-section-rename-body")
                                    .flex_col()
                                    .child(Element::view(ui::AnyView(input_))))
                         .child(std::move(buttons));
        return Element::div().size_full().items_center().justify_center().child(std::move(panel));
    }

    // The dialog closes whatever the rename does; its failure shows on the dashboard.
    static void confirm(const ui::WeakEntity<SectionRenameDialog>& self, ui::Window& window) {
        std::string id;
        std::string title;
        SectionRename rename;
        ui::ModalHandle modal{};
        bool open = false;
        (void)self.update([&](SectionRenameDialog& d, ui::EntityContext&) {
            open = true;
            id = d.section_id_;
            title = trimmed_input_text(d.input_);
            rename = d.rename_;
            modal = d.modal_;
        });
        if (!open) return;
        window.close_modal(modal);
        if (rename) rename(id, std::move(title));
    }

private:
    std::string section_id_;
    ui::Entity<ui::TextInput> input_;
    SectionRename rename_;
    ui::ModalHandle modal_{};
    ui::WeakEntity<SectionRenameDialog> self_;
};

}  // namespace

void open_section_rename(const DashboardEdit& d, const std::string& section_id,
                         ui::Window& window, SectionRename rename) {
    const auto blocks = current_page_blocks(d);
    const query::InterfaceBlock* found = nullptr;
    for (const auto& b : blocks)
        if (b.id == section_id) found = &b;
    if (!found) return;
    ui::TextInput::Options options;
    options.id = "interface-section-rename-name";
    options.placeholder = "Section name";
    auto input = ui::make_entity<ui::TextInput>(options);
    input.update([&](ui::TextInput& in, ui::EntityContext& cx) { in.set_text(found->title, true, cx); });
    auto view = ui::make_entity<SectionRenameDialog>(section_id, input, std::move(rename));
    auto weak = view.downgrade();
    view.update([&](SectionRenameDialog& v, ui::EntityContext&) { v.set_self(weak); });
    ui::Window* w = &window;
    input.subscribe<ui::TextInputEvent>([weak, w](const ui::TextInputEvent& e) {
        if (e.kind == ui::TextInputEvent::Kind::Enter) SectionRenameDialog::confirm(weak, *w);
    }).detach();
    const ui::ModalHandle modal = window.push_modal(view);
    view.update([&](SectionRenameDialog& v, ui::EntityContext&) { v.set_modal(modal); });
    window.focus(input.read([](const ui::TextInput& in) { return in.focus_handle(); }));
}

}  // namespace zevadev::app
