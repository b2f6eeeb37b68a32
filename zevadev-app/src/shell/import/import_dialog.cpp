/*
 * Takes one CSV import from the user's click to the committed rows. start_import asks for a file,
 * prepares it in a spawned task and, back in the shell, opens a modal view; the view then scans
 * the rows, lets the user map the columns and spawns the apply. Tasks reach the shell and the view
 * through weak handles, so an answer for a closed dialog finds no view to change. One
 * CsvImportService is made per import and shared by these steps, because its registry holds the
 * job they refer to by id. The view must be bound before its scan starts.
 */
#include "shell/import/import_dialog.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "shell/import/import_job.hpp"
#include "shell/import/import_options.hpp"
#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/grid_columns.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/desktop_runtime/command/import_commands.hpp"
#include "zevadev/desktop_runtime/import/csv_import_service.hpp"
#include "zevadev/desktop_runtime/import/import_scan.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/button.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/platform.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

namespace {

namespace rt = desktop_runtime;
using ui::Element;
using ui::px;

// State of one open dialog. targets_ holds the current choice of each column and rows_ the options
// offered for it, under the same index, while scan_ is replaced as a whole when the scan answers.
// Handlers change these fields inside an entity update and call notify, and render rebuilds the
// elements from them.
class ImportDialogView {
public:
    // What the preparation hands over to the dialog. The service is kept here because the scan and
    // the apply pass on just a job id, which means nothing without the registry that issued it.
    struct Setup {
        ui::WeakEntity<Shell> shell;
        WorkspaceStoreAccess access;
        ImportJobAccess service;
        std::string table_id;
        ImportJobOutcome prepared;
    };

    explicit ImportDialogView(Setup setup) : s_(std::move(setup)) {
        job_id_ = s_.prepared.summary.import_job_id.value_or("");
        scan_.job_id = job_id_;
        targets_ = s_.prepared.column_targets;
        const auto& columns = s_.prepared.summary.columns;
        // Rows are made just for the indexes both lists have, so rows_[i] and targets_[i] speak of
        // the same column: 5 summary columns with 4 targets give 4 rows.
        const std::size_t shown = std::min(columns.size(), targets_.size());
        for (std::size_t i = 0; i < shown; ++i) {
            rows_.push_back(ImportColumnRow{
                import_column_options(targets_[i], columns[i].suggested_type, s_.prepared.fields),
                columns[i].header, columns[i].note});
        }
        // run_after_ stays empty when the table's setting was not read. That hides the tick box
        // and makes the apply send NotAsked; otherwise the box starts ticked or unticked as the
        // table has it.
        if (s_.prepared.auto_run != AutoRunValue::NotRead)
            run_after_ = s_.prepared.auto_run == AutoRunValue::On;
    }

    // Neither handle can come through the constructor: the weak one needs the finished entity and
    // the modal one exists only after the push. Callbacks copy self_ when they are built, so one
    // built before this call would have no view to reach.
    void bind(ui::WeakEntity<ImportDialogView> self, ui::ModalHandle modal) {
        self_ = std::move(self);
        modal_ = modal;
    }

    // Reads every row of the file for the samples and misfit counters.
    void start_scan(ui::App& app) {
        // The service and the job id are captured by value because the task can outlast the
        // dialog; the shared pointer keeps the registry alive until the scan returns.
        auto service = s_.service;
        auto self = self_;
        app.executors()
            .spawn(
                [service, job = job_id_] { return rt::scan_import_job(service->registry(), job); },
                [self](std::expected<rt::ImportScanView, rt::UserError> view) {
                    (void)self.update([&](ImportDialogView& d, ui::EntityContext& cx) {
                        if (view) {
                            d.scan_ = std::move(*view);
                        } else {
                            // No scan view came back, so the status is set by hand. Failed ends
                            // the scanning display and keeps can_apply false, and the reason goes
                            // into error_ for the next render.
                            d.scan_.status = rt::ImportScanStatus::Failed;
                            d.error_ = std::string(view.error().message);
                        }
                        cx.notify();
                    });
                })
            .detach();
    }

