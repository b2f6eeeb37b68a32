/*
 * Tests the panel that shows one cell's stored JSON, from the text helpers up to clicks in a drawn
 * window. A stored value becomes a detail through cell_result_detail, either directly or by way of
 * load_cell_detail and a test store, and apply_inspector_result hands it to an inspector opened
 * for that field and record. InspectorHost keeps the open inspector and draws it, and the panel's
 * buttons change that state through a callback, which leads to a new draw. A test therefore has to
 * draw again after a click before it looks for elements.
 */
#include "shell/edit/cell_inspector.hpp"

#include <gtest/gtest.h>

#include "edit_test_store.hpp"
#include "zevadev/storage/tables/cell_update.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/test_harness.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

namespace json = platform::json;

// Bad JSON marks the test as failed but still gives a null value, so the caller can carry on to
// its own checks.
json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value());
    return v.value_or(json::Value());
}

// A cost of 0.01234 is cut to four decimals as $0.0123. At 0.00005 four decimals could no longer
// show the amount properly, so a note says it is below $0.0001, while an exact zero is shown as
// zero. A negative amount, a number stored as text, a missing member or a value that is not an
// object gives no text.
TEST(VendorCost, FourDecimalsOrTheSmallCostNote) {
    struct Case {
        const char* stored;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {R"({"cost_usd": 0})", "Est. vendor cost $0.0000"},
        {R"({"cost_usd": 0.01234})", "Est. vendor cost $0.0123"},
        {R"({"cost_usd": 0.00005})", "Est. vendor cost < $0.0001"},
        {R"({"cost_usd": -1})", std::nullopt},
        {R"({"cost_usd": "0.5"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([1])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(vendor_cost_text(parse(c.stored)), c.text);
    }
}

TEST(CellResultDetail, AnswerErrorStatusAndTruncation) {
    const auto detail = cell_result_detail(parse(
        R"({"answer": {"email": "a@b.c"}, "http_status": 429,
            "_zevadev_error": {"class": "rate_limited", "label": "Rate limited", "message": "Try later."}})"));
    // The object under "answer" is opened up, so its member email is the entry, not the object
    // itself.
    ASSERT_EQ(detail.answer.size(), 1u);
    EXPECT_EQ(detail.answer[0].path, "/answer/email") << "the answer keeps the stored paths";
    ASSERT_TRUE(detail.error.has_value());
    EXPECT_EQ(detail.error->label, "Rate limited");
    // The chip takes its label and hint from the error object, ahead of anything the HTTP status
    // could say.
    EXPECT_EQ(detail.chip, (storage::StatusChip{"Rate limited", "Try later.", storage::Tone::error}));
    EXPECT_EQ(detail.http_status, 429);
    // An error object the store cannot read shows no error, but the chip still says it failed.
    const auto unreadable = cell_result_detail(parse(
        R"({"_zevadev_error": {"class": "Rate-Limited", "label": "Rate limited", "message": "x"}})"));
    EXPECT_FALSE(unreadable.error.has_value());
    EXPECT_EQ(unreadable.chip, (storage::StatusChip{"Failed", std::nullopt, storage::Tone::error}));
    // Without an "answer" member an enrichment cell lists its plain members, reserved ones left out.
    const auto ordered = cell_result_detail(parse(R"({"name": "Ada", "cost_usd": 1, "_zevadev_outcome": "found"})"),
                                            AnswerSource{"unlisted", "find"});
    // Of the three members, cost_usd and _zevadev_outcome are reserved, so name is the single one
    // left, and its path has no /answer in front.
    ASSERT_EQ(ordered.answer.size(), 1u);
    EXPECT_EQ(ordered.answer[0].path, "/name");
    // A provider that is not known by a display name is shown by its id.
    EXPECT_EQ(ordered.provider_name, std::optional<std::string>("unlisted"));
    // Builds an array of the numbers 0 to 500, which is 501 elements and one more than the detail
    // lists.
    std::string big = "[";
    for (int i = 0; i < 501; ++i) big += (i ? "," : "") + std::to_string(i);
    big += "]";
    EXPECT_TRUE(cell_result_detail(parse(big)).stored.truncated);
    // The same with exactly 500 elements, to pin the limit from the other side: a full list is not
    // marked as truncated.
    std::string exact = "[";
    for (int i = 0; i < 500; ++i) exact += (i ? "," : "") + std::to_string(i);
    exact += "]";
    EXPECT_FALSE(cell_result_detail(parse(exact)).stored.truncated);
    // A bare string has no members or elements, so there is nothing to list as entries.
    EXPECT_TRUE(cell_result_detail(parse("\"just text\"")).stored.entries.empty());
}

TEST(LoadCellDetail, ReadsAJsonCellAndRefusesOtherFields) {
    testing::EditTestStore s;
    s.add_fields({{"fld_json", "payload", "Payload", model::FieldType::json()}});
    const auto record = s.add_row("Ada");
    // The cell is filled through the store's own update function, so the test reads what a real
    // write leaves behind.
    ASSERT_TRUE(storage::update_cell(s.store(), record, "fld_json",
                                     model::CellInput::json_text(R"({"k": [1, 2]})")));
    auto detail = load_cell_detail(s.store(), s.table_id, "fld_json", record);
    ASSERT_TRUE(detail.has_value()) << detail.error();
    // Array elements are addressed by position from zero, so /k/1 is the second element, 2.
    ASSERT_NE(find_json_node(detail->stored.entries, "/k/1"), nullptr);
    // The field exists but is not a JSON one, so it is refused. The next two lines show the same
    // for a missing record and a missing table: each comes back as an error, not as an empty
    // detail.
    EXPECT_FALSE(load_cell_detail(s.store(), s.table_id, s.fields[0].id, record).has_value());
    EXPECT_FALSE(load_cell_detail(s.store(), s.table_id, "fld_json", "record_gone").has_value());
    EXPECT_FALSE(load_cell_detail(s.store(), "table_gone", "fld_json", record).has_value());
}

// The smallest view that can own an inspector. An empty optional means the panel is closed, and
// then nothing but the bare root is drawn.
struct InspectorHost {
    std::optional<CellInspector> inspector;
    // Runs parallel to the trace's steps: the entry at an index says whether the step at that
    // index is running now.
    std::vector<bool> running_steps;
    ui::Element render(ui::ViewContext<InspectorHost>& cx) {
        auto root = ui::Element::div().size_full().flex_row();
        if (!inspector) return root;
        // The callback gets a weak handle, so a button that still holds it does not keep the host
        // alive.
        auto self = cx.weak();
        auto props = inspector_props(
            [self](std::function<void(std::optional<CellInspector>&)> change) {
                (void)self.update([&](InspectorHost& h, ui::EntityContext& ecx) {
                    // The change receives the optional itself, so it can edit the inspector or
                    // clear it, which is how the panel closes. The notification after it asks for
                    // a redraw.
                    change(h.inspector);
                    ecx.notify();
                });
            },
            [](int) {});
        props.running_steps = running_steps;
        root.child(render_cell_inspector(cx.app().theme(), *inspector, props));
        return root;
    }
};

// Walks through one inspector in order: what is open at first, folding, the raw tree, and the
// three sizes of copy. Each step builds on the state left by the one before.
TEST(CellInspectorPanel, RawToggleTreeToggleAndCopies) {
    ui::TestHarness h;
    auto host = ui::make_entity<InspectorHost>();
    host.update([](InspectorHost& i, ui::EntityContext&) {
        i.inspector = open_cell_inspector(std::nullopt, "tbl", "fld", "rec", "Lookup", 0, 1);
        // A result is taken when its field and record match the open inspector, because loading
        // may finish after the user has moved on to another cell.
        apply_inspector_result(
            i.inspector, "fld", "rec",
            cell_result_detail(parse(R"({"answer": {"person": {"name": "Ada", "n": 1.50}},
                                          "cost_usd": 0.01, "_zevadev_outcome": "found"})")));
        // A late result for another cell changes nothing.
        apply_inspector_result(i.inspector, "fld", "other", std::unexpected(std::string("x")));
    });
    h.open_window(host);
    h.draw();
    EXPECT_EQ(h.find("inspector-cost")->text, "Est. vendor cost $0.0100");
    EXPECT_EQ(h.find("inspector-chip")->text, "Found");
    // The answer's top level starts open.
    ASSERT_TRUE(h.find("json-/answer/person/name").has_value());
    // The raw tree uses ids with a prefix of their own, so the same path can be told apart in the
    // two trees. It is not drawn until it is switched on.
    EXPECT_FALSE(h.find("raw-json-/answer").has_value());
    ASSERT_TRUE(h.click("json-/answer/person"));
    h.draw();
    EXPECT_FALSE(h.find("json-/answer/person/name").has_value());
    ASSERT_TRUE(h.click("json-/answer/person"));
    h.draw();
    ASSERT_TRUE(h.find("json-/answer/person/name").has_value());
    // The number keeps its stored spelling: 1.50 is not shortened to 1.5, neither here nor in the
    // copies below.
    EXPECT_EQ(h.find("json-/answer/person/n")->text.find("1.50") != std::string::npos, true);

    ASSERT_TRUE(h.click("inspector-raw"));
    h.draw();
    ASSERT_TRUE(h.find("raw-json-/answer").has_value());
    // One level deeper in the raw tree, the same object starts closed.
    EXPECT_TRUE(h.find("raw-json-/answer/person").has_value());
    // Here person lies below answer, one level further down than in the answer tree, where it was
    // at the top and therefore open.
    EXPECT_FALSE(h.find("raw-json-/answer/person/name").has_value());

    ASSERT_TRUE(h.click("copy-/answer/person/name"));
    // A string is copied as plain text without its quotes, ready to paste.
    EXPECT_EQ(h.platform().clipboard, "Ada");
    ASSERT_TRUE(h.click("copy-/answer/person"));
    // An object is copied as JSON indented by two spaces, with its members in stored order.
    EXPECT_EQ(h.platform().clipboard, "{\n  \"name\": \"Ada\",\n  \"n\": 1.50\n}");
    // Copies the whole stored value, including the reserved members that the answer tree leaves
    // out.
    ASSERT_TRUE(h.click("inspector-copy-all"));
    EXPECT_EQ(h.platform().clipboard,
              "{\n  \"answer\": {\n    \"person\": {\n      \"name\": \"Ada\",\n      \"n\": 1.50\n"
              "    }\n  },\n  \"cost_usd\": 0.01,\n  \"_zevadev_outcome\": \"found\"\n}");

    ASSERT_TRUE(h.click("inspector-close"));
    h.draw();
    EXPECT_FALSE(h.find("inspector").has_value());
}

// Moving to another row of the same column keeps the raw view, while another column starts without
// it. The previous inspector's result is not carried over, so the new one is loading until its own
// arrives.
TEST(CellInspectorPanel, ReopeningKeepsRawOnlyForTheSameField) {
    auto first = open_cell_inspector(std::nullopt, "tbl", "fld", "rec_1", "A", 0, 1);
    first.show_raw = true;
    EXPECT_TRUE(open_cell_inspector(first, "tbl", "fld", "rec_2", "A", 1, 1).show_raw);
    EXPECT_FALSE(open_cell_inspector(first, "tbl", "fld_other", "rec_1", "B", 0, 2).show_raw);
    EXPECT_TRUE(open_cell_inspector(first, "tbl", "fld", "rec_2", "A", 1, 1).loading());
}

// Covers the list of providers tried for one cell: the status text, the coloured dot, which step
// supplied the answer, and a step that is running at the moment.
TEST(CellInspectorPanel, TheWaterfallTraceListsStepsWithToneAndTheUsedOne) {
    using Kind = storage::StepStatus::Kind;
    using storage::OutcomeClass;
    // Fills in just the parts of a step that the list shows; text and outcome are left empty for a
    // step that has none.
    auto step = [](std::string provider, Kind kind, std::optional<std::string> text = {},
                   std::optional<OutcomeClass> outcome = {}) {
        storage::StepTrace s;
        s.provider_id = std::move(provider);
        s.status = {kind, std::move(text)};
        s.outcome_class = outcome;
        return s;
    };
    storage::WaterfallRowTrace trace;
    trace.steps = {step("alpha", Kind::failed, "quota"),
                   step("beta", Kind::outcome, "not_found", OutcomeClass::not_found),
                   step("gamma", Kind::outcome, "accepted", OutcomeClass::accepted),
                   step("delta", Kind::not_run)};
    trace.answered = true;
    // Counted from zero, so this points at gamma, the step whose outcome is accepted.
    trace.answered_by = 2;
    trace.answer = "ada@example.com";

    // Stored as failed, like alpha, but flagged as running below. The two rows together show that
    // the running flag wins over the stored status.
    trace.steps.push_back(step("epsilon", Kind::failed, "quota"));

    ui::TestHarness h;
    auto host = ui::make_entity<InspectorHost>();
    host.update([&](InspectorHost& i, ui::EntityContext&) {
        i.running_steps = {false, false, false, false, true};
        i.inspector = open_cell_inspector(std::nullopt, "tbl", "fld", "rec", "Email", 0, 1);
        i.inspector->trace = trace;
        // The cell itself ends in an error, and the trace must still be shown next to that
        // message.
        apply_inspector_result(i.inspector, "fld", "rec", std::unexpected(std::string("none")));
    });
    h.open_window(host);
    h.draw();
    ASSERT_TRUE(h.find("waterfall-trace").has_value());
    EXPECT_TRUE(h.find_text("Waterfall steps").has_value());
    struct Row {
        const char* name;
        const char* status;
        bool dot;
    };
    // A dot marks a failed or an accepted step. Not found, not run and running have none.
    const std::vector<Row> rows = {
        {"alpha", "Failed \u00b7 quota", true},
        {"beta", "Not found", false},
        {"gamma", "Accepted\u00a0\u00b7 used", true},
        {"delta", "Not run", false},
        {"epsilon", "Running", false},  // a run is on its cell now, whatever it stored
    };
    for (std::size_t p = 0; p < rows.size(); ++p) {
        SCOPED_TRACE(rows[p].name);
        const std::string n = std::to_string(p);
        EXPECT_EQ(h.find("waterfall-trace-name:" + n)->text, rows[p].name);
        EXPECT_EQ(h.find("waterfall-trace-status:" + n)->text, rows[p].status);
        EXPECT_EQ(h.find("waterfall-trace-dot:" + n).has_value(), rows[p].dot);
        // Rows are numbered from one, so row 0 starts with "1.". The prefix length comes from the
        // index's digits, which fits as long as index and number are equally long, as they are for
        // these five rows.
        EXPECT_EQ(h.find("waterfall-trace:" + n)->text.substr(0, n.size() + 1),
                  std::to_string(p + 1) + ".");
    }
    // The panel shows its own sentence here and not the raw error text "none".
    EXPECT_EQ(h.find("inspector-failed")->text, "No result from this step on this row.");

    // Without an accepted result the title says so.
    host.update([](InspectorHost& i, ui::EntityContext& cx) {
        i.inspector->trace->answer.reset();
        // The index answered_by still points at gamma, but with this flag off it no longer counts,
        // so the mark for the used step goes away.
        i.inspector->trace->answered = false;
        cx.notify();
    });
    h.draw();
    EXPECT_TRUE(h.find_text("Waterfall steps \u00b7 no accepted result yet").has_value());
    EXPECT_FALSE(h.find_text("Accepted\u00a0\u00b7 used").has_value());
}

}  // namespace
}  // namespace zevadev::app
