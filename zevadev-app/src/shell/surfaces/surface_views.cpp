/*
 * Builds the elements of the catalog, the interfaces hub and the settings page, and wires their
 * text inputs to their state. A render method only reads fields such as the list state, the query
 * and the hovered row, and builds a new element tree from them; changes arrive through handlers
 * that update the surface by weak handle and then notify. Typing follows that route:
 * on_text_change stores the text in a query field, and the next render uses what is stored. The
 * follow functions need an existing entity, so they run after construction, once per surface,
 * because a second call would add a second set of subscriptions.
 */
#include "shell/surfaces/surface_views.hpp"

#include <algorithm>

#include "shell/background/link_tasks.hpp"
#include "shell/history/history_panel.hpp"
#include "shell/shell.hpp"
#include "shell/ui/shell_elements.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/surfaces/surface_loads.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/query/interface_layout.hpp"
#include "zevadev/model/time_zone.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;
using ui::rems;

ui::Entity<ui::TextInput> make_surface_input(std::string id, std::string placeholder, bool masked) {
    ui::TextInput::Options options;
    options.id = std::move(id);
    options.placeholder = std::move(placeholder);
    options.masked = masked;
    return ui::make_entity<ui::TextInput>(options);
}

namespace {

ui::Entity<ui::TextInput> make_input(std::string id, std::string placeholder, bool masked = false) {
    return make_surface_input(std::move(id), std::move(placeholder), masked);
}

// Calls `changed(surface, text)` inside an update of the surface on each text change of the
// input; other input events are not the surface's business here.
template <class S, class F>
ui::Subscription on_text_change(const ui::Entity<ui::TextInput>& input, ui::WeakEntity<S> surface,
                                F changed) {
    // The input is captured weakly, so its own subscription doesn't keep it alive.
    return input.subscribe<ui::TextInputEvent>(
        [surface, changed, weak_input = input.downgrade()](const ui::TextInputEvent& e) {
            if (e.kind != ui::TextInputEvent::Kind::Changed) return;
            auto in = weak_input.upgrade();
            if (!in) return;
            // The text is copied out before the surface is updated, so the input is no longer
            // being read while the surface changes.
            std::string text = in.read([](const ui::TextInput& t) { return t.text(); });
            (void)surface.update([&](S& s, ui::EntityContext& cx) {
                // The callback also gets the surface's weak handle, for reactions that must start
                // work outliving this update. The notify that follows is made for each text
                // change, whether or not the callback altered anything visible.
                changed(s, std::move(text), surface);
                cx.notify();
            });
        });
}

Element muted(const ui::Theme& theme, ui::ElementId id, std::string text) {
    return Element::text(std::move(text)).id(std::move(id)).text_color(theme.color("muted_text"));
}

Element loading_row(const ui::Theme& theme, std::string id) {
    return Element::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .gap(px(6))
        .child(Element::icon("loader").size(px(16)).spin(800))
        .child(Element::text("Loading\u2026").text_color(theme.color("muted_text")));
}

}  // namespace

// The frame every surface draws: its name, its inputs, then its body.
Element surface_frame(std::string id, std::string icon, std::string title,
                      std::vector<Element> inputs) {
    // Callers append their body to the returned frame, so whatever they add lands below the title
    // and the inputs.
    auto frame = Element::div()
                     .id(std::move(id))
                     .flex_col()
                     .gap(px(12))
                     .p(rems(1.5))
                     .grow()
                     .h_full()
                     .child(Element::div()
                                .flex_row()
                                .items_center()
                                .gap(px(8))
                                .child(Element::icon(std::move(icon)).size(px(20)))
                                .child(Element::text(std::move(title))
                                           .id("surface-title")
                                           .font_weight(600)
                                           .text_size(rems(1.125))));
    // Each input gets the same fixed width, so the fields line up whatever their placeholder. An
    // empty vector, as settings passes, leaves just the title row.
    for (auto& i : inputs) frame.child(std::move(i).w(px(320)));
    return frame;
}

namespace {

Element unavailable(const ui::Theme& theme, std::string what) {
    return Element::text(std::move(what))
        .id("surface-unavailable")
        .max_w(px(520))
        .text_color(theme.color("muted_text"));
}

}  // namespace