    Element render(ui::ViewContext<ImportDialogView>& cx) {
        const ui::Theme& theme = cx.app().theme();
        const bool ready = scan_.status == rt::ImportScanStatus::Ready;
        const bool scanning = scan_.status == rt::ImportScanStatus::Scanning;
        auto panel = dialog_panel(theme, "import-csv", 560)
                         .child(Element::div()
                                    .flex_row()
                                    .gap(px(8))
                                    .child(Element::text("Import CSV").font_weight(600))
                                    .child(Element::text(s_.prepared.summary.file_name)
                                               .text_color(theme.color("muted_text"))));
        // A finished scan with rows fills the bar. Before that the row count itself, capped at
        // 100, is the figure: 40 rows give 40 and 2500 give 100. A finished scan without rows
        // stays at 0.
        const std::uint64_t progress =
            ready && scan_.row_count > 0 ? 100 : std::min<std::uint64_t>(scan_.row_count, 100);
        panel.child(progress_bar(theme, progress, scanning));
        panel.child(Element::text(scanning ? std::string("Scanning file\u2026")
                                           : group_thousands(scan_.row_count) + " rows scanned")
                        .id("import-scan-label"));
        auto columns = Element::div().id("import-columns").flex_col().gap(px(8));
        for (std::size_t i = 0; i < rows_.size(); ++i) columns.child(column_row(i, theme));
        panel.child(std::move(columns));
        std::size_t line = 0;
        // error_ comes from tasks that failed, scan_.error from the scan's own result, and both
        // can be set at once. The counter moves only for messages that are shown, so a lone error
        // gets the id "import-error:0" whichever of the two it is.
        for (const auto* text : {&error_, &scan_.error}) {
            if (!*text) continue;
            panel.child(Element::text(**text)
                            .id("import-error:" + std::to_string(line++))
                            .text_color(theme.color("danger")));
        }
        auto self = self_;
        if (shows_run_after()) panel.child(run_after_control(theme));
        auto buttons = Element::div().flex_row().gap(px(8)).justify(ui::Justify::End);
        buttons.child(button_labeled(theme, "import-cancel", "Cancel")
                          .on_click([modal = modal_](const ui::ClickEvent&, ui::EventContext& ecx) {
                              // Cancel closes the modal and nothing more. An apply that is already
                              // running goes on, and its answer still refreshes the shell.
                              ecx.window().close_modal(modal);
                          }));
        buttons.child(button_labeled(theme, "import-apply",
                                     ready ? "Import " + group_thousands(scan_.row_count) + " rows"
                                           : std::string("Import"))
                          .disabled(!can_apply())
                          .on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
                              (void)self.update([&](ImportDialogView& d, ui::EntityContext& c) {
                                  d.request_apply(ecx.window(), c);
                              });
                          }));
        panel.child(std::move(buttons));
        auto root =
            Element::div().size_full().items_center().justify_center().child(std::move(panel));
        return root;
    }

