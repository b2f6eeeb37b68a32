#pragma once

// The Start button of the list-import dialog: the search filters (one JSON object, or one text
// per declared parameter), then the number of rows, the first problem shown in the dialog's
// error line; a valid dialog hands its request to the shell and closes.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zevadev/desktop_runtime/services/import_services.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

class Shell;

// What Start reads of the dialog, set when it was opened.
struct ListImportDialog {
    std::string table_id;
    std::string provider_id;
    std::string operation;
    // One input per declared search parameter, in declaration order; empty in JSON mode.
    std::vector<std::pair<std::string, ui::Entity<ui::TextInput>>> parameter_inputs;
    std::optional<ui::Entity<ui::TextInput>> filters_input;  // JSON mode only
    ui::Entity<ui::TextInput> rows_input;
    std::optional<std::string> error;
    ui::WeakEntity<Shell> shell;
    ui::ModalHandle modal;  // the dialog's own modal
};

// The dialog's texts as Start reads them.
struct ListImportInputs {
    std::string table_id;
    std::string provider_id;
    std::string operation;
    std::vector<std::pair<std::string, std::string>> parameters;
    std::optional<std::string> filters;
    std::string rows;
};

// The request, or the message of the first problem: filters before rows.
std::expected<desktop_runtime::ListImportRequest, std::string> read_list_import_inputs(
    const ListImportInputs& inputs);

// Start: a problem replaces the error line and the dialog stays; otherwise the shell (while it
// lives) starts the import (`start_list_import_run`) and the dialog's modal closes.
void submit_list_import_dialog(ListImportDialog& dialog, ui::Window& window,
                               ui::EntityContext& cx);

}  // namespace zevadev::app
