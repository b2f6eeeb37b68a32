// The list-import dialog's Start: the checks of the search filters and the row count in their
// order, the request a valid dialog builds, and what a valid or refused Start does to the
// dialog and the shell.
#include "shell/table/controls/list_import_start.hpp"

#include <gtest/gtest.h>

#include "shell/shell.hpp"
#include "shell/shell_window_fixture.hpp"
#include "shell/table/run/run_service.hpp"

namespace zevadev::app {
namespace {

constexpr const char* kFilters = "Enter the search filters as a JSON object.";
constexpr const char* kParameter = "Enter what to search for.";
constexpr const char* kRows = "Enter how many rows to import.";

TEST(ListImportStart, ChecksFiltersThenRows) {
    using Params = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        Params parameters;
        std::optional<std::string> filters;
        std::string rows;
        std::string outcome;  // the input JSON and rows, or the message
    } cases[] = {
        {"json array", {}, "[1, 2]", "10", kFilters},
        {"json object then more", {}, "{} x", "10", kFilters},
        {"json text not json", {}, "name: x", "10", kFilters},
        {"json blank", {}, "  ", "10", kFilters},
        {"json empty object", {}, "{}", "10", "{} 10"},
        {"json blanks and newline around", {}, " \n {\"b\":1,\"a\":[true]}\n ", "7",
         "{\"b\":1,\"a\":[true]} 7"},
        {"params filled", {{"q", " ada "}, {"city", "Paris"}}, {}, "3",
         "{\"q\":\"ada\",\"city\":\"Paris\"} 3"},
        {"param repeated keeps its place", {{"q", "a"}, {"city", "b"}, {"q", "c"}}, {}, "1",
         "{\"q\":\"c\",\"city\":\"b\"} 1"},
        {"second param blank", {{"q", "ada"}, {"city", " \t"}}, {}, "3", kParameter},
        {"no params", {}, {}, "5", "{} 5"},
        {"rows plus", {}, {}, "+25", "{} 25"},
        {"rows zero passes", {}, {}, " 0 ", "{} 0"},
        {"rows max", {}, {}, "4294967295", "{} 4294967295"},
        {"rows overflow", {}, {}, "4294967296", kRows},
        {"rows negative", {}, {}, "-5", kRows},
        {"rows fraction", {}, {}, "2.5", kRows},
        {"rows exponent", {}, {}, "1e3", kRows},
        {"rows empty", {}, {}, "", kRows},
        {"rows lone plus", {}, {}, "+", kRows},
        {"rows lone minus", {}, {}, "-", kRows},
        {"rows plus minus", {}, {}, "+-1", kRows},
        {"both wrong shows filters", {}, "[]", "x", kFilters},
        {"param and rows wrong shows param", {{"q", ""}}, {}, "x", kParameter},
    };
    for (const auto& c : cases) {
        auto r = read_list_import_inputs({"tbl", "prov", "search", c.parameters, c.filters, c.rows});
        const std::string got =
            r ? r->input_json + " " + std::to_string(r->max_rows) : r.error();
        EXPECT_EQ(got, c.outcome) << c.name;
        if (!r) continue;
        EXPECT_EQ(r->table_id, "tbl") << c.name;
        EXPECT_EQ(r->provider_id, "prov") << c.name;
        EXPECT_EQ(r->operation, "search") << c.name;
        EXPECT_EQ(r->max_pages, 100u) << c.name;
        EXPECT_FALSE(r->credential_id) << c.name;
    }
}

struct DialogBody {
    ui::Element render(ui::ViewContext<DialogBody>&) { return ui::Element::div().id("dialog"); }
};

class ListImportDialogTest : public ShellFrameTest {
protected:
    ui::Entity<ui::TextInput> input(const std::string& text) {
        auto e = ui::make_entity<ui::TextInput>(ui::TextInput::Options{});
        e.update([&](ui::TextInput& t, ui::EntityContext& cx) { t.set_text(text, false, cx); });
        return e;
    }
    // Start on a dialog with one parameter input, in its own modal.
    std::pair<ListImportDialog, bool> start(const std::string& param, const std::string& rows,
                                            ui::WeakEntity<Shell> shell) {
        ListImportDialog d{"tbl", "prov", "search", {{"q", input(param)}}, std::nullopt,
                           input(rows),  std::nullopt, std::move(shell), {}};
        d.modal = h_->window().push_modal(ui::make_entity<DialogBody>());
        auto dialog = ui::make_entity<ListImportDialog>(std::move(d));
        dialog.update([&](ListImportDialog& s, ui::EntityContext& cx) {
            submit_list_import_dialog(s, h_->window(), cx);
        });
        const bool open = h_->window().is_modal_open(
            dialog.read([](const ListImportDialog& s) { return s.modal; }));
        return {dialog.read([](const ListImportDialog& s) { return s; }), open};
    }
    // The run notice once the started work settled: a started import runs under a watch and,
    // with no run engine in this process, ends with the service's sentence.
    std::optional<std::string> notice() {
        settle();
        return shell_.read([](const Shell& s) { return s.run_error; });
    }
};

TEST_F(ListImportDialogTest, StartHandsTheRequestToTheShellOrKeepsTheDialogWithItsProblem) {
    open();
    auto [refused, refused_open] = start("ada", "2.5", shell_.downgrade());
    EXPECT_EQ(refused.error, kRows);
    EXPECT_TRUE(refused_open);
    EXPECT_FALSE(notice()) << "a refused Start starts nothing";

    auto [valid, valid_open] = start(" ada ", "+25", shell_.downgrade());
    EXPECT_FALSE(valid.error);
    EXPECT_FALSE(valid_open);
    // The dialog's table is not the one shown here, so the notice names where it failed.
    const auto started = notice();
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->ends_with(kRunsUnavailable)) << *started;

    // The shell gone: the request is dropped without a message, the dialog still closes.
    shell_.update([](Shell& s, ui::EntityContext&) { s.run_error.reset(); });
    auto [orphan, orphan_open] = start("ada", "5", ui::WeakEntity<Shell>{});
    EXPECT_FALSE(orphan.error);
    EXPECT_FALSE(orphan_open);
    EXPECT_FALSE(notice());
}

}  // namespace
}  // namespace zevadev::app
