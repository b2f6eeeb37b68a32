/*
 * Shows the dialog for choosing an enrichment and leads from the pick to the sidebar. Opening it
 * closes competing panels, pushes the dialog in its loading state and starts a job that joins the
 * provider catalog with the stored keys. The job's result goes to the dialog through a weak
 * reference, and each drawing filters the loaded picks by the search text and the chosen category.
 * A pick is copied out of the dialog before it closes, and the shell continues with it in a later
 * task. The entry points reach the rest of the shell as callbacks in the table action services.
 */
#include "shell/table/enrichment/catalog_modal.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/enrichment/provider_logos.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "shell/topbar/table_bar_state.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;
namespace kit = connector_kit;

namespace {

// A method kind without a case of its own is treated as a provider action.
PickMethodKind pick_kind(kit::MethodKind kind) {
    switch (kind) {
        case kit::MethodKind::row_enrich: return PickMethodKind::RowEnrich;
        case kit::MethodKind::row_action: return PickMethodKind::RowAction;
        case kit::MethodKind::list_import: return PickMethodKind::ListImport;
        default: return PickMethodKind::ProviderAction;
    }
}

}  // namespace

// Reads the keys of every catalog provider, then describes each provider with its methods and
// whether it is connected. The result carries the keys as well, for callers that need more than
// the provider list.
std::expected<CatalogWithKeys, std::string> load_catalog_with_keys(const WorkspaceStoreAccess& store) {
    const kit::ProviderCatalog& catalog = kit::provider_catalog();
    std::vector<std::string> ids;
    for (const kit::CatalogProvider* p : catalog.providers()) ids.push_back(p->id);
    using Summaries = std::vector<storage::credentials::ProviderCredentialSummary>;
    // All providers are read within one store access, and the first failure gives up the whole
    // load. A partial key list would show some providers as not connected when their keys merely
    // could not be read.
    auto keys = read_through_access(
        store, [&](const storage::StoreHandle& handle) -> std::expected<Summaries, model::StorageError> {
            Summaries out;
            for (const auto& id : ids) {
                auto listed = storage::credentials::list_provider_credentials(handle, id);
                if (!listed) return std::unexpected(std::move(listed.error()));
                for (auto& k : *listed) out.push_back(std::move(k));
            }
            return out;
        });
    if (!keys) return std::unexpected(std::move(keys.error()));
    // Keys were collected provider by provider, so equal ids stand next to each other and
    // comparing with the last one is enough: keys of a, a, b give a, b. Sorting the keys another
    // way before this loop would let duplicates through.
    std::vector<std::string> with_keys;
    for (const auto& k : *keys)
        if (with_keys.empty() || with_keys.back() != k.provider_id) with_keys.push_back(k.provider_id);
    CatalogWithKeys out;
    // The keys can be moved out here because `with_keys` holds its own copies of the ids.
    out.keys = std::move(*keys);
    for (const kit::CatalogProvider* p : catalog.providers()) {
        const kit::CatalogProviderView view = kit::build_catalog_view(catalog, *p);
        PickSourceProvider source;
        source.id = p->id;
        source.label = p->name;
        source.category = p->category;
        // A provider without a logo uses its id as the icon key.
        source.icon_key = p->logo.empty() ? p->id : p->logo;
        source.connected = kit::catalog_provider_connected(*p, with_keys);
        source.built_in = !catalog.provider_cloud_only(p->id);
        if (catalog.provider_cloud_only(p->id)) source.note = "Runs in Cloud workspaces";
        for (const auto& m : view.methods) {
            PickSourceMethod method;
            method.id = std::string(m.id);
            method.label = std::string(m.label);
            method.description = std::string(m.description);
            method.summary = std::string(m.summary);
            for (auto name : m.required_inputs) method.required_inputs.emplace_back(name);
            for (auto name : m.optional_inputs) method.optional_inputs.emplace_back(name);
            // The logo is optional at two levels, and both must be present before the key is
            // taken; otherwise the method's icon key stays at its default.
            if (m.logo && *m.logo) method.icon_key = **m.logo;
            method.kind = pick_kind(m.kind);
            // A method that is not allowed is still passed on, with this mark, so leaving it out
            // is up to whoever turns the source into picks.
            method.not_listed = m.not_allowed;
            source.methods.push_back(std::move(method));
        }
        out.providers.push_back(std::move(source));
    }
    return out;
}

std::expected<std::vector<PickSourceProvider>, std::string> load_catalog_job(
    const WorkspaceStoreAccess& store) {
    auto loaded = load_catalog_with_keys(store);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // Only the providers go on to the dialog; the keys are dropped with the rest of the loaded
    // value.
    return std::move(loaded->providers);
}