// ---- catalog

Catalog::Catalog(Kind k, SurfaceWorkspace w, ui::WeakEntity<Shell> s)
    : kind(k),
      workspace(std::move(w)),
      shell(std::move(s)),
      search(make_input("catalog-search",
                        k == Kind::Enrichments ? "Search enrichments" : "Search integrations")),
      method_search(make_input("catalog-method-search", "Search methods")),
      key_name(make_input("integration-key-name", "Key name")),
      key_secret(make_input("integration-key-secret", "Paste your API key", true)) {
    // Without a workspace there are no saved keys to wait for.
    if (!workspace.store) keys_state = ListState::Loaded;
}

// Draws the title, the two search inputs and the notice first, whatever the state of the saved
// keys; only the part below the notice depends on keys_state. Both kinds share this layout and
// differ in ids, icon and wording.
Element Catalog::render(ui::ViewContext<Catalog>& cx) {
    const ui::Theme& theme = cx.app().theme();
    const bool enrichments = kind == Kind::Enrichments;
    std::vector<Element> inputs;
    inputs.push_back(Element::view(search));
    inputs.push_back(Element::view(method_search));
    auto frame = surface_frame(enrichments ? "enrichments-page" : "integrations-page",
                               enrichments ? "layers" : "plug",
                               enrichments ? "Enrichments" : "Integrations", std::move(inputs));
    frame.child(unavailable(
        theme, enrichments ? "The enrichment catalog isn't available in this version yet."
                           : "The integrations catalog isn't available in this version "
                             "yet."));
    switch (keys_state) {
        case ListState::Loading:
            frame.child(loading_row(theme, "catalog-loading"));
            break;
        case ListState::Failed:
            frame.child(Element::text(enrichments ? "Could not load enrichments."
                                                  : "Could not load integrations.")
                            .id("catalog-error")
                            .text_color(theme.color("danger")));
            break;
        // Also the starting state without a workspace, where the list is empty and just the count
        // line is drawn.
        case ListState::Loaded: {
            auto keys = Element::div().id("catalog-saved-keys").flex_col().gap(px(4));
            keys.child(muted(theme, "catalog-saved-keys-count",
                             count_noun(saved_keys.size(), "saved key", "saved keys")));
            for (std::size_t i = 0; i < saved_keys.size(); ++i) {
                const auto& key = saved_keys[i];
                // A key named "Main" of provider "p1" reads "p1 · Main", and "p1 · Main · Default"
                // when it is the default one. The element id uses the position in the list, so it
                // is unique within the list even when two keys have the same text.
                std::string line = key.provider_id + " \u00b7 " + key.name;
                if (key.is_default) line += " \u00b7 Default";
                keys.child(Element::text(std::move(line))
                               .id(ui::ElementId("catalog-key", static_cast<std::int64_t>(i))));
            }
            frame.child(std::move(keys));
            break;
        }
    }
    return frame;
}

// ---- interfaces hub

Hub::Hub(SurfaceWorkspace w, ui::WeakEntity<Shell> s)
    : workspace(std::move(w)),
      shell(std::move(s)),
      search(make_input("interfaces-search", "Search interfaces")) {}

