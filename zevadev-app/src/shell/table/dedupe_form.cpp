/*
 * Turns a table's fields and stored settings into rows of match keys, and runs the modal that
 * edits them, previews duplicates and saves. Opening reads the table in the background and pushes
 * the modal from the completion callback. Preview and Save each set busy_ before spawning work, so
 * one excludes the other. Save works in a fixed order: store changed settings, remove duplicates
 * if asked, then, for an enabled change, run index batches one after another until nothing is
 * left. Background steps get their inputs from copies or from a shared Opening and SaveJob, and
 * callbacks reach the form through a weak handle.
 */
#include "shell/table/dedupe_form.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/dedupe.hpp"
#include "shell/table/tool_modal.hpp"
#include "shell/chrome/history_state.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/formula/dedupe.hpp"
#include "zevadev/storage/tables/dedupe_settings.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/view.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;
using Tiers = std::vector<std::vector<std::string>>;

// Ticks and labels are filled in last, once the set of rows is known. With fields email and name
// (both candidates), a suggestion of {email} and a saved tier {name, email}, the rows are email,
// name and name + email, and only the last is ticked.
std::vector<dedupe::MatchRow> build_match_rows(const std::vector<model::Field>& fields,
                                               const std::optional<model::TableDedupe>& saved) {
    auto label_of = [&](const std::vector<std::string>& tier) {
        std::string out;
        for (std::size_t i = 0; i < tier.size(); ++i) {
            if (i > 0) out += " + ";
            const auto f = std::find_if(fields.begin(), fields.end(),
                                        [&](const model::Field& x) { return x.id == tier[i]; });
            if (f != fields.end()) out += f->label;
        }
        return out;
    };
    std::vector<dedupe::MatchRow> rows;
    // Whole tiers are compared, ids and order alike: a tier {a, b} does not hide the single row
    // {a}, and {b, a} counts as a different tier.
    auto offered = [&](const std::vector<std::string>& tier) {
        return std::any_of(rows.begin(), rows.end(),
                           [&](const dedupe::MatchRow& r) { return r.field_ids == tier; });
    };
    const auto suggested = formula::suggest_dedupe_tiers(fields);
    for (const auto& tier : suggested) rows.push_back({tier, {}, false});
    for (const auto& f : fields) {
        if (!is_dedupe_candidate_type(f.field_type.kind())) continue;
        if (!offered({f.id})) rows.push_back({{f.id}, {}, false});
    }
    // Without these rows a saved combination would have no checkbox, and since settings_change
    // rebuilds the tiers from the rows, the next stored change would silently drop it.
    if (saved)
        for (const auto& tier : saved->tiers)
            if (!offered(tier)) rows.push_back({tier, {}, false});
    // Suggestions tick rows only for a table with no stored settings. Once there are some, even
    // disabled ones, their tiers alone decide.
    const Tiers& ticked = saved ? saved->tiers : suggested;
    for (auto& row : rows) {
        row.included = std::find(ticked.begin(), ticked.end(), row.field_ids) != ticked.end();
        row.label = label_of(row.field_ids);
    }
    return rows;
}

Tiers match_tiers(const std::vector<dedupe::MatchRow>& rows) {
    Tiers out;
    for (const auto& r : rows)
        if (r.included) out.push_back(r.field_ids);
    return out;
}

// Save is enabled and its write chosen by this same function, so the button and the stored value
// agree. With {true, {{email}}, false} saved, ticking keep newest gives {true, {{email}}, true},
// and clearing the keep-deduplicating box instead gives {false, {{email}}, false}, which turns the
// rule off but keeps its keys.
std::optional<model::TableDedupe> settings_change(const std::vector<dedupe::MatchRow>& rows,
                                                  const std::optional<model::TableDedupe>& saved,
                                                  bool keep_deduplicating, bool keep_newest) {
    Tiers tiers = match_tiers(rows);
    // Settings without a key are not stored, not even to switch the rule off.
    if (tiers.empty()) return std::nullopt;
    if (!saved) {
        if (!keep_deduplicating) return std::nullopt;
        return model::TableDedupe{true, std::move(tiers), keep_newest};
    }
    // While the rule is off and stays off, a different choice of keys or kept row is not worth a
    // write; those choices still shape the preview and the removal.
    if (!saved->enabled && !keep_deduplicating) return std::nullopt;
    if (saved->enabled == keep_deduplicating && saved->keep_newest == keep_newest &&
        saved->tiers == tiers)
        return std::nullopt;
    return model::TableDedupe{keep_deduplicating, std::move(tiers), keep_newest};
}