// The load state is checked before the row count, because a catalog that is loading or has failed
// also has no rows and would otherwise claim that nothing matches. None means the list itself is
// drawn.
std::optional<std::string> catalog_body_message(CatalogLoadState state, bool no_rows) {
    switch (state) {
        case CatalogLoadState::Failed: return std::string("Could not load the enrichment catalog.");
        case CatalogLoadState::Loading: return std::string("Loading…");
        case CatalogLoadState::Loaded: break;
    }
    if (no_rows) return std::string("No enrichments match.");
    return std::nullopt;
}

// The first matching case wins, so a note hides both "Coming soon" and the connection state. The
// custom HTTP provider shows its plain label even when it is not connected.
std::string pick_subtitle(const EnrichmentPick& pick) {
    if (pick.note) return pick.provider_label + " · " + *pick.note;
    if (pick.coming_soon) return pick.provider_label + " · Coming soon";
    if (pick.connected || pick.provider_id == "custom_http") return pick.provider_label;
    return pick.provider_label + " · Not connected";
}

namespace {

// Names one lit item across both lists, so lighting a pick puts out a lit category. The index
// counts drawn items: category 0 is "All", and a pick's index is its position after filtering, not
// in the full list.
struct ListHighlight {
    std::string list_id;  // "enrichment-categories" or "enrichment-picks"
    std::size_t index = 0;
    friend bool operator==(const ListHighlight&, const ListHighlight&) = default;
};

// The dialog's state lives here for as long as the dialog does; drawing reads it, and the handlers
// change it through weak references and then ask for a redraw.
class CatalogModal {
public:
    // The table that was active when the dialog opened, passed along with the pick.
    std::string table_id;
    // None when the column was asked for without an anchor field.
    std::optional<InsertPosition> insert_at;
    CatalogLoadState state = CatalogLoadState::Loading;
    std::vector<EnrichmentPick> picks;
    ui::WeakEntity<Shell> shell;
    ui::Entity<ui::TextInput> search;
    // None stands for "All".
    std::optional<std::string> selected_category;
    std::optional<ListHighlight> highlight;
    ui::Subscription search_subscription;
    // Filled in after the dialog has been pushed, so handlers must read it when they run and not
    // while drawing.
    ui::ModalHandle modal;

    void finish_load(std::expected<std::vector<PickSourceProvider>, std::string> loaded) {
        if (!loaded) {
            state = CatalogLoadState::Failed;
            // Picks are emptied on failure, so the error state holds no rows that could be chosen.
            picks.clear();
            return;
        }
        picks = catalog_modal_picks(*loaded);
        state = CatalogLoadState::Loaded;
    }

