/*
 * Checks the texts of the list-import dialog and either shows the first problem or starts the
 * import. submit_list_import_dialog copies the inputs into a plain ListImportInputs, and
 * read_list_import_inputs builds the request from it through search_filters and row_count.
 * Problems come back as text for the dialog's error line, and the typed texts are left as they
 * were.
 */
#include "shell/table/controls/list_import_start.hpp"

#include <charconv>

#include "shell/shell.hpp"
#include "shell/table/run/list_import_run.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::app {

namespace {

namespace json = platform::json;

constexpr std::string_view kFiltersNotObject = "Enter the search filters as a JSON object.";
constexpr std::string_view kParameterEmpty = "Enter what to search for.";
constexpr std::string_view kRowsInvalid = "Enter how many rows to import.";

std::expected<json::Value, std::string> search_filters(const ListImportInputs& inputs) {
    // A set filters text means JSON mode, and the parameters are then not looked at. Broken JSON
    // and a valid array or number get the same message.
    if (inputs.filters) {
        auto value = json::parse(model::trim_white_space(*inputs.filters));
        if (!value || !value->is_object()) return std::unexpected(std::string(kFiltersNotObject));
        return std::move(*value);
    }
    json::Value object = json::Value::object();
    for (const auto& [key, text] : inputs.parameters) {
        const auto trimmed = model::trim_white_space(text);
        // One blank parameter rejects the form; with no parameters declared the result is an empty
        // object.
        if (trimmed.empty()) return std::unexpected(std::string(kParameterEmpty));
        // Values go in as JSON strings, so a typed 25 becomes "25" and not a number.
        object.set(key, json::Value::string(std::string(trimmed)));
    }
    return object;
}

// An optional "+", then ASCII digits only, at most 4294967295.
std::optional<std::uint32_t> row_count(std::string_view text) {
    text = model::trim_white_space(text);
    // from_chars takes no leading plus, so one is removed here: "+250" gives 250, while "++5"
    // fails the digit test.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12a" stops at the letter, so end falls short of the text; 4294967296 does not fit 32 bits
    // and sets ec.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::expected<desktop_runtime::ListImportRequest, std::string> read_list_import_inputs(
    const ListImportInputs& inputs) {
    auto filters = search_filters(inputs);
    if (!filters) return std::unexpected(std::move(filters.error()));
    const auto rows = row_count(inputs.rows);
    if (!rows) return std::unexpected(std::string(kRowsInvalid));
    desktop_runtime::ListImportRequest request;
    request.table_id = inputs.table_id;
    request.provider_id = inputs.provider_id;
    request.operation = inputs.operation;
    request.input_json = json::to_compact(*filters);
    request.max_rows = *rows;
    request.max_pages = 100;
    return request;
}

void submit_list_import_dialog(ListImportDialog& dialog, ui::Window& window,
                               ui::EntityContext& cx) {
    auto text_of = [](const ui::Entity<ui::TextInput>& input) {
        return input.read([](const ui::TextInput& t) { return t.text(); });
    };
    // filters starts unset and is filled only when the dialog has a JSON input, which is how
    // search_filters tells the two modes apart.
    ListImportInputs inputs{dialog.table_id, dialog.provider_id, dialog.operation, {}, {}, {}};
    for (const auto& [key, input] : dialog.parameter_inputs)
        inputs.parameters.emplace_back(key, text_of(input));
    if (dialog.filters_input) inputs.filters = text_of(*dialog.filters_input);
    inputs.rows = text_of(dialog.rows_input);

    auto request = read_list_import_inputs(inputs);
    if (!request) {
        dialog.error = std::move(request.error());
        cx.notify();
        return;
    }
    // A shell that is gone drops the request without a word; the dialog closes either way.
    (void)dialog.shell.update([&](Shell& shell, ui::EntityContext& shell_cx) {
        start_list_import_run(shell, std::move(*request), window);
        shell_cx.notify();
    });
    window.close_modal(dialog.modal);
}

}  // namespace zevadev::app
