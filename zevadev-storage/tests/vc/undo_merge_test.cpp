// The undo's three-way merge on small versions: each row is one way a later change can meet
// what the undone change did.

#include <gtest/gtest.h>

#include "vc/version_internals.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;

// The id also fills the second member, so two fields built with the same id can differ only in
// label. The second test renames `f` that way.
Field text_field(const std::string& id, const std::string& label) {
    return Field{id, id, label, model::FieldType::text()};
}

// A version of records given as id -> {field -> text}; an empty text is no cell.
TableVersion version(std::vector<Field> fields,
                     std::vector<std::pair<std::string, std::map<std::string, std::string>>> rows) {
    TableVersion v;
    v.fields = std::move(fields);
    for (auto& [id, cells] : rows) {
        VersionRecord record;
        for (auto& [field, text] : cells) record.cells.emplace_back(field, json::Value::string(text));
        // Row order lives in `record_ids` and the cells in `records`. Both must name the same ids,
        // because `cells_of` looks up every listed id in `records`.
        v.record_ids.push_back(id);
        v.records.emplace(id, std::move(record));
    }
    return v;
}

// Writes records in `record_ids` order and cells in stored order, so an expected string checks
// both orders as well as the values. A record with f=b and g=y reads "r1{f=b;g=y;}". The lookup
// throws for a listed id that has no record, and the values must be strings.
std::string cells_of(const TableVersion& v) {
    std::string out;
    for (const auto& id : v.record_ids) {
        out += id + "{";
        for (const auto& [field, value] : v.records.at(id).cells)
            out += field + "=" + value.as_string() + ";";
        out += "}";
    }
    return out;
}

// Keeps the order in which the merge reported the conflicts. An empty half widens the reference:
// "(r1,)" is the whole record r1 and "(,g)" is the field g.
std::string conflicts_of(const detail::UndoMerge& m) {
    std::string out;
    for (const auto& c : m.conflicts) out += "(" + c.record_id + "," + c.field_id + ")";
    return out;
}

// `before` and `after` surround the undone change and `now` is the live table. Where `now` still
// equals `after`, the value from `before` returns. Where only `now` moved, it stays. Where both
// moved, `before` wins and the item is listed as a conflict. The exception is a record the change
// edited and a later change deleted: it stays deleted and no conflict is listed.
TEST(UndoMerge, EachItemFollowsTheRule) {
    const Field f = text_field("f", "F");
    const Field g = text_field("g", "G");
    struct Case {
        const char* name;
        TableVersion before, after, now;
        std::string cells, conflicts;
    };
    const std::vector<Case> cases = {
        {"no later change restores before",
         version({f}, {{"r1", {{"f", "b"}}}}), version({f}, {{"r1", {{"f", "a"}}}}),
         version({f}, {{"r1", {{"f", "a"}}}}), "r1{f=b;}", ""},
        {"a later edit of another cell survives",
         version({f, g}, {{"r1", {{"f", "b"}, {"g", "x"}}}}),
         version({f, g}, {{"r1", {{"f", "a"}, {"g", "x"}}}}),
         version({f, g}, {{"r1", {{"f", "a"}, {"g", "y"}}}}), "r1{f=b;g=y;}", ""},
        {"a later edit of the same cell conflicts",
         version({f}, {{"r1", {{"f", "b"}}}}), version({f}, {{"r1", {{"f", "a"}}}}),
         version({f}, {{"r1", {{"f", "c"}}}}), "r1{f=b;}", "(r1,f)"},
        {"a record the change added and was edited later conflicts and goes",
         version({f}, {}), version({f}, {{"r1", {{"f", "a"}}}}),
         version({f}, {{"r1", {{"f", "c"}}}}), "", "(r1,)"},
        {"a record the change added goes quietly when unchanged",
         version({f}, {}), version({f}, {{"r1", {{"f", "a"}}}}),
         version({f}, {{"r1", {{"f", "a"}}}}), "", ""},
        {"a record the change deleted and was made again comes back as before",
         version({f}, {{"r1", {{"f", "b"}}}}), version({f}, {}),
         version({f}, {{"r1", {{"f", "new"}}}}), "r1{f=b;}", "(r1,)"},
        {"a record the change edited and was deleted later stays deleted",
         version({f}, {{"r1", {{"f", "b"}}}}), version({f}, {{"r1", {{"f", "a"}}}}),
         version({f}, {}), "", ""},
        {"a cell the change filled goes",
         version({f, g}, {{"r1", {{"f", "b"}}}}),
         version({f, g}, {{"r1", {{"f", "b"}, {"g", "a"}}}}),
         version({f, g}, {{"r1", {{"f", "b"}, {"g", "a"}}}}), "r1{f=b;}", ""},
        {"records only the live table has follow in its order",
         version({f}, {{"r1", {{"f", "b"}}}}), version({f}, {{"r1", {{"f", "b"}}}}),
         version({f}, {{"r2", {{"f", "n"}}}, {"r1", {{"f", "b"}}}}), "r1{f=b;}r2{f=n;}", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The merge builds its target even when it finds conflicts, so both are checked on each
        // row. With b, a, c for one cell the target holds b and the conflict list holds (r1,f).
        auto m = detail::merge_undo_state(c.before, c.after, c.now);
        EXPECT_EQ(cells_of(m.target), c.cells);
        EXPECT_EQ(conflicts_of(m), c.conflicts);
    }
}

TEST(UndoMerge, FieldsConflictFirstAndViewsComeFromBefore) {
    const Field f = text_field("f", "F");
    const Field g = text_field("g", "G");
    const Field renamed = text_field("f", "F later");
    // The change added g, which was deleted later; the change left f alone, renamed later.
    TableVersion before = version({f}, {{"r1", {{"f", "b"}}}});
    // Only `before` has a view, so the single view expected in the target can have come from
    // nowhere else.
    before.views.push_back(SnapshotView{"view_1", "Grid", true, "{}", "{}", {}});
    TableVersion after = version({f, g}, {{"r1", {{"f", "a"}}}});
    TableVersion now = version({renamed}, {{"r1", {{"f", "c"}}}});
    auto m = detail::merge_undo_state(before, after, now);
    ASSERT_EQ(m.target.fields.size(), 1u);
    EXPECT_EQ(m.target.fields[0].label, "F later");
    // Field g was added by the change and is gone now, which gives "(,g)". Cell f of r1 went b, a,
    // c, which gives "(r1,f)". The string also fixes that fields are reported ahead of cells.
    EXPECT_EQ(conflicts_of(m), "(,g)(r1,f)");
    ASSERT_EQ(m.target.views.size(), 1u);
    EXPECT_EQ(m.target.views[0].id, "view_1");

    // A field the change removed comes back before the live ones.
    auto back = detail::merge_undo_state(version({g, f}, {}), version({f}, {}), version({f}, {}));
    // The live table has only f while `before` lists g and then f, so the target must have both.
    // The size is asserted because the next check indexes the list.
    ASSERT_EQ(back.target.fields.size(), 2u);
    EXPECT_EQ(back.target.fields[0].id, "g");
    EXPECT_TRUE(back.conflicts.empty());
}

}  // namespace
}  // namespace zevadev::storage