    Element render(ui::ViewContext<CatalogModal>& cx);

private:
    Element category_chip(ui::ViewContext<CatalogModal>& cx, const std::optional<std::string>& category,
                          std::size_t index);
    Element pick_row(ui::ViewContext<CatalogModal>& cx, const EnrichmentPick& pick, std::size_t index);
};

void highlight_list_item(const ui::WeakEntity<CatalogModal>& self, ListHighlight h) {
    (void)self.update([&](CatalogModal& m, ui::EntityContext& cx) {
        // Mouse moves arrive many times over the same item; stopping here avoids a redraw for each
        // of them.
        if (m.highlight == h) return;
        m.highlight = std::move(h);
        cx.notify();
    });
}

// Leaving a list clears a highlight that belongs to it.
Element track_list_hover(Element list, const ui::WeakEntity<CatalogModal>& self, std::string list_id) {
    return std::move(list).on_hover([self, list_id](bool inside, ui::EventContext&) {
        if (inside) return;
        (void)self.update([&](CatalogModal& m, ui::EntityContext& cx) {
            // When the pointer goes straight from one list to the other, the new list may already
            // have set its highlight. Comparing the list id keeps this late leave from wiping it.
            if (!m.highlight || m.highlight->list_id != list_id) return;
            m.highlight.reset();
            cx.notify();
        });
    });
}

// Works in two stages: everything needed is copied out of the dialog in one update, and only then
// is the dialog closed. An unknown key, or a catalog that has not loaded, leaves `picked` empty
// and the dialog open.
void apply_catalog_pick(const ui::WeakEntity<CatalogModal>& self, const std::string& key,
                        ui::Window& window) {
    std::optional<EnrichmentPick> picked;
    std::optional<InsertPosition> insert_at;
    std::string table_id;
    ui::WeakEntity<Shell> shell;
    ui::ModalHandle modal;
    (void)self.update([&](CatalogModal& m, ui::EntityContext&) {
        if (m.state != CatalogLoadState::Loaded || m.picks.empty()) return;
        auto it = std::find_if(m.picks.begin(), m.picks.end(),
                               [&](const EnrichmentPick& p) { return p.key == key; });
        if (it == m.picks.end()) return;
        picked = *it;
        insert_at = m.insert_at;
        table_id = m.table_id;
        shell = m.shell;
        modal = m.modal;
    });
    if (!picked) return;
    window.close_modal(modal);
    ui::App* app = &window.app();
    // The sidebar opens in a posted task, after the click handler has finished. The captures are
    // values or handles rather than references to the locals above, because this function has
    // returned by the time the task runs.
    app->executors().foreground().post([shell, picked = std::move(*picked), insert_at, table_id,
                                        app]() mutable {
        (void)shell.update([&](Shell& s, ui::EntityContext& cx) {
            open_sidebar_after_pick(s, std::move(picked), std::move(insert_at), table_id, *app);
            cx.notify();
        });
    });
}

Element CatalogModal::category_chip(ui::ViewContext<CatalogModal>& cx,
                                    const std::optional<std::string>& category, std::size_t index) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    // Two empty optionals compare equal, so the "All" chip is the selected one when no category is
    // chosen.
    const bool selected = category == selected_category;
    // The list id is part of the comparison, so the pick at the same index does not light this
    // chip.
    const bool lit = highlight == ListHighlight{"enrichment-categories", index};
    auto chip = Element::div()
                    .id("enrichment-category-" + (category ? *category : std::string("all")))
                    .px_(px(10))
                    .py(px(6))
                    .rounded(px(6))
                    .text_size(px(12))
                    .cursor(ui::CursorStyle::Pointer)
                    .text_color(theme.color(selected || lit ? "text" : "muted_text"))
                    .child(Element::text(category ? *category : std::string("All")))
                    .on_mouse_move([self, index](const ui::MouseMoveEvent&, ui::EventContext&) {
                        highlight_list_item(self, {"enrichment-categories", index});
                    })
                    .on_click([self, category](const ui::ClickEvent&, ui::EventContext&) {
                        (void)self.update([&](CatalogModal& m, ui::EntityContext& c) {
                            m.selected_category = category;
                            c.notify();
                        });
                    });
    // Selected and merely hovered chips share the same background and text colour.
    if (selected || lit) chip.bg(theme.color("highlight"));
    return chip;
}

Element CatalogModal::pick_row(ui::ViewContext<CatalogModal>& cx, const EnrichmentPick& pick,
                               std::size_t index) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    const bool lit = highlight == ListHighlight{"enrichment-picks", index};
    // The text column may shrink to zero width, which lets a long title or subtitle be cut off
    // instead of pushing the badge and the chevron out of the row.
    auto row = Element::div()
                   .id("enrichment-pick-" + pick.key)
                   .flex_row()
                   .w_full()
                   .items_center()
                   .px_(px(16))
                   .py(px(8))
                   .gap(px(12))
                   .cursor(ui::CursorStyle::Pointer)
                   .child(provider_icon_element(pick.icon_key, theme))
                   .child(Element::div()
                              .flex_col()
                              .grow()
                              .min_w(px(0))
                              .child(Element::text(pick.title).text_size(px(14)).truncate())
                              .child(Element::text(pick_subtitle(pick))
                                         .text_size(px(12))
                                         .text_color(theme.color("muted_text"))
                                         .truncate()));
    // Official picks carry no badge; the other tiers name themselves.
    if (pick.tier != EnrichmentTier::Official)
        row.child(Element::text(std::string(tier_badge_text(pick.tier)))
                      .id("enrichment-tier-" + pick.key)
                      .text_size(px(12))
                      .text_color(theme.color("muted_text")));
    row.child(Element::icon("chevron-right").text_color(theme.color("muted_text")));
    row.on_mouse_move([self, index](const ui::MouseMoveEvent&, ui::EventContext&) {
        highlight_list_item(self, {"enrichment-picks", index});
    });
    // The click captures the pick's key rather than its index, since an index would name another
    // pick once the filter changes.
    row.on_click([self, key = pick.key](const ui::ClickEvent&, ui::EventContext& ecx) {
        apply_catalog_pick(self, key, ecx.window());
    });
    if (lit) row.bg(theme.color("highlight"));
    return row;
}