std::uint64_t progress_percent(std::uint64_t total, std::uint64_t remaining) {
    if (total == 0) return 100;
    // The clamp keeps the unsigned subtraction from wrapping when more remains than the total: 250
    // left of 200 gives 0. Division rounds down, so 50 left of 200 gives 75 and 1 left of 3 gives
    // 66.
    return (total - std::min(remaining, total)) * 100 / total;
}

namespace {

struct LoadedForm {
    std::string table_id, table_name;
    std::vector<model::Field> fields;
    std::optional<model::TableDedupe> saved;
};

// Shared rather than copied because the form is constructed before push_modal returns its handle.
// The handle is written here afterwards, and the form's Cancel button and finish read it through
// the same pointer.
struct Opening {
    WorkspaceStoreAccess access;
    std::string table_id;
    ui::WeakEntity<Shell> shell;
    ui::ModalHandle modal;
};

using SaveResult = std::optional<std::string>;  // none: success

class TableDedupeForm {
public:
    TableDedupeForm(std::shared_ptr<Opening> opening, LoadedForm loaded)
        : opening_(std::move(opening)),
          match_rows_(build_match_rows(loaded.fields, loaded.saved)),
          saved_settings_(std::move(loaded.saved)),
          table_name_(std::move(loaded.table_name)) {
        // Reads the member, not loaded.saved, which the initializer list has already moved from.
        keep_newest_ = saved_settings_ && saved_settings_->keep_newest;
        keep_deduplicating_ = saved_settings_ && saved_settings_->enabled;
    }

    // The enabled flag is fixed at true, so the keep-deduplicating box does not affect the
    // comparison with a previewed request.
    model::TableDedupe request() const { return {true, match_tiers(match_rows_), keep_newest_}; }
    // The removal is on offer only under the preview it was counted for.
    bool removal_offered() const {
        return notice_.kind == dedupe::PreviewState::Kind::Ready &&
               notice_.preview.rows_to_delete > 0 && notice_.request == request();
    }

