#include "shell/surfaces/interfaces/dashboard.hpp"

#include <algorithm>

#include "shell/surfaces/surface_loads.hpp"
#include "shell/surfaces/surface_views.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/query/interface_layout.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;
using Content = query::InterfaceBlockContent;

// Runs `f(dashboard, context)` in an update of the dashboard and redraws it.
template <class F>
auto on_dashboard(ui::WeakEntity<Dashboard> self, F f) {
    return [self, f](const ui::ClickEvent&, ui::EventContext&) {
        (void)self.update([&](Dashboard& d, ui::EntityContext& c) {
            f(d, self);
            c.notify();
        });
    };
}

Element block_cell(const query::InterfaceBlock& block) {
    const double columns = static_cast<double>(
        std::clamp<std::int64_t>(block.layout ? block.layout->width : 6, 1, query::kGridColumns));
    return Element::div()
        .w(ui::percent(columns * 100.0 / query::kGridColumns - 2))
        .flex_none()
        .min_w(px(200));
}

Element render_toolbar(Dashboard& d, const ui::Theme& theme, const ui::WeakEntity<Dashboard>& self) {
    auto bar = Element::div().id("interface-toolbar").flex_row().items_center().gap(px(8));
    const auto& e = d.edit;
    bar.child(button_labeled(theme, "interface-add-block", "Add block")
                  .disabled(!e.editable || e.saving)
                  .on_click(on_dashboard(self, [](Dashboard& dd, const auto& s) {
                      start_new_block(dd, BlockEditorKind::Chart, std::nullopt, s);
                  })));
    if (e.editing) {
        bar.child(button_labeled(theme, "interface-save", e.saving ? "Saving\u2026" : "Save")
                      .disabled(e.saving)
                      .on_click(on_dashboard(self, [](Dashboard& dd, const auto& s) {
                          save_dashboard_edits(dd, s);
                      })));
        bar.child(button_labeled(theme, "interface-cancel", "Cancel")
                      .disabled(e.saving)
                      .on_click(on_dashboard(self, [](Dashboard& dd, const auto& s) {
                          leave_edit_mode(dd.edit);
                          dd.block_editor.reset();
                          dd.select_page(dd.edit.current_page_id.value_or(""), s);
                      })));
    } else {
        bar.child(button_labeled(theme, "interface-edit", "Edit")
                      .disabled(!e.editable || e.saving)
                      .on_click(on_dashboard(self, [](Dashboard& dd, const auto& s) {
                          begin_dashboard_edit(dd);
                          open_block_editor(dd, s);
                      })));
    }
    bar.child(icon_button(theme, "interface-refresh", "rotate-cw", "Refresh")
                  .on_click(on_dashboard(self, [](Dashboard& dd, const auto& s) {
                      dd.recompute_page(s);
                  })));
    // Share links exist only for cloud workspaces.
    const bool can_share = d.share_links.read([](const ShareLinks& s) { return s.client != nullptr; });
    if (can_share) {
        auto share = d.share_links;
        bar.child(button_labeled(theme, "interface-share-toggle", "Share")
                      .on_click([share](const ui::ClickEvent&, ui::EventContext& ecx) {
                          auto& executors = ecx.window().app().executors();
                          share.update([&](ShareLinks& s, ui::EntityContext& c) {
                              toggle_share_links(s, share.downgrade(), executors);
                              c.notify();
                          });
                      })
                      .overlay(Element::view(d.share_links)));
    }
    return bar;
}