Element CatalogModal::render(ui::ViewContext<CatalogModal>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    // The text is read from the input at each drawing, so the search query has no second copy to
    // keep in step.
    const std::string query = search.read([](const ui::TextInput& t) { return t.text(); });
    // The empty list is static and `all` is a reference, so the filtered entries refer to storage
    // that outlives this call rather than to a temporary.
    static const std::vector<EnrichmentPick> kNone;
    const auto& all = state == CatalogLoadState::Loaded ? picks : kNone;
    const auto shown = filter_enrichment_picks(all, query, selected_category);
    // Categories come from all picks and not from the filtered ones, so a search does not make
    // chips disappear or shift their indices.
    const auto categories = enrichment_pick_categories(all);
    const double window_h = cx.window().size().height;
    // The smallest of three limits wins: a 1000-high window gives 720, an 800-high one 640, and a
    // 100-high one 68, where the 32-pixel margin is the tighter limit. Below 32 the margin would
    // give a negative height, so it is raised to 0.
    const double height = std::max(0.0, std::min({window_h - 32, 0.8 * window_h, 720.0}));

    auto close = icon_button(theme, "enrichment-catalog-close", "x", "Close");
    // The handle is fetched inside the click, because a drawing could take place before it has
    // been stored. It is copied out first, so closing happens outside the update of the dialog.
    close.on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
        ui::ModalHandle modal;
        (void)self.update([&](CatalogModal& m, ui::EntityContext&) { modal = m.modal; });
        ecx.window().close_modal(modal);
    });
    auto chips = Element::div().id("enrichment-categories").flex_col().gap(px(2)).overflow_y_scroll();
    // "All" takes index 0, which is why the category at position i is drawn with index i + 1.
    chips.child(category_chip(cx, std::nullopt, 0));
    for (std::size_t i = 0; i < categories.size(); ++i)
        chips.child(category_chip(cx, categories[i], i + 1));

    auto list = Element::div()
                    .id("enrichment-catalog-list")
                    .flex_col()
                    .grow()
                    .min_w(px(0))
                    .min_h(px(0))
                    .overflow_y_scroll();
    // A message takes the place of the rows altogether, so the loading, failed and no-match states
    // share one spot in the list.
    if (auto message = catalog_body_message(state, shown.empty())) {
        list.child(Element::text(*message)
                       .id("enrichment-catalog-message")
                       .text_size(px(14))
                       .text_color(theme.color("muted_text"))
                       .px_(px(16))
                       .py(px(40)));
    } else {
        auto rows = Element::div().id("enrichment-picks").flex_col().w_full();
        // The position among the shown picks is the index the highlight is compared with.
        for (std::size_t i = 0; i < shown.size(); ++i) rows.child(pick_row(cx, *shown[i], i));
        list.child(std::move(rows));
    }

    // The panel has a title row, a search row and a body that takes the remaining height. The
    // "Category" label and the chip column are both 176 wide, which lines the search field up with
    // the list. The body may shrink below its content, so chips and picks scroll on their own
    // inside the fixed height.
    auto panel =
        dialog_panel(theme, "enrichment-catalog-dialog", 800)
            .child(
                Element::div()
                    .id("enrichment-catalog")
                    .flex_col()
                    .w_full()
                    .h(px(height))
                    .child(Element::div()
                               .flex_row()
                               .items_center()
                               .py(px(8))
                               .px_(px(16))
                               .gap(px(12))
                               .child(Element::text("Add enrichment column")
                                          .id("enrichment-picker-title")
                                          .min_w(px(0))
                                          .font_weight(500)
                                          .text_size(px(14)))
                               .child(Element::div().grow())
                               .child(std::move(close)))
                    .child(Element::div()
                               .flex_row()
                               .items_center()
                               .child(Element::div().w(px(176)).flex_none().child(
                                   Element::text("Category")
                                       .id("enrichment-category-label")
                                       .min_w(px(0))
                                       .font_weight(400)
                                       .text_size(px(14))))
                               .child(Element::div()
                                          .id("enrichment-catalog-search")
                                          .flex_row()
                                          .items_center()
                                          .grow()
                                          .h(px(28))
                                          .border(1, theme.color("border"))
                                          .rounded(px(8))
                                          .px_(px(8))
                                          .gap(px(10))
                                          .bg(theme.color("surface"))
                                          .child(Element::icon("search").size(px(14)))
                                          .child(Element::div().grow().child(Element::view(search)))))
                    .child(Element::div()
                               .flex_row()
                               .grow()
                               .min_h(px(0))
                               .child(Element::div().w(px(176)).flex_none().child(
                                   track_list_hover(std::move(chips), self, "enrichment-categories")))
                               .child(track_list_hover(std::move(list), self, "enrichment-picks"))));
    // The top gap grows with the window, 140 for a height of 1000, but is at least 16 in a small
    // one.
    return Element::div()
        .id("enrichment-catalog-modal")
        .size_full()
        .flex_col()
        .items_center()
        .pt(px(std::max(16.0, 0.14 * window_h)))
        .child(std::move(panel));
}

}  // namespace