    Element render(ui::ViewContext<TableDedupeForm>& cx) {
        const ui::Theme& theme = cx.app().theme();
        auto self = cx.weak();
        // The click sets the opposite of the value that was drawn, not of the form's value at
        // click time, so two clicks before a redraw leave the same result as one. The weak handle
        // keeps the elements from owning the form that draws them.
        auto checkbox = [&](std::string id, std::string label, bool on, auto set) {
            return tool_checkbox(std::move(id), std::move(label), on)
                .on_click([self, set, on](const ui::ClickEvent&, ui::EventContext&) {
                    (void)self.update([&](TableDedupeForm& f, ui::EntityContext& c) {
                        set(f, !on);
                        c.notify();
                    });
                });
        };
        auto body = Element::div()
                        .id("table-dedupe-modal-body")
                        .flex_col()
                        .gap(px(8))
                        .child(Element::text("Match rows by, in order").font_weight(600));
        for (std::size_t i = 0; i < match_rows_.size(); ++i) {
            // Capturing the index is enough because rows are neither added, removed nor reordered
            // after construction; code that changes the list later must revisit these handlers.
            body.child(checkbox("table-dedupe-key-" + std::to_string(i), match_rows_[i].label,
                                match_rows_[i].included, [i](TableDedupeForm& f, bool s) {
                                    f.match_rows_[i].included = s;
                                    f.drop_preview();
                                }));
        }
        body.child(checkbox("table-dedupe-keep-newest", "Keep the newest row (default: the oldest)",
                            keep_newest_, [](TableDedupeForm& f, bool s) {
                                f.keep_newest_ = s;
                                f.drop_preview();
                            }));
        // Leaves the preview in place, unlike the boxes above: this choice concerns future rows
        // and is not part of request().
        body.child(checkbox("table-dedupe-auto", "Keep deduplicating new rows", keep_deduplicating_,
                            [](TableDedupeForm& f, bool s) { f.keep_deduplicating_ = s; }));
        if (keep_deduplicating_)
            body.child(Element::text(
                           keep_newest_ ? "A new row that matches replaces the row it matches."
                                        : "A new row that matches a row already here is not added.")
                           .id("table-dedupe-rule")
                           .text_color(theme.color("muted_text")));
        using Kind = dedupe::PreviewState::Kind;
        if (notice_.kind == Kind::Failed) {
            body.child(Element::text(notice_.message)
                           .id("table-dedupe-message")
                           .text_color(theme.color("danger")));
        } else if (notice_.kind == Kind::Ready) {
            body.child(
                Element::text(dedupe_preview_summary(notice_.preview)).id("table-dedupe-summary"));
        }
        if (removal_offered()) {
            const auto n = notice_.preview.rows_to_delete;
            body.child(checkbox(
                "table-dedupe-remove",
                "Also remove the " + std::to_string(n) + (n == 1 ? " duplicate" : " duplicates") +
                    " already in the table",
                remove_existing_, [](TableDedupeForm& f, bool s) { f.remove_existing_ = s; }));
        }
        if (progress_)
            body.child(Element::text(
                           "Getting new-row checks ready: " +
                           std::to_string(progress_percent(progress_->first, progress_->second)) +
                           "%")
                           .id("table-dedupe-progress"));

        auto opening = opening_;
        // Without a ticked key there is nothing to match on, so no preview is asked for.
        const bool can_preview = !busy_ && !match_tiers(match_rows_).empty();
        // Either reason is enough: a ticked removal can be saved with unchanged settings, and
        // changed settings can be saved without a preview.
        const bool can_save = !busy_ && (settings_change(match_rows_, saved_settings_,
                                                         keep_deduplicating_, keep_newest_) ||
                                         (remove_existing_ && removal_offered()));
        auto buttons =
            Element::div()
                .flex_row()
                .gap(px(8))
                .justify(ui::Justify::End)
                .child(button_labeled(theme, "table-dedupe-cancel", "Cancel")
                           .on_click([opening](const ui::ClickEvent&, ui::EventContext& ecx) {
                               // Cancel is not disabled while busy_. A running save holds its own
                               // Opening and inputs in SaveJob, so its steps do not read the form
                               // to continue.
                               ecx.window().close_modal(opening->modal);
                           }))
                .child(button_labeled(theme, "table-dedupe-preview", "Preview")
                           .disabled(!can_preview)
                           .on_click(
                               [self, can_preview](const ui::ClickEvent&, ui::EventContext& ecx) {
                                   // The captured flag dates from the last render, so
                                   // start_preview tests busy_ once more before it spawns
                                   // anything.
                                   if (can_preview) start_preview(self, ecx.window());
                               }))
                .child(
                    button_labeled(theme, "table-dedupe-save", "Save")
                        .disabled(!can_save)
                        .on_click([self, can_save](const ui::ClickEvent&, ui::EventContext& ecx) {
                            if (can_save) start_save(self, ecx.window());
                        }));
        return Element::div()
            .id("table-dedupe-modal")
            .size_full()
            .items_center()
            .justify_center()
            .child(dialog_panel(theme, "table-dedupe-dialog", 460)
                       .child(Element::text("Deduplicate " + table_name_).font_weight(600))
                       .child(std::move(body))
                       .child(std::move(buttons)));
    }

private:
    // Called when a key or the kept row changes. The tick for removing goes with the count it was
    // given for, and a failure message is cleared too.
    void drop_preview() {
        notice_ = {};
        remove_existing_ = false;
    }

    static void start_preview(const ui::WeakEntity<TableDedupeForm>& self, ui::Window& window) {
        // Stays empty when the update returns early because the form is busy, which is how the
        // code after it knows not to spawn.
        std::optional<model::TableDedupe> request;
        std::shared_ptr<Opening> opening;
        (void)self.update([&](TableDedupeForm& f, ui::EntityContext& cx) {
            if (f.busy_) return;
            request = f.request();
            opening = f.opening_;
            f.busy_ = true;
            cx.notify();
        });
        if (!request) return;
        window.app()
            .executors()
            .spawn(
                [opening, request = *request] {
                    return run_dedupe_preview(opening->access, opening->table_id, request);
                },
                [self,
                 request = *request](std::expected<storage::DedupePreview, std::string> result) {
                    (void)self.update([&](TableDedupeForm& f, ui::EntityContext& cx) {
                        f.busy_ = false;
                        // A removal ticked under an earlier count must not carry over to the new
                        // one.
                        f.remove_existing_ = false;
                        if (result) {
                            // The request that was sent is stored, not the form's present one. If
                            // email was previewed and name is ticked before the answer lands,
                            // notice_.request has one tier and request() two, so removal_offered()
                            // is false.
                            f.notice_ = {
                                dedupe::PreviewState::Kind::Ready, {}, std::move(*result), request};
                        } else {
                            f.notice_ = {dedupe::PreviewState::Kind::Failed,
                                         std::move(result.error()),
                                         {},
                                         {}};
                        }
                        cx.notify();
                    });
                })
            .detach();
    }

