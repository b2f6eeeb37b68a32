/*
 * Tests the finishing pass over aggregate results: replacing choice ids with labels, putting
 * groups in choice order and giving out colour slots. The rows are built by hand, so no database
 * is involved. Each test feeds raw keys to finish_aggregate_result and compares the labels, order
 * or slots that come back.
 */
#include "zevadev/query/aggregate_labels.hpp"

#include <set>

#include <gtest/gtest.h>

namespace zevadev::query {
namespace {

using model::FieldType;

// Ids and labels differ on purpose, so a test can tell whether an id was translated. The plain
// text field has no choices and covers labels that pass through as they are.
std::vector<model::Field> fields() {
    model::SelectConfig stages;
    stages.choices = {{model::ChoiceColor::Blue, "c1", "Lead"},
                      {model::ChoiceColor::Cyan, "c2", "Qualified"},
                      {model::ChoiceColor::Teal, "c3", "Won"}};
    model::SelectConfig letters;
    letters.choices = {{model::ChoiceColor::Blue, "a", "Alpha"},
                       {model::ChoiceColor::Cyan, "b", "Beta"}};
    return {{"stage", "stage", "Stage", FieldType::single_select(stages)},
            {"tags", "tags", "Tags", FieldType::multi_select(letters)},
            {"t", "t", "T", FieldType::text()}};
}

AggregateRow row(std::optional<std::string> group, double v, std::optional<OtherKind> other = {}) {
    AggregateRow r;
    r.group = std::move(group);
    r.values = {v};
    r.other = other;
    return r;
}

std::vector<std::optional<std::string>> groups(const AggregateResult& r) {
    std::vector<std::optional<std::string>> out;
    for (const auto& row : r.rows) out.push_back(row.group);
    return out;
}

TEST(AggregateLabels, ChoiceOrderAndLabels) {
    const auto fs = fields();
    AggregateSpec spec;
    spec.group_by = GroupBy{"stage", {}, false, {}};
    AggregateResult result;
    // Choice order differs from this input order. "zz" matches no choice, and the row without a
    // group stands for the folded remainder.
    result.rows = {row("c3", 9), row(std::nullopt, 5, OtherKind::Group), row("zz", 4), row("c1", 2),
                   row("c2", 1)};
    using G = std::vector<std::optional<std::string>>;
    EXPECT_EQ(groups(finish_aggregate_result(spec, fs, result)),
              (G{"Lead", "Qualified", "Won", "zz", std::nullopt}));
    // Descending reverses the choices and moves the unknown id to the front, yet the folded row
    // stays last.
    spec.order = AggregateOrder{AggregateOrder::By::Group, {}, SortDirection::Descending};
    EXPECT_EQ(groups(finish_aggregate_result(spec, fs, result)),
              (G{"zz", "Won", "Qualified", "Lead", std::nullopt}));
    // By metric the folded row gets no special place: its 5 stands between 9 and 4.
    spec.order = AggregateOrder{AggregateOrder::By::Metric, 0, SortDirection::Descending};
    EXPECT_EQ(groups(finish_aggregate_result(spec, fs, result)),
              (G{"Won", std::nullopt, "zz", "Lead", "Qualified"}));
    // A time bucket gets neither choice order nor colours.
    spec.order.reset();
    spec.group_by->time_bucket = TimeBucket::Month;
    auto bucketed = finish_aggregate_result(spec, fs, result);
    // Equal to the raw groups, so the ids are not translated into labels either.
    EXPECT_EQ(groups(bucketed), groups(result));
    EXPECT_FALSE(bucketed.rows.front().slot.has_value());
}

TEST(AggregateLabels, SeriesLabelsAndSlots) {
    const auto fs = fields();
    AggregateSpec spec;
    spec.series = AggregateSeries{"tags", {}, {}};
    AggregateResult result;
    // In turn: two known ids, a leading space with an unknown id, an empty list, a bare id, an
    // array holding a number, and broken JSON. The last two are expected back unchanged.
    for (const char* s : {"[\"a\",\"b\"]", " [\"b\",\"x\"]", "[]", "a", "[1]", "[oops"}) {
        AggregateRow r;
        r.series = s;
        result.rows.push_back(r);
    }
    auto done = finish_aggregate_result(spec, fs, result);
    std::vector<std::string> labels;
    for (const auto& r : done.rows) labels.push_back(*r.series);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Alpha, Beta", "Beta, x", "", "Alpha", "[1]", "[oops"}));

    // Ten distinct labels take ten slots; an eleventh shares one. Case and spaces do not matter.
    auto slots_for = [&](int n) {
        AggregateSpec s;
        s.series = AggregateSeries{"t", {}, {}};
        AggregateResult r;
        for (int i = 0; i < n; ++i) {
            AggregateRow row;
            row.series = "label " + std::to_string(i);
            r.rows.push_back(row);
        }
        // Differs from "label 0" only in case and outer spaces, so the first and last rows must
        // share a slot.
        AggregateRow same;
        same.series = "  LABEL 0 ";
        r.rows.push_back(same);
        auto out = finish_aggregate_result(s, fs, r);
        EXPECT_EQ(out.rows.front().slot, out.rows.back().slot);
        std::set<std::uint8_t> distinct;
        // Stops before the added row, so only the n numbered labels are counted.
        for (std::size_t i = 0; i + 1 < out.rows.size(); ++i) distinct.insert(*out.rows[i].slot);
        return distinct.size();
    };
    EXPECT_EQ(slots_for(10), 10u);
    // Only an upper bound is checked here: with eleven labels some must share, and the test does
    // not fix which.
    EXPECT_LE(slots_for(11), 10u);
    EXPECT_EQ(colour_key_hash("ab", "c"), 0xfd86a083ef3eee44ULL);  // FNV-1a of "ab", 0x1F, "c"
}

}  // namespace
}  // namespace zevadev::query