// Filters the interfaces first, since the count in the header and the choice between rows and the
// empty state both depend on the result. The header and the scrolling body are then built
// separately and stacked, so the header stays in place while the rows scroll.
Element Hub::render(ui::ViewContext<Hub>& cx) {
    const ui::Theme& theme = cx.app().theme();
    // Holds pointers into interfaces to avoid copying the summaries. They are valid only during
    // this render; nothing that outlives it, such as a click handler, may keep one. The query is
    // already lower-cased, so only the name is converted here.
    std::vector<const storage::InterfaceSummary*> passing;
    for (const auto& summary : interfaces)
        if (query.empty() || model::unicode_lower(summary.name).find(query) != std::string::npos)
            passing.push_back(&summary);

    auto self = cx.weak();
    // Both "New interface" buttons: busy and deaf to clicks while a creation runs.
    auto new_button = [&](std::string label) {
        // Built on demand by a lambda, so the header and the empty state share one look and one
        // click behaviour, and differ only in label.
        auto button = icon_label_button(theme, "interfaces-new", "plus", std::move(label));
        // No click handler is attached at all while a creation runs, so a second click cannot
        // start another one. The button becomes active again on the first render after creating is
        // cleared.
        if (creating) {
            button.disabled(true).opacity(0.6f).cursor(ui::CursorStyle::Default);
        } else {
            // The handler holds the hub weakly, so a click that arrives after the hub is released
            // does nothing.
            button.on_click([self](const ui::ClickEvent&, ui::EventContext&) {
                (void)self.update([&](Hub& h, ui::EntityContext& hcx) {
                    start_hub_create(h, self);
                    hcx.notify();
                });
            });
        }
        return button;
    };

    auto header =
        Element::div().flex_row().items_center().gap(px(8)).child(Element::view(search).w(px(320)));
    // An empty growing element takes up the free width and pushes the button and the count to the
    // right edge.
    header.child(Element::div().grow());
    // The button waits for a loaded, non-empty list. With no interfaces at all, the button in the
    // empty state below offers creation instead.
    if (can_create && list_state == ListState::Loaded && !interfaces.empty())
        header.child(new_button("New interface").flex_none());
    // Counts the rows that pass the search, not the whole list: with 5 interfaces of which 2
    // match, it shows 2. It is left out while loading or after a failure, when the number would
    // mean nothing.
    if (list_state == ListState::Loaded)
        // The count keeps its whole text; the search box gives way to it.
        header.child(muted(theme, "interfaces-count",
                           count_noun(passing.size(), "interface", "interfaces"))
                         .flex_none());

    auto body = Element::div().id("interfaces-list").flex_col().grow().overflow_y_scroll();
    // The order of these branches matters. Loading and failure are tested before emptiness,
    // because the list is also empty before the first answer and would otherwise be reported as
    // having no interfaces.
    if (list_state == ListState::Loading) {
        body.child(Element::div()
                       .id("interfaces-loading")
                       .flex_row()
                       .justify_center()
                       .p(rems(2))
                       .child(Element::icon("loader").size(px(20)).spin_eased(800)));
    } else if (list_state == ListState::Failed) {
        body.child(Element::text("Could not load interfaces. " + list_error)
                       .id("interfaces-error")
                       .text_color(theme.color("danger")));
    } else if (passing.empty()) {
        auto empty = Element::div()
                         .id("interfaces-empty")
                         .flex_col()
                         .items_center()
                         .gap(px(8))
                         .p(rems(2))
                         .child(Element::icon("layout-dashboard").size(px(24)))
                         .child(Element::text("No interfaces yet").font_weight(600))
                         .child(muted(theme, "interfaces-empty-text",
                                      "Interfaces you create here or from a table's toolbar all "
                                      "appear in this list."));
        if (can_create)
            empty.child(new_button(creating ? "Creating interface\u2026" : "New interface"));
        if (create_error)
            empty.child(Element::text(*create_error)
                            .id("interfaces-create-error")
                            .text_color(theme.color("danger")));
        body.child(std::move(empty));
    } else {
        auto rows = Element::div().id("interface-rows").flex_col().gap(px(2));
        // Scrolling or leaving the rows drops the highlight; a row under a resting pointer
        // takes it again with the next move.
        auto clear_hover = [self] {
            (void)self.update([](Hub& h, ui::EntityContext& hcx) {
                // Notifies only when clear_row_hover reports true, so scrolling with no row
                // highlighted causes no redraw.
                if (clear_row_hover(h.hovered_row, kHubRowGroup)) hcx.notify();
            });
        };
        rows.on_scroll_wheel(
            [clear_hover](const ui::ScrollWheelEvent&, ui::EventContext&) { clear_hover(); });
        // Acts on leaving the row container only; entering it changes nothing, since the highlight
        // is set by the row tracking below.
        rows.on_hover([clear_hover](bool inside, ui::EventContext&) {
            if (!inside) clear_hover();
        });
        // The "interface-row" prefix has to match the row ids built in the loop below, and the
        // index in them is the position among the passing rows, which is also what is_hovered is
        // asked about.
        track_rows_hover(rows, self, &Hub::hovered_row, kHubRowGroup,
                         indexed_rows("interface-row"));
        for (std::size_t i = 0; i < passing.size(); ++i) {
            const storage::InterfaceSummary& s = *passing[i];
            // An interface without a table belongs to the whole workspace. Otherwise the table's
            // name is shown, or its id when the name is absent: id "t1" named "Leads" gives
            // "Leads", and without a name gives "t1".
            const std::string scope =
                !s.table_id ? std::string("Workspace") : s.table_name.value_or(*s.table_id);
            auto row =
                Element::div()
                    .id(ui::ElementId("interface-row", static_cast<std::int64_t>(i)))
                    .tooltip("Open interface " + s.name)
                    .flex_row()
                    .items_center()
                    .gap(px(8))
                    .px_(px(8))
                    .py(px(6))
                    .rounded(px(6))
                    .cursor(ui::CursorStyle::Pointer)
                    .child(Element::icon("layout-dashboard").size(px(16)))
                    .child(Element::text(s.name).grow().truncate())
                    .child(Element::text(scope)
                               .id(ui::ElementId("interface-scope", static_cast<std::int64_t>(i)))
                               .px_(px(6))
                               .rounded(px(4))
                               .border(1, theme.color("border")))
                    .on_click(on_shell_click(shell, [id = s.id](Shell& sh, ui::Window&) {
                        // The id was copied into the handler because s refers to an element of
                        // interfaces, which a reload may replace before the click comes.
                        open_interface(sh, id);
                    }));
            // The highlight comes from stored state, so it changes only with a new render of the
            // hub.
            if (is_hovered(hovered_row, kHubRowGroup, i))
                row.selected().bg(theme.color("surface"));
            rows.child(std::move(row));
        }
        body.child(std::move(rows));
    }
    return Element::div()
        .id("interfaces-hub")
        .flex_col()
        .gap(px(12))
        .p(rems(1.5))
        .grow()
        .h_full()
        .child(std::move(header))
        .child(std::move(body));
}

