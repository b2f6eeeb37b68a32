/*
 * Runs the dialog that previews and removes duplicate rows, together with the storage calls for a
 * table's dedupe settings and index. open_dedupe_modal gathers the chosen column and the other
 * fields that can serve as keys, and DedupeModal holds the form and the last preview. Each render
 * rebuilds the request from the form and offers the removal only when the preview was made for
 * that same request, so a preview has to come first. The run_ functions go through
 * run_field_change, which hands them the store and returns a value or an error text.
 */
#include "shell/table/dedupe.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/tool_modal.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/storage/tables/dedupe_settings.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/view.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

// The default branch keeps a newly added kind out of the dialog until it is listed here.
bool is_dedupe_candidate_type(model::FieldType::Kind kind) {
    using K = model::FieldType::Kind;
    switch (kind) {
        case K::Text:
        case K::Number:
        case K::Url:
        case K::Email:
        case K::Phone:
        case K::SingleSelect:
        case K::MultiSelect:
            return true;
        default:
            return false;
    }
}

// Each key becomes a tier of its own, the chosen column first and then the ticked candidates in
// list order: field a with b and d ticked out of b, c, d gives the tiers {a}, {b}, {d}.
model::TableDedupe build_dedupe_request(const std::string& field_id,
                                        const std::vector<dedupe::DedupeCandidate>& candidates,
                                        bool keep_newest) {
    model::TableDedupe request;
    request.enabled = true;
    request.tiers.push_back({field_id});
    for (const auto& c : candidates)
        if (c.selected) request.tiers.push_back({c.field_id});
    request.keep_newest = keep_newest;
    return request;
}