// Without an active table or a usable store access nothing happens, and both are checked before
// any panel is closed, so a call that cannot open the dialog leaves the shell as it was.
void open_enrichment_catalog(Shell& shell, std::optional<InsertPosition> insert_at,
                             ui::Window& window) {
    const std::string* table_id = active_table_id(shell);
    if (!table_id) return;
    auto access = shell_store_access(shell);
    if (std::holds_alternative<std::monostate>(access)) return;
    // The history panel, the enrichment sidebar and the formula editor give way to the dialog, and
    // they do not come back if it is closed without a pick.
    shell.history_panel_open = false;
    close_enrichment_sidebar(shell);
    shell.formula_editor.reset();

    ui::TextInput::Options options;
    options.id = "enrichment-catalog-search-input";
    options.placeholder = "Search enrichments";
    auto modal = ui::make_entity<CatalogModal>();
    // The search subscription is stored in the dialog itself, so capturing a strong reference
    // there would make the dialog keep itself alive.
    auto weak = modal.downgrade();
    ui::FocusHandle focus;
    modal.update([&](CatalogModal& m, ui::EntityContext&) {
        m.table_id = *table_id;
        m.insert_at = std::move(insert_at);
        m.shell = shell.self;
        m.search = ui::make_entity<ui::TextInput>(options);
        // Every event of the search field clears the highlight; the next drawing filters.
        m.search_subscription = m.search.subscribe<ui::TextInputEvent>([weak](const ui::TextInputEvent&) {
            (void)weak.update([](CatalogModal& cm, ui::EntityContext& cx) {
                cm.highlight.reset();
                cx.notify();
            });
        });
        focus = m.search.read([](const ui::TextInput& t) { return t.focus_handle(); });
    });
    // The job gets its own copy of the store access, since it can run after this function returns.
    // Its result comes back through the weak reference because the dialog may be closed before
    // loading ends. Detaching lets the job go on without anyone holding its handle.
    window.app()
        .executors()
        .spawn([access] { return load_catalog_job(access); },
               [weak](std::expected<std::vector<PickSourceProvider>, std::string> loaded) {
                   (void)weak.update([&](CatalogModal& m, ui::EntityContext& cx) {
                       m.finish_load(std::move(loaded));
                       cx.notify();
                   });
               })
        .detach();
    // Pushing the dialog is what creates the handle, so storing it takes a second update.
    const ui::ModalHandle handle = window.push_modal(modal);
    modal.update([&](CatalogModal& m, ui::EntityContext&) { m.modal = handle; });
    // The focus handle was copied out of the search input earlier, so this task can move the focus
    // without going back to the dialog.
    window.app().executors().foreground().post([&window, focus] { window.focus(focus); });
}

// Fills the two callbacks through which menus reach enrichment. It has to run before they are
// used: the add-column menu, for one, reports enrichment as unavailable while the first is unset.
void install_enrichment_editor(TableActionServices& actions) {
    actions.open_enrichment_catalog = [](Shell& shell, const std::string& anchor_field_id, bool right,
                                         ui::Window& window) {
        std::optional<InsertPosition> at;
        // An empty anchor id means no position at all, and `right` is then ignored. With an
        // anchor, side 1 is to its right and side 0 to its left.
        if (!anchor_field_id.empty())
            at = InsertPosition{anchor_field_id, static_cast<std::uint8_t>(right ? 1 : 0)};
        open_enrichment_catalog(shell, std::move(at), window);
    };
    actions.open_enrichment_editor = [](Shell& shell, const std::string& field_id, bool waterfall,
                                        ui::Window& window) {
        SidebarTarget target;
        // Both kinds of edit open the same sidebar; the target's kind alone tells it whether the
        // field is a waterfall or a single enrichment.
        target.kind = waterfall ? SidebarTarget::Kind::EditWaterfall
                                : SidebarTarget::Kind::EditEnrichment;
        target.field_id = field_id;
        open_enrichment_sidebar(shell, std::move(target), window.app());
    };
}

}  // namespace zevadev::app