private:
    // A track filled to `value` percent; while the scan runs it says so instead of a figure.
    static Element progress_bar(const ui::Theme& theme, std::uint64_t value, bool busy) {
        // The value must lie between 0 and 100 or the fill would leave the track; render caps it
        // before the call. A value of 50 gives 240 * 50 / 100 = 120 pixels.
        constexpr double kTrack = 240;
        return Element::div()
            .id("import-progress")
            .w(px(kTrack))
            .h(px(6))
            .rounded(px(3))
            .bg(theme.color("border"))
            .tooltip(busy ? std::string("Scanning\u2026") : std::to_string(value) + "%")
            .child(Element::div()
                       .w(px(kTrack * static_cast<double>(value) / 100.0))
                       .h(px(6))
                       .rounded(px(3))
                       .bg(theme.color("highlight")));
    }

    // The types were read from the table during the preparation, so fields that this import would
    // add are not considered.
    bool has_enrichment_field() const {
        return std::ranges::any_of(s_.prepared.field_types, [](const auto& entry) {
            return entry.second.kind() == model::FieldType::Kind::Enrichment;
        });
    }
    bool shows_run_after() const { return run_after_.has_value() && has_enrichment_field(); }

    // A hidden box answers NotAsked and not DoNotRun, so a choice the user never saw is not passed
    // on as a decision. The dereference relies on shows_run_after having found run_after_ set.
    RunAfterImport run_after_decision() const {
        if (!shows_run_after()) return RunAfterImport::NotAsked;
        return *run_after_ ? RunAfterImport::Run : RunAfterImport::DoNotRun;
    }

    Element run_after_control(const ui::Theme& theme) {
        const bool ticked = run_after_.value_or(false);
        auto box = Element::div()
                       .size(px(14))
                       .flex_none()
                       .rounded(px(3))
                       .border(1, theme.color("border"))
                       .checked(ticked);
        if (ticked) box.child(Element::icon("check").size(px(12)));
        return Element::div()
            .id("import-run-after")
            .flex_row()
            .items_center()
            .gap(px(6))
            .cursor(ui::CursorStyle::Pointer)
            .checked(ticked)
            .child(std::move(box))
            .child(Element::text("Run enrichments"))
            .on_click([self = self_, ticked](const ui::ClickEvent&, ui::EventContext&) {
                (void)self.update([&](ImportDialogView& d, ui::EntityContext& c) {
                    // The new value is the opposite of what was drawn, not of the current state,
                    // so two clicks that land before a redraw set the same value and do not cancel
                    // out.
                    d.run_after_ = !ticked;
                    c.notify();
                });
            });
    }

    // A new field shows the icon of its type; a skipped column or an existing field that of text.
    std::string column_icon(std::size_t i, const ImportColumnTarget& target) const {
        const auto* fresh = std::get_if<rt::NewFieldMapping>(&target);
        const model::FieldType type = fresh ? fresh->type : model::FieldType::text();
        return std::string(field_type_icon(rows_[i].header, type));
    }

    // Needs a finished scan, at least one column that is not skipped and no apply under way. The
    // last condition keeps a second click from applying the same job again while the first is
    // still running.
    bool can_apply() const {
        const bool mapped = std::ranges::any_of(targets_, [](const ImportColumnTarget& t) {
            return !std::holds_alternative<rt::SkipMapping>(t);
        });
        return scan_.status == rt::ImportScanStatus::Ready && mapped && !applying_;
    }

    // Joins up to three non-blank values of the column, in the order of the sample rows. Rows too
    // short to have the column are passed over. The values "", "a", "b", "", "c", "d" give "a · b
    // · c", and a column with no values gives an empty string.
    std::string samples(std::size_t column) const {
        std::string out;
        int taken = 0;
        for (const auto& row : scan_.sample_rows) {
            if (taken == 3) break;
            if (column >= row.size() || model::is_blank(row[column])) continue;
            if (taken++ > 0) out += " \u00b7 ";
            out += row[column];
        }
        return out;
    }

    Element column_row(std::size_t i, const ui::Theme& theme) {
        const ImportColumnTarget target =
            i < targets_.size() ? targets_[i] : ImportColumnTarget{rt::SkipMapping{}};
        const auto& row = rows_[i];
        // The choice is not stored as an option number but found again by matching the target
        // against the options. When none matches, the trigger has an empty label.
        const auto selected = selected_import_option(row.options, target);
        const std::string index = std::to_string(i);
        auto header = Element::div()
                          .flex_row()
                          .items_center()
                          .gap(px(6))
                          .child(Element::div()
                                     .id("import-icon:" + index)
                                     .tooltip(column_icon(i, target))
                                     .child(Element::icon(column_icon(i, target))))
                          .child(Element::text(row.header).font_weight(500));
        if (row.note) header.child(Element::text(*row.note).text_color(theme.color("muted_text")));
        auto self = self_;
        // The click handler keeps the column's index and not a reference. rows_ is filled in the
        // constructor and keeps its size afterwards, so the index stays valid across redraws.
        auto trigger = button_labeled(theme, "import-map:" + index,
                                      selected ? row.options[*selected].label : std::string())
                           .tooltip("Map " + row.header)
                           .on_click([self, i](const ui::ClickEvent&, ui::EventContext& ecx) {
                               (void)self.update([&](ImportDialogView& d, ui::EntityContext& c) {
                                   d.open_menu(i, ecx.window(), c);
                               });
                           });
        // The column's menu hangs under its trigger.
        if (menu_ && menu_->first == i) trigger.overlay(Element::view(menu_->second));
        auto out = Element::div()
                       .id("import-column:" + index)
                       .flex_col()
                       .gap(px(4))
                       .child(std::move(header))
                       .child(Element::text(samples(i)).text_color(theme.color("muted_text")))
                       .child(std::move(trigger));
        // The note is worked out on each render from the current target and the scan's counters,
        // so choosing another target changes it without scanning the file again.
        if (auto note = import_misfit_note(target, s_.prepared.field_types, scan_.misfits, i))
            out.child(Element::text(*note)
                          .id("import-misfit:" + index)
                          .text_color(theme.color("danger")));
        return out;
    }

    // Works as a toggle: a click on the column whose menu is open closes it. A click on another
    // column carries on and replaces menu_, so at most one menu is open at a time.
    void open_menu(std::size_t column, ui::Window& window, ui::EntityContext& cx) {
        if (menu_ && menu_->first == column) {
            menu_.reset();
            cx.notify();
            return;
        }
        std::vector<ui::MenuEntry> entries;
        const auto& options = rows_[column].options;
        const auto selected = selected_import_option(options, targets_[column]);
        for (std::size_t k = 0; k < options.size(); ++k) {
            ui::MenuEntry entry;
            entry.id = "import-option:" + std::to_string(column) + ":" + std::to_string(k);
            entry.caption = options[k].label;
            entry.checked = selected && *selected == k;
            // The callback holds two indexes and reads the target from rows_ when it fires. If the
            // dialog is gone by then, the weak update does nothing.
            entry.on_select = [self = self_, column, k](ui::Window&) {
                (void)self.update([&](ImportDialogView& d, ui::EntityContext& c) {
                    // Changing targets_ is enough: the trigger's label, the icon, the misfit note
                    // and the state of the Import button are derived from it on the next render.
                    d.targets_[column] = d.rows_[column].options[k].target;
                    d.menu_.reset();
                    c.notify();
                });
            };
            entries.push_back(std::move(entry));
        }
        auto menu = ui::make_entity<ui::ContextMenu>(
            "import-menu:" + std::to_string(column), std::move(entries), [self = self_] {
                (void)self.update([](ImportDialogView& d, ui::EntityContext& c) {
                    d.menu_.reset();
                    c.notify();
                });
            });
        // The focus handle has to be read here, because the next statement moves the menu into
        // menu_.
        window.focus(menu.read([](const ui::ContextMenu& m) { return m.focus_handle(); }));
        menu_ = std::pair{column, std::move(menu)};
        cx.notify();
    }

    // Checks can_apply again, since the button's disabled state dates from the last render. The
    // old error is cleared first, so a retry does not show it while the new attempt runs.
    void request_apply(ui::Window& window, ui::EntityContext& cx) {
        if (!can_apply()) return;
        error_.reset();
        applying_ = true;
        cx.notify();
        auto self = self_;
        auto shell = s_.shell;
        ui::Window* w = &window;
        // The input is a copy of the mapping as it stands now. The dropdowns stay usable during
        // the apply, but a change made there does not reach the running task.
        ImportApplyInput input{s_.access, s_.table_id, job_id_,
                               targets_,  s_.service,  run_after_decision()};
        window.app()
            .executors()
            .spawn([input = std::move(input)] { return apply_import_job(input); },
                   [self, shell, w, table = s_.table_id](std::expected<void, std::string> result) {
                       // The imported table, when it is shown, is read again with its new
                       // rows and fields, also when the dialog has been closed meanwhile.
                       if (result) {
                           (void)shell.update([&](Shell& sh, ui::EntityContext& c) {
                               // The user may have switched tables while the import ran, so the
                               // active entry is compared by id. If table B is shown when an
                               // import into A finishes, B is not opened again.
                               const auto* entry =
                                   sh.has_active_table() ? sh.active_table_entry() : nullptr;
                               if (entry && entry->id == table)
                                   sh.open_table_at(sh.active_table, true, w->app());
                               c.notify();
                           });
                       }
                       // The strong handle keeps the view alive through the update and the read of
                       // modal_ below. An empty one means the dialog has gone and there is nothing
                       // left to close.
                       auto view = self.upgrade();
                       if (!view) return;
                       view.update([&](ImportDialogView& d, ui::EntityContext& c) {
                           d.applying_ = false;
                           // After a failure the dialog stays open with its mapping, and with
                           // applying_ cleared the Import button can be used again.
                           if (!result) d.error_ = std::move(result.error());
                           c.notify();
                       });
                       if (result)
                           w->close_modal(
                               view.read([](const ImportDialogView& d) { return d.modal_; }));
                   })
            .detach();
    }

    Setup s_;
    ui::WeakEntity<ImportDialogView> self_;
    ui::ModalHandle modal_;
    std::string job_id_;
    std::vector<ImportColumnRow> rows_;
    std::vector<ImportColumnTarget> targets_;
    rt::ImportScanView scan_;
    std::optional<std::string> error_;
    // Set by request_apply and cleared when its answer arrives, whether the apply succeeded or
    // failed.
    bool applying_ = false;
    std::optional<bool> run_after_;
    // The column whose menu is open, together with that menu. render hangs the menu under the
    // trigger of this column, so resetting the pair takes it off the screen.
    std::optional<std::pair<std::size_t, ui::Entity<ui::ContextMenu>>> menu_;
};