// With 3 rows to delete, 2 groups, 1 survivor filled and no group skipped the text is "3 duplicate
// rows will be removed from 2 groups; blanks are filled from duplicates on 1 kept row". The last
// two parts appear only for counts other than zero.
std::string dedupe_preview_summary(const storage::DedupePreview& preview) {
    if (preview.rows_to_delete == 0) return "No duplicates found.";
    auto counted = [](std::uint64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string out = counted(preview.rows_to_delete, "duplicate row", "duplicate rows") +
                      " will be removed from " + counted(preview.groups, "group", "groups");
    if (preview.survivors_filled != 0)
        out += "; blanks are filled from duplicates on " +
               counted(preview.survivors_filled, "kept row", "kept rows");
    if (preview.groups_skipped != 0)
        out += "; " + counted(preview.groups_skipped, "group", "groups") +
               ", skipped while an enrichment is writing them";
    return out;
}

// Comparing the requests matters when the form changes while a preview is running: a result for
// the earlier form does not equal current, so its counts cannot enable the removal of other rows.
bool dedupe_apply_enabled(const dedupe::PreviewState& state, const model::TableDedupe& current,
                          bool busy) {
    return !busy && state.kind == dedupe::PreviewState::Kind::Ready &&
           state.preview.rows_to_delete > 0 && state.request == current;
}

// Has the same parameters as run_dedupe_rows, because DedupeModal::start hands the two over as a
// pair.
std::expected<storage::DedupePreview, std::string> run_dedupe_preview(
    const WorkspaceStoreAccess& access, const std::string& table_id,
    const model::TableDedupe& request) {
    return run_field_change(access, FieldChangeKind::Edit, [&](const storage::StoreHandle& store) {
        return storage::preview_dedupe(store, table_id, request);
    });
}

std::expected<void, std::string> run_dedupe_rows(const WorkspaceStoreAccess& access,
                                                 const std::string& table_id,
                                                 const model::TableDedupe& request) {
    auto done =
        run_field_change(access, FieldChangeKind::Edit, [&](const storage::StoreHandle& store) {
            return storage::dedupe_rows(store, table_id, request, false);
        });
    // What storage reports about a successful removal is dropped; the caller learns only of
    // success or the error text.
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

std::expected<void, std::string> run_set_table_dedupe(const WorkspaceStoreAccess& access,
                                                      const std::string& table_id,
                                                      const model::TableDedupe& settings) {
    auto set =
        run_field_change(access, FieldChangeKind::Edit, [&](const storage::StoreHandle& store) {
            return storage::set_table_dedupe(store, table_id, settings, false);
        });
    // As in run_dedupe_rows, a success carries no value.
    if (!set) return std::unexpected(std::move(set.error()));
    return {};
}

// Storage's number is passed on unchanged, so 0 is a success and differs from an error.
std::expected<std::uint64_t, std::string> run_dedupe_index_batch(
    const WorkspaceStoreAccess& access, const std::string& table_id) {
    return run_field_change(access, FieldChangeKind::Preview,
                            [&](const storage::StoreHandle& store) {
                                return storage::refresh_table_dedupe_index(store, table_id);
                            });
}

// The result has two layers: an error text when the read failed, and an empty optional when it
// worked but gave no settings.
std::expected<std::optional<model::TableDedupe>, std::string> run_load_dedupe_keys(
    const WorkspaceStoreAccess& access, const std::string& table_id) {
    return run_field_change(access, FieldChangeKind::Preview,
                            [&](const storage::StoreHandle& store) {
                                return storage::load_table_dedupe(store.connection(), table_id);
                            });
}

namespace {

using Opening = ToolOpening;

// The state of one open dialog. Click handlers hold a weak handle to it together with the values
// of the render that made them, so a change must notify: the next render then makes handlers that
// match the new state.
class DedupeModal {
public:
    DedupeModal(std::shared_ptr<Opening> opening, std::vector<dedupe::DedupeCandidate> candidates)
        : opening_(std::move(opening)), candidates_(std::move(candidates)) {}

    // Built anew from the boxes on each call and never stored, so it reflects the form as it is
    // now and can be compared with the request a preview was made for.
    model::TableDedupe current_request() const {
        return build_dedupe_request(opening_->field_id, candidates_, keep_newest_);
    }

    Element render(ui::ViewContext<DedupeModal>& cx) {
        const ui::Theme& theme = cx.app().theme();
        auto self = cx.weak();
        auto body = Element::div().id("dedupe-modal-body").flex_col().gap(px(8));
        auto checkbox = [&](std::string id, std::string label, bool on, auto set) {
            return tool_checkbox(std::move(id), std::move(label), on)
                .on_click([self, set, on](const ui::ClickEvent&, ui::EventContext&) {
                    (void)self.update([&](DedupeModal& m, ui::EntityContext& c) {
                        set(m, !on);
                        // The last result was counted for the former choice of keys or kept row,
                        // so any changed box discards it.
                        m.preview_ = {};
                        c.notify();
                    });
                });
        };
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            // The index held by the handler stays valid because render and the handlers change
            // entries of candidates_ but add or remove none.
            body.child(checkbox("dedupe-key-" + std::to_string(i),
                                "Then match by " + candidates_[i].title, candidates_[i].selected,
                                [i](DedupeModal& m, bool s) { m.candidates_[i].selected = s; }));
        }
        body.child(checkbox("dedupe-keep-newest", "Keep the newest row (default: the oldest)",
                            keep_newest_, [](DedupeModal& m, bool s) { m.keep_newest_ = s; }));
        using Kind = dedupe::PreviewState::Kind;
        // Only a finished or failed preview adds a line; in other states the body ends with the
        // checkboxes.
        if (preview_.kind == Kind::Ready) {
            body.child(
                Element::text(dedupe_preview_summary(preview_.preview)).id("dedupe-summary"));
        } else if (preview_.kind == Kind::Failed) {
            body.child(Element::text(preview_.message)
                           .id("dedupe-message")
                           .text_color(theme.color("danger")));
        }
        // Cancel reads the modal handle through the shared Opening at the time of the click, since
        // open_dedupe_modal stores the handle only after creating the dialog.
        auto opening = opening_;
        // Worked out once per render and used twice: it disables the button, and the click handler
        // tests it again before starting a removal.
        const bool can_apply = dedupe_apply_enabled(preview_, current_request(), busy_);
        auto buttons =
            Element::div()
                .flex_row()
                .gap(px(8))
                .justify(ui::Justify::End)
                .child(button_labeled(theme, "dedupe-cancel", "Cancel")
                           .on_click([opening](const ui::ClickEvent&, ui::EventContext& ecx) {
                               ecx.window().close_modal(opening->modal);
                           }))
                .child(button_labeled(theme, "dedupe-preview", "Preview")
                           .disabled(busy_)
                           .on_click(
                               [self, busy = busy_](const ui::ClickEvent&, ui::EventContext& ecx) {
                                   if (!busy) start(self, false, ecx.window());
                               }))
                .child(
                    button_labeled(theme, "dedupe-apply", "Remove duplicates")
                        .disabled(!can_apply)
                        .on_click([self, can_apply](const ui::ClickEvent&, ui::EventContext& ecx) {
                            if (can_apply) start(self, true, ecx.window());
                        }));
        return Element::div()
            .id("dedupe-modal")
            .size_full()
            .items_center()
            .justify_center()
            .child(
                dialog_panel(theme, "dedupe-dialog", 440)
                    .child(Element::text("Find duplicates by " + opening_->title).font_weight(600))
                    .child(std::move(body))
                    .child(std::move(buttons)));
    }

private:
    // Preview asks for the form as it is; Remove removes under the previewed request.
    static void start(const ui::WeakEntity<DedupeModal>& self, bool remove, ui::Window& window) {
        start_tool_step(self, remove, window, &run_dedupe_preview, &run_dedupe_rows);
    }
    // start_tool_step lives outside the class, so it needs this friendship to reach the private
    // members.
    template <class Modal, class PreviewFn, class ApplyFn>
    friend void app::start_tool_step(const ui::WeakEntity<Modal>&, bool, ui::Window&, PreviewFn,
                                     ApplyFn);

    std::shared_ptr<Opening> opening_;
    std::vector<dedupe::DedupeCandidate> candidates_;
    // False keeps the oldest row of a group, the default named in the checkbox label.
    bool keep_newest_ = false;
    dedupe::PreviewState preview_;
    // While true, Preview and Remove are disabled; Cancel and the checkboxes stay usable, so the
    // form can change during a running step.
    bool busy_ = false;
};

}  // namespace

// column is an index into the table's fields, not a display position. Without an active table, a
// grid, store access or a field at that index no dialog opens.
void open_dedupe_modal(Shell& shell, std::size_t column, ui::Window& window) {
    const std::string* table_id = active_table_id(shell);
    if (!table_id || !shell.grid) return;
    auto access = shell_store_access(shell);
    if (std::holds_alternative<std::monostate>(access)) return;
    auto opening = std::make_shared<Opening>();
    std::vector<dedupe::DedupeCandidate> candidates;
    // A return inside the read leaves only the lambda, so found carries out whether the column
    // exists.
    bool found = false;
    shell.grid->read([&](const GridView& g) {
        const auto& fields = g.fields();
        if (column >= fields.size()) return;
        found = true;
        const auto& titles = g.column_info().titles;
        // The title list can be shorter than the fields; a field past its end gets an empty title.
        auto title = [&](std::size_t i) { return i < titles.size() ? titles[i] : std::string(); };
        opening->field_id = fields[column].id;
        opening->title = title(column);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // The chosen column is skipped because build_dedupe_request already makes it the first
            // tier, and a field without an id could not be named in one.
            if (i == column || fields[i].id.empty() ||
                !is_dedupe_candidate_type(fields[i].field_type.kind()))
                continue;
            // Candidates start unticked, so a first preview without further clicks matches by the
            // chosen column alone.
            candidates.push_back({fields[i].id, title(i), false});
        }
    });
    if (!found) return;
    opening->access = std::move(access);
    opening->table_id = *table_id;
    opening->shell = shell.self;
    // The handle exists only once push_modal returns. The dialog holds the same Opening by shared
    // pointer, so storing the handle here is enough for Cancel to find it.
    opening->modal =
        window.push_modal(ui::make_entity<DedupeModal>(opening, std::move(candidates)));
}

}  // namespace zevadev::app