Element render_editor_panel(Dashboard& d, const ui::Theme& theme,
                            const ui::WeakEntity<Dashboard>& self) {
    const BlockEditor& editor = *d.block_editor;
    auto panel = Element::div()
                     .id("block-editor")
                     .flex_col()
                     .gap(px(8))
                     .p(px(12))
                     .w(px(320))
                     .flex_none()
                     .border(1, theme.color("border"))
                     .rounded(px(8))
                     .child(Element::div()
                                .flex_row()
                                .items_center()
                                .child(Element::text(editor.block ? "Edit block" : "New block")
                                           .font_weight(600)
                                           .grow())
                                .child(icon_button(theme, "editor-close", "x", "Close")
                                           .on_click(on_dashboard(self, [](Dashboard& dd,
                                                                           const auto&) {
                                               dd.edit.editor_open = false;
                                           }))));
    if (editor.error_text)
        panel.child(Element::text(*editor.error_text)
                        .id("editor-field-error")
                        .text_color(theme.color("danger")));
    const bool buildable = editor.kind == BlockEditorKind::Chart && editor.build_block().has_value();
    panel.child(button_labeled(theme, "editor-submit", editor.block ? "Update block" : "Add block")
                    .disabled(!buildable)
                    .on_click(on_dashboard(self, [](Dashboard& dd, const auto& s) {
                        submit_block_editor(dd, s);
                    })));
    return panel;
}

}  // namespace

Dashboard::Dashboard(std::string id, SurfaceWorkspace w,
                     std::vector<std::pair<std::string, std::string>> t, ui::WeakEntity<Shell> s)
    : interface_id(std::move(id)),
      workspace(std::move(w)),
      tables(std::move(t)),
      shell(std::move(s)),
      input(make_surface_input("interface-name-input", "")),
      share_links(ui::make_entity<ShareLinks>(interface_id)) {}

Dashboard::~Dashboard() {
    if (chart_cancel_) chart_cancel_->store(true);
}