    // Everything a save needs, captured in one update and shared by its callbacks, so boxes
    // toggled while it runs do not alter what is stored or removed. The app and window are raw
    // pointers; finish checks that the window is still open before using it.
    struct SaveJob {
        std::shared_ptr<Opening> opening;
        ui::WeakEntity<TableDedupeForm> form;
        model::TableDedupe request;
        std::optional<model::TableDedupe> change;
        bool remove = false;
        std::uint64_t total = 0;
        ui::App* app = nullptr;
        ui::Window* window = nullptr;
    };
    // What the background save did: whether the settings were stored, and the failure.
    struct SaveStep {
        bool stored = false;
        SaveResult failure;
    };

    static void start_save(const ui::WeakEntity<TableDedupeForm>& self, ui::Window& window) {
        auto job = std::make_shared<SaveJob>();
        bool started = false;
        (void)self.update([&](TableDedupeForm& f, ui::EntityContext& cx) {
            if (f.busy_) return;
            job->opening = f.opening_;
            // A removal runs under the request its count was shown for; the other branch only
            // fills the field, as remove is then false.
            job->request = f.notice_.kind == dedupe::PreviewState::Kind::Ready &&
                                   f.remove_existing_ && f.removal_offered()
                               ? f.notice_.request
                               : f.request();
            job->change = settings_change(f.match_rows_, f.saved_settings_, f.keep_deduplicating_,
                                          f.keep_newest_);
            // Tested again here rather than trusting the tick, because the offer can lapse while
            // remove_existing_ is still set.
            job->remove = f.remove_existing_ && f.removal_offered();
            f.busy_ = true;
            started = true;
            cx.notify();
        });
        if (!started) return;
        job->form = self;
        job->app = &window.app();
        job->window = &window;
        job->app->executors()
            .spawn(
                [job]() -> SaveStep {
                    SaveStep step;
                    const auto& access = job->opening->access;
                    const auto& table_id = job->opening->table_id;
                    if (job->change) {
                        auto set = run_set_table_dedupe(access, table_id, *job->change);
                        if (!set) {
                            step.failure = std::move(set.error());
                            // Stops before the removal, so no rows are deleted when the settings
                            // could not be stored.
                            return step;
                        }
                        step.stored = true;
                    }
                    if (job->remove) {
                        auto removed = run_dedupe_rows(access, table_id, job->request);
                        // The settings written above stay stored when the removal fails, so both
                        // facts travel back in the step.
                        if (!removed) step.failure = std::move(removed.error());
                    }
                    return step;
                },
                [job](SaveStep step) {
                    // Must come before finish, so that after a failed removal the form already
                    // compares against the stored settings.
                    if (step.stored) adopt(job);
                    // Index batches follow only a newly stored, enabled rule. Switching the rule
                    // off or only removing duplicates ends here.
                    if (step.failure || !job->change || !job->change->enabled) {
                        finish(job, step.stored, std::move(step.failure));
                        return;
                    }
                    next_batch(job);
                })
            .detach();
    }

    // The stored settings become the form's saved ones at once, whatever follows.
    static void adopt(const std::shared_ptr<SaveJob>& job) {
        (void)job->form.update([&](TableDedupeForm& f, ui::EntityContext& cx) {
            f.saved_settings_ = job->change;
            // The box may have been toggled while the save ran; it is set back to what was stored.
            f.keep_deduplicating_ = job->change->enabled;
            cx.notify();
        });
    }

    // One batch's answer: the records still pending, or the failure.
    struct BatchStep {
        std::uint64_t left = 0;
        SaveResult failure;
    };

    // Runs one batch and queues the next from its callback, so batches of one save never overlap
    // and the form can redraw its progress between them. The chain ends at the first failure or
    // when a batch reports 0 left.
    static void next_batch(const std::shared_ptr<SaveJob>& job) {
        job->app->executors()
            .spawn(
                [job]() -> BatchStep {
                    auto left =
                        run_dedupe_index_batch(job->opening->access, job->opening->table_id);
                    if (!left) return {0, std::move(left.error())};
                    return {*left, std::nullopt};
                },
                [job](BatchStep step) {
                    if (step.failure || step.left == 0) {
                        // Stored is true because batches start only after the settings were
                        // written.
                        finish(job, true, std::move(step.failure));
                        return;
                    }
                    // The size of the job is not known beforehand, so the largest remainder seen
                    // serves as the total. If batches leave 800 and then 200, the line shows 0%
                    // and then 75%; should the remainder rise to 1000, the total follows and the
                    // line returns to 0%.
                    job->total = std::max(job->total, step.left);
                    (void)job->form.update([&](TableDedupeForm& f, ui::EntityContext& cx) {
                        f.progress_ = std::pair{job->total, step.left};
                        cx.notify();
                    });
                    next_batch(job);
                })
            .detach();
    }