void open_import_dialog(Shell& shell, ImportDialogView::Setup setup, ui::Window& window) {
    // This refers into setup, so it must not be used once setup has been moved into the view.
    const rt::ImportScan& scan = setup.prepared.summary;
    if (!scan.messages.empty()) {
        // A preparation can succeed as a call and still report that the file was not usable. Its
        // first message then goes to the shell's error and no dialog opens.
        shell.action_error = scan.messages.front();
        return;
    }
    // Without a job id there is nothing in the registry for the dialog to scan or apply.
    if (!scan.import_job_id) return;
    auto view = ui::make_entity<ImportDialogView>(std::move(setup));
    const ui::ModalHandle modal = window.push_modal(view);
    // The bind has to come before the scan, because start_scan copies self_ into its callback;
    // unbound, the scan's answer would be lost.
    view.update([&](ImportDialogView& d, ui::EntityContext&) { d.bind(view.downgrade(), modal); });
    view.update([&](ImportDialogView& d, ui::EntityContext&) { d.start_scan(window.app()); });
}

}  // namespace

void start_import(Shell& shell, const std::string& table_id, ui::Window& window) {
    if (!shell.open_workspace) return;
    // The access is taken now and carried through the whole import, so the chooser and the tasks
    // keep working with the store that was open when the user asked.
    WorkspaceStoreAccess access = shell_store_access(shell);
    auto weak = shell.self;
    ui::Window* w = &window;
    ui::FileDialogOptions options;
    options.title = "Import";
    options.name_filters = {"CSV files (*.csv *.tsv *.txt)"};
    // The desktop's chooser runs its own event loop: asked inside this update, the loop would
    // draw and update the shell while it is still being updated. It is asked after it.
    ui::App& app = window.app();
    app.executors().foreground().post([&app, options, access, weak, w, table_id] {
        app.platform().choose_file(
            options, [access, weak, w, table_id](std::optional<std::string> path) {
                // No path means that no file was chosen, and the import ends without a message.
                if (!path) return;
                // One registry and pin per import, shared by its preparation, the dialog and its
                // tasks.
                auto service = std::make_shared<rt::CsvImportService>();
                w->app()
                    .executors()
                    .spawn(
                        [input = ImportJobInput{access, *path, table_id, service}]() mutable {
                            // The task owns its input and runs once, so the input is moved on;
                            // this is why the lambda is mutable.
                            return run_import_job(std::move(input));
                        },
                        [access, service, weak, w,
                         table_id](std::expected<ImportJobOutcome, std::string> prepared) {
                            (void)weak.update([&](Shell& s, ui::EntityContext& cx) {
                                // A failed preparation is shown as the shell's action error, as
                                // there is no dialog yet to show it in.
                                if (!prepared) {
                                    s.action_error = std::move(prepared.error());
                                } else {
                                    open_import_dialog(
                                        s,
                                        ImportDialogView::Setup{weak, access, service, table_id,
                                                                std::move(*prepared)},
                                        *w);
                                }
                                cx.notify();
                            });
                        })
                    .detach();
            });
    });
}

}  // namespace zevadev::app
