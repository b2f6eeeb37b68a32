#pragma once

// Test set-up of a table's fields and rows straight in the store, before any window opens.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::app {

// Appends `fields` to the table in one commit; the id of its first (name) field.
inline std::string add_table_fields(const storage::StoreHandle& store, const std::string& table_id,
                                    const std::vector<model::Field>& fields) {
    auto loaded = storage::load_table(store, table_id);
    EXPECT_TRUE(loaded.has_value() && loaded->has_value());
    if (!loaded || !*loaded) return {};
    auto table = **loaded;
    const std::string name_id = table.fields.front().id;
    table.fields.insert(table.fields.end(), fields.begin(), fields.end());
    storage::CommitScope scope;
    scope.table_ids = {table_id};
    auto commit = storage::prepare_desktop_commit(store, false, "Add field",
                                                  storage::CommitKind::field_added, scope, {}, true);
    EXPECT_TRUE(commit.has_value());
    if (commit) {
        EXPECT_TRUE(storage::create_table(store, store.workspace_id(), table, *commit));
    }
    return name_id;
}

// Two choices, "won" (Won) and "lost" (Lost).
inline model::FieldType won_lost_stage() {
    model::SelectConfig stages;
    stages.choices = {{model::ChoiceColor::Blue, "won", "Won"},
                      {model::ChoiceColor::Red, "lost", "Lost"}};
    return model::FieldType::single_select(stages);
}

}  // namespace zevadev::app