    // Ends a save on either path. On success the modal and shell are handed to finish_tool_change;
    // on failure the form stays open with the message.
    static void finish(const std::shared_ptr<SaveJob>& job, bool stored, SaveResult failure) {
        // Has to come first: the window pointer is dereferenced below and may have outlived its
        // window.
        if (!window_still_open(*job->app, job->window)) return;
        if (!failure) {
            finish_tool_change(*job->app, *job->window, job->opening->modal, job->opening->shell);
            return;
        }
        // The settings may have changed before the failure: the table is read again anyway.
        (void)job->opening->shell.update([&](Shell& s, ui::EntityContext& cx) {
            reload_active_table(s, *job->app);
            refresh_history_state(s, *job->app);
            cx.notify();
        });
        (void)job->form.update([&](TableDedupeForm& f, ui::EntityContext& cx) {
            // Cleared only on failure, where the form remains in use and Save can be tried again.
            f.busy_ = false;
            const std::string text =
                stored ? "The settings were saved. " + *failure : std::move(*failure);
            // Replaces a Ready preview as well, so removing duplicates after a failure takes a new
            // preview.
            f.notice_ = {dedupe::PreviewState::Kind::Failed, text, {}, {}};
            f.remove_existing_ = false;
            cx.notify();
        });
    }

    std::shared_ptr<Opening> opening_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> progress_;  // total, remaining
    // Declared before saved_settings_ on purpose: members are initialized in this order, and
    // build_match_rows must read loaded.saved before it is moved into saved_settings_.
    std::vector<dedupe::MatchRow> match_rows_;
    std::optional<model::TableDedupe> saved_settings_;
    dedupe::PreviewState notice_;
    std::string table_name_;
    bool keep_newest_ = false;
    bool keep_deduplicating_ = false;
    bool remove_existing_ = false;
    bool busy_ = false;
};

}  // namespace

void open_table_dedupe_form(Shell& shell, const std::string& table_id, ui::Window& window) {
    auto access = shell_store_access(shell);
    // Without a workspace store there is nothing to load, and no error is shown.
    if (std::holds_alternative<std::monostate>(access)) return;
    auto opening = std::make_shared<Opening>();
    opening->access = access;
    opening->table_id = table_id;
    opening->shell = shell.self;
    ui::App* app = &window.app();
    ui::Window* origin = &window;
    app->executors()
        .spawn(
            [access, table_id]() -> std::expected<LoadedForm, std::string> {
                // The table reads even while a cloud workspace opens; its stored keys go
                // through the guarded path, which refuses a workspace still opening.
                auto table = read_through_access(
                    access,
                    [&](const storage::StoreHandle& store)
                        -> std::expected<storage::TableDefinition, model::StorageError> {
                        auto loaded = storage::load_table(store, table_id);
                        if (!loaded) return std::unexpected(loaded.error());
                        // Two layers are unwrapped: the outer one is a failed read, the inner one
                        // a table that was not found, which is reported as an invalid value.
                        if (!*loaded)
                            return std::unexpected(model::StorageError::invalid_value("table"));
                        return std::move(**loaded);
                    });
                if (!table) return std::unexpected(std::move(table.error()));
                auto saved = run_load_dedupe_keys(access, table_id);
                // Settings that cannot be read prevent the form from opening. Going on as if none
                // were saved would tick the suggestions and could let Save overwrite the stored
                // keys.
                if (!saved) return std::unexpected(std::move(saved.error()));
                return LoadedForm{table_id, table->name, std::move(table->fields),
                                  std::move(*saved)};
            },
            [opening, app, origin](std::expected<LoadedForm, std::string> loaded) {
                // The load may finish after the window has closed, so origin is not touched before
                // this check.
                if (!window_still_open(*app, origin)) return;
                if (!loaded) {
                    (void)opening->shell.update([&](Shell& s, ui::EntityContext& cx) {
                        s.table_error = std::move(loaded.error());
                        cx.notify();
                    });
                    return;
                }
                opening->modal = origin->push_modal(
                    ui::make_entity<TableDedupeForm>(opening, std::move(*loaded)));
            })
        .detach();
}

}  // namespace zevadev::app