// ---- settings

SettingsSurface::SettingsSurface(SurfaceWorkspace w, ui::WeakEntity<Shell> s)
    : workspace(std::move(w)), shell(std::move(s)) {}

// Has no list to load and no inputs, so it draws fully on its first frame. The workspace name is
// shown only when there is a store; without one the name is empty too.
Element SettingsSurface::render(ui::ViewContext<SettingsSurface>& cx) {
    auto frame = surface_frame("settings-page", "settings", "Settings", {});
    frame.child(unavailable(cx.app().theme(), "Settings aren't available in this version yet."));
    if (workspace.store)
        frame.child(Element::text("Workspace: " + workspace.name).id("settings-workspace-name"));
    return frame;
}

// ---- input subscriptions, made once the surface has its own handle (surface_slots.cpp)

void follow_catalog_inputs(const ui::Entity<Catalog>& catalog) {
    // Subscriptions are stored in the catalog and refer back to it weakly, which avoids an
    // ownership cycle.
    auto weak = catalog.downgrade();
    catalog.update([&](Catalog& c, ui::EntityContext&) {
        c.subscriptions.push_back(
            on_text_change(c.search, weak, [](Catalog& s, std::string text, const auto&) {
                s.search_query = std::move(text);
                // A new provider search leaves the provider being browsed, because it may not be
                // among the new results. The method search below leaves that choice alone.
                s.browsed_provider.reset();
            }));
        c.subscriptions.push_back(on_text_change(
            c.method_search, weak,
            [](Catalog& s, std::string text, const auto&) { s.method_query = std::move(text); }));
    });
}

void follow_hub_inputs(const ui::Entity<Hub>& hub) {
    auto weak = hub.downgrade();
    hub.update([&](Hub& h, ui::EntityContext&) {
        h.subscriptions.push_back(
            on_text_change(h.search, weak, [](Hub& s, std::string text, const auto&) {
                // Normalized once per change instead of on each render: " Sales " is stored as
                // "sales" and then matches an interface named "Q3 Sales". Text made only of white
                // space becomes an empty query, which lets every interface pass.
                s.query = model::unicode_lower(model::trim_white_space(text));
                // The hovered row is an index into the filtered rows, so after a new query the
                // same index could point to a different interface.
                s.hovered_row.reset();
            }));
    });
}

}  // namespace zevadev::app