Element Dashboard::render(ui::ViewContext<Dashboard>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    const query::Interface* shown = edit.working_copy ? &*edit.working_copy
                                                      : (edit.loaded ? &*edit.loaded : nullptr);
    // The outline's name is the stored row's; while editing, the draft's.
    std::string title = edit.working_copy ? edit.working_copy->name
                        : outline         ? outline->name
                        : shown           ? shown->name
                                          : std::string("Interface");
    auto frame = surface_frame("interface-" + interface_id, "layout-dashboard", title, {});
    frame.key_context("InterfaceDashboard");
    if (!outline && !edit.loaded) {
        if (!edit.notice) {
            frame.child(Element::div()
                            .id("interface-loading")
                            .flex_row()
                            .items_center()
                            .gap(px(6))
                            .child(Element::icon("loader").size(px(16)).spin(800))
                            .child(Element::text("Loading interface\u2026")
                                       .id("interface-loading-text")
                                       .text_color(theme.color("muted_text"))));
            return frame;
        }
        frame.child(Element::text(*edit.notice)
                        .id("interface-load-error")
                        .text_color(theme.color("danger")));
        frame.child(button_labeled(theme, "interface-load-retry", "Retry")
                        .on_click(on_dashboard(self, [](Dashboard& d, const auto& s) {
                            load_dashboard(d, s);
                        })));
        return frame;
    }
    if (edit.notice)
        frame.child(
            Element::text(*edit.notice).id("interface-error").text_color(theme.color("danger")));

    // Page tabs: the definition's pages, or the outline's names when it did not read.
    std::vector<std::pair<std::string, std::string>> pages;  // (id, name)
    if (shown)
        for (const auto& p : shown->pages) pages.emplace_back(p.id, p.name);
    else if (outline)
        for (const auto& p : outline->pages) pages.emplace_back(p.id, p.name);
    const query::InterfacePage* page = current_page(edit);
    auto tabs = Element::div().id("interface-pages").flex_row().gap(px(4));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const bool current = page != nullptr && page->id == pages[i].first;
        tabs.child(Element::text(pages[i].second)
                       .id(ui::ElementId("interface-page", static_cast<std::int64_t>(i)))
                       .px_(px(8))
                       .py(px(4))
                       .rounded(px(6))
                       .border(1, theme.color("border"))
                       .selected(current)
                       .bg(current ? theme.color("surface") : ui::Rgba{})
                       .cursor(ui::CursorStyle::Pointer)
                       .on_click([self, id = pages[i].first](const ui::ClickEvent&,
                                                             ui::EventContext&) {
                           (void)self.update([&](Dashboard& d, ui::EntityContext& c) {
                               const query::InterfacePage* now = current_page(d.edit);
                               if (now != nullptr && now->id == id) return;
                               d.select_page(id, self);
                               c.notify();
                           });
                       }));
    }
    if (edit.loaded)
        tabs.child(icon_button(theme, "interface-page-add", "plus", "Add page")
                       .disabled(!edit.editable || edit.saving)
                       .on_click(on_dashboard(self, [](Dashboard& d, const auto& s) {
                           add_dashboard_page(d, s);
                       })));
    // The page tabs and the toolbar share one row.
    auto row = Element::div().flex_row().items_center().gap(px(12)).child(std::move(tabs.grow()));
    if (edit.loaded) row.child(render_toolbar(*this, theme, self));
    frame.child(std::move(row));
    if (page == nullptr) return frame;
    if (page->page_type == query::InterfacePageType::RecordExplorer) {
        if (explorer)
            frame.child(Element::div().id("interface-explorer").grow().min_h(px(0)).child(
                Element::view(*explorer).grow().h_full()));
        return frame;
    }
    // Blocks in page order, each as wide as its share of the twelve grid columns.
    auto grid = Element::div()
                    .id("interface-blocks")
                    .flex_row()
                    .flex_wrap()
                    .gap(px(12))
                    .w_full()
                    .grow()
                    .min_h(px(0))
                    .overflow_y_scroll();
    for (const auto& block : current_page_blocks(edit)) {
        auto cell = block_cell(block);
        if (auto problem = edit.block_problems.find(block.id); problem != edit.block_problems.end()) {
            cell.child(Element::div()
                           .id("block-" + block.id)
                           .flex_col()
                           .p(rems(0.75))
                           .border(1, theme.color("border"))
                           .rounded(px(8))
                           .child(Element::text(block.title).font_weight(600))
                           .child(Element::text(problem->second)
                                      .id("interface-block-problem-" + block.id)
                                      .text_color(theme.color("danger"))));
        } else if (const auto* chart = std::get_if<Content::Chart>(&block.content.v)) {
            query::BlockDisplay display = chart_display_or_default(block);
            if (!chart->display)
                display = explorer_chart_display({block.id, block.title, chart->query});
            if (!display.title) display.title = block.title;
            auto it = edit.block_results.find(block.id);
            cell.child(render_chart_block(block.id, display,
                                          it == edit.block_results.end() ? nullptr : &it->second,
                                          chart->query, std::nullopt, theme)
                           .w_full());
        } else if (std::holds_alternative<Content::Table>(block.content.v)) {
            auto it = table_blocks.find(block.id);
            auto body = Element::div()
                            .id("block-" + block.id)
                            .flex_col()
                            .w_full()
                            .gap(rems(0.5))
                            .p(rems(0.75))
                            .h(px(360))
                            .min_w(px(0))
                            .overflow_hidden()
                            .border(1, theme.color("border"))
                            .rounded(px(8))
                            .description(block.title)
                            .child(Element::text(block.title)
                                       .truncate()
                                       .text_size(rems(0.75))
                                       .text_color(theme.color("muted_text")));
            if (it != table_blocks.end())
                body.child(Element::div().grow().min_h(px(0)).child(
                    Element::view(it->second).w_full().h_full()));
            cell.child(std::move(body));
        } else if (const auto* text = std::get_if<Content::Text>(&block.content.v)) {
            cell.child(Element::div()
                           .id("block-" + block.id)
                           .p(rems(0.75))
                           .child(Element::text(text->text)));
        } else if (std::holds_alternative<Content::Section>(block.content.v)) {
            cell.w_full().child(Element::text(block.title)
                                    .id("block-" + block.id)
                                    .font_weight(600)
                                    .text_size(rems(1)));
        } else {
            continue;  // filter controls and blocks of another version are not drawn here
        }
        grid.child(std::move(cell));
    }
    if (edit.editing && edit.editor_open && block_editor)
        frame.child(Element::div()
                        .flex_row()
                        .gap(px(12))
                        .grow()
                        .min_h(px(0))
                        .child(std::move(grid))
                        .child(render_editor_panel(*this, theme, self)));
    else
        frame.child(std::move(grid));
    return frame;
}

}  // namespace zevadev::app
