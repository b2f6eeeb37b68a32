#include "shell/surfaces/surface_views.hpp"

#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;

ui::Entity<ui::TextInput> make_input(std::string id, std::string placeholder, bool masked = false) {
    ui::TextInput::Options options;
    options.id = std::move(id);
    options.placeholder = std::move(placeholder);
    options.masked = masked;
    return ui::make_entity<ui::TextInput>(options);
}

// Keeps `field` of the surface equal to the input's text; `also` runs after each change.
template <class S>
ui::Subscription follow_text(const ui::Entity<ui::TextInput>& input, ui::WeakEntity<S> surface,
                             std::string S::*field, void (*also)(S&) = nullptr) {
    return input.subscribe<ui::TextInputEvent>(
        [surface, field, also, weak_input = input.downgrade()](const ui::TextInputEvent& e) {
            if (e.kind != ui::TextInputEvent::Kind::Changed) return;
            auto in = weak_input.upgrade();
            if (!in) return;
            std::string text = in.read([](const ui::TextInput& t) { return t.text(); });
            (void)surface.update([&](S& s, ui::EntityContext& cx) {
                s.*field = std::move(text);
                if (also) also(s);
                cx.notify();
            });
        });
}

// The frame every surface draws until its own views arrive: its name, its inputs and one line
// saying what will be here.
Element surface_frame(const ui::Theme& theme, std::string id, std::string icon, std::string title,
                      std::string what, std::vector<Element> inputs) {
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
    for (auto& i : inputs) frame.child(std::move(i).w(px(320)));
    frame.child(Element::text(std::move(what))
                    .id("surface-unavailable")
                    .max_w(px(520))
                    .text_color(theme.color("muted_text")));
    return frame;
}

}  // namespace

Catalog::Catalog(Kind k, SurfaceWorkspace w, ui::WeakEntity<Shell> s)
    : kind(k),
      workspace(std::move(w)),
      shell(std::move(s)),
      search(make_input("catalog-search",
                        k == Kind::Enrichments ? "Search enrichments" : "Search integrations")),
      method_search(make_input("catalog-method-search", "Search methods")),
      key_name(make_input("integration-key-name", "Key name")),
      key_secret(make_input("integration-key-secret", "Paste your API key", true)) {}

Element Catalog::render(ui::ViewContext<Catalog>& cx) {
    const bool enrichments = kind == Kind::Enrichments;
    std::vector<Element> inputs;
    inputs.push_back(Element::view(search));
    inputs.push_back(Element::view(method_search));
    return surface_frame(cx.app().theme(), enrichments ? "enrichments-page" : "integrations-page",
                         enrichments ? "layers" : "plug",
                         enrichments ? "Enrichments" : "Integrations",
                         enrichments ? "The enrichment catalog isn't available in this version yet."
                                     : "The integrations catalog isn't available in this version "
                                       "yet.",
                         std::move(inputs));
}

Hub::Hub(SurfaceWorkspace w, ui::WeakEntity<Shell> s)
    : workspace(std::move(w)),
      shell(std::move(s)),
      search(make_input("interfaces-search", "Search interfaces")) {}

Element Hub::render(ui::ViewContext<Hub>& cx) {
    std::vector<Element> inputs;
    inputs.push_back(Element::view(search));
    return surface_frame(cx.app().theme(), "interfaces-hub", "layout-dashboard", "Interfaces",
                         "Interfaces aren't available in this version yet.", std::move(inputs));
}

Dashboard::Dashboard(std::string id, SurfaceWorkspace w,
                     std::vector<std::pair<std::string, std::string>> t, ui::WeakEntity<Shell> s)
    : interface_id(std::move(id)),
      workspace(std::move(w)),
      tables(std::move(t)),
      shell(std::move(s)),
      input(make_input("dashboard-input", "")) {}

Element Dashboard::render(ui::ViewContext<Dashboard>& cx) {
    return surface_frame(cx.app().theme(), "interface-" + interface_id, "layout-dashboard",
                         "Interface", "This interface can't be shown in this version yet.", {});
}

SettingsSurface::SettingsSurface(SurfaceWorkspace w, ui::WeakEntity<Shell> s)
    : workspace(std::move(w)), shell(std::move(s)) {}

Element SettingsSurface::render(ui::ViewContext<SettingsSurface>& cx) {
    auto frame = surface_frame(cx.app().theme(), "settings-page", "settings", "Settings",
                               "Settings aren't available in this version yet.", {});
    if (workspace.store)
        frame.child(Element::text("Workspace: " + workspace.name).id("settings-workspace-name"));
    return frame;
}

VersionControl::VersionControl(std::vector<std::string> ids, SurfaceWorkspace w,
                               ui::WeakEntity<Shell> s, std::int64_t now_utc_ms)
    : table_ids(std::move(ids)),
      workspace(std::move(w)),
      shell(std::move(s)),
      search(make_input("version-search", "Search activity")) {
    range.reference_utc_ms = now_utc_ms;
}

Element VersionControl::render(ui::ViewContext<VersionControl>& cx) {
    std::vector<Element> inputs;
    inputs.push_back(Element::view(search));
    auto frame =
        surface_frame(cx.app().theme(), "version-control-page", "git-branch", "Version control",
                      "Workspace activity isn't available in this version yet.", std::move(inputs));
    frame.child(Element::text(range.preset == "past_7_days" ? "Past 7 days" : range.preset)
                    .id("version-range"));
    return frame;
}

// Input subscriptions are made once the surface has its own handle (surface_slots.cpp).
void follow_catalog_inputs(const ui::Entity<Catalog>& catalog) {
    auto weak = catalog.downgrade();
    catalog.update([&](Catalog& c, ui::EntityContext&) {
        c.subscriptions.push_back(
            follow_text<Catalog>(c.search, weak, &Catalog::search_query,
                                 [](Catalog& s) { s.browsed_provider.reset(); }));
        c.subscriptions.push_back(
            follow_text<Catalog>(c.method_search, weak, &Catalog::method_query));
    });
}

void follow_hub_inputs(const ui::Entity<Hub>& hub) {
    auto weak = hub.downgrade();
    hub.update([&](Hub& h, ui::EntityContext&) {
        h.subscriptions.push_back(follow_text<Hub>(h.search, weak, &Hub::query));
    });
}

void follow_version_inputs(const ui::Entity<VersionControl>& vc) {
    auto weak = vc.downgrade();
    vc.update([&](VersionControl& v, ui::EntityContext&) {
        v.subscriptions.push_back(
            follow_text<VersionControl>(v.search, weak, &VersionControl::search_text));
    });
}

}  // namespace zevadev::app
