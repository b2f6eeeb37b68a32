#include "zevadev/storage/tables/view_queries.hpp"

#include <algorithm>
#include <array>

#include "sql.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

bool valid_group(const json::Value& group, std::size_t depth) {
    if (!group.is_object() || depth > 64) return false;
    const json::Value* combinator = group.find("combinator");
    if (combinator == nullptr || !combinator->is_string() ||
        (combinator->as_string() != "and" && combinator->as_string() != "or")) {
        return false;
    }
    if (const json::Value* items = group.find("items")) {
        if (!items->is_array()) return false;
        for (const auto& item : items->items()) {
            const json::Value* field = item.is_object() ? item.find("field_id") : nullptr;
            if (field == nullptr || !field->is_string()) return false;
        }
    }
    if (const json::Value* groups = group.find("groups")) {
        if (!groups->is_array()) return false;
        for (const auto& child : groups->items()) {
            if (!valid_group(child, depth + 1)) return false;
        }
    }
    return true;
}

std::size_t group_conditions(const json::Value& group) {
    std::size_t n = 0;
    if (const json::Value* items = group.find("items")) n += items->size();
    if (const json::Value* groups = group.find("groups")) {
        for (const auto& child : groups->items()) n += group_conditions(child);
    }
    return n;
}

template <class Pred>
void drop_conditions(json::Value& group, const Pred& names_removed) {
    if (json::Value* items = group.find("items")) {
        auto& list = items->items();
        std::erase_if(list, [&](const json::Value& c) {
            return names_removed(c.find("field_id")->as_string());
        });
    }
    if (json::Value* groups = group.find("groups")) {
        auto& list = groups->items();
        for (auto& child : list) drop_conditions(child, names_removed);
        // A group with no condition left anywhere below it is empty.
        std::erase_if(list, [](const json::Value& child) { return group_conditions(child) == 0; });
    }
}

void collect_fields(const json::Value& group, std::vector<std::string>& out) {
    if (const json::Value* items = group.find("items")) {
        for (const auto& c : items->items()) out.push_back(c.find("field_id")->as_string());
    }
    if (const json::Value* groups = group.find("groups")) {
        for (const auto& child : groups->items()) collect_fields(child, out);
    }
}

template <class Pred>
bool drop_sort_keys(json::Value& sort, const Pred& names_removed) {
    auto& keys = sort.find("keys")->items();
    std::size_t before = keys.size();
    std::erase_if(keys, [&](const json::Value& key) {
        return names_removed(key.find("field_id")->as_string());
    });
    return keys.size() != before;
}

Result<void> write_query(sqlite3* db, std::string_view view_id, std::string_view table_id,
                         std::string_view filter_json, std::string_view sort_json,
                         std::int64_t now_utc_ms) {
    auto st = Statement::prepare(db,
                                 "UPDATE local_table_views SET filter_json = "
                                 "?3, sort_json = ?4, updated_at_utc_ms = ?5 "
                                 "WHERE id = ?1 AND table_id = ?2");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, view_id)) || !(ok = st->bind_text(2, table_id)) ||
        !(ok = st->bind_text(3, filter_json)) || !(ok = st->bind_text(4, sort_json)) ||
        !(ok = st->bind_int64(5, now_utc_ms))) {
        return ok;
    }
    return st->run();
}

}  // namespace

std::expected<json::Value, StorageError> parse_filter_spec_json(std::string_view text) {
    auto value = json::parse(text);
    if (!value || !value->is_object())
        return std::unexpected(StorageError::invalid_value("filter"));
    const json::Value* root = value->find("root");
    if (root == nullptr || !valid_group(*root, 0)) {
        return std::unexpected(StorageError::invalid_value("filter"));
    }
    return std::move(*value);
}

std::expected<json::Value, StorageError> read_sort_spec(std::string_view text) {
    auto value = json::parse(text);
    const json::Value* keys = value && value->is_object() ? value->find("keys") : nullptr;
    if (keys == nullptr || !keys->is_array())
        return std::unexpected(StorageError::invalid_value("sort"));
    for (const auto& key : keys->items()) {
        const json::Value* field = key.is_object() ? key.find("field_id") : nullptr;
        if (field == nullptr || !field->is_string()) {
            return std::unexpected(StorageError::invalid_value("sort"));
        }
    }
    return std::move(*value);
}

ViewQuery empty_view_query() {
    return ViewQuery{*parse_filter_spec_json(R"({"root":{"combinator":"and","items":[]}})"),
                     *read_sort_spec(R"({"keys":[]})")};
}

std::size_t filter_condition_count(const json::Value& filter) {
    const json::Value* root = filter.find("root");
    return root ? group_conditions(*root) : 0;
}

std::vector<std::string> query_field_ids(const ViewQuery& query) {
    std::vector<std::string> out;
    if (const json::Value* root = query.filter.find("root")) collect_fields(*root, out);
    if (const json::Value* keys = query.sort.find("keys")) {
        for (const auto& key : keys->items()) out.push_back(key.find("field_id")->as_string());
    }
    return out;
}

void remove_filter_field_conditions(json::Value& group, std::string_view field_id) {
    drop_conditions(group, [&](const std::string& id) { return id == field_id; });
}

void prune_filter_fields(json::Value& group, const std::vector<std::string>& field_ids) {
    drop_conditions(group, [&](const std::string& id) {
        return std::find(field_ids.begin(), field_ids.end(), id) != field_ids.end();
    });
}

std::expected<std::vector<std::string>, StorageError> rewrite_views_for_removed_field(
    sqlite3* db, std::string_view table_id, std::string_view field_id, std::int64_t now_utc_ms) {
    auto st = Statement::prepare(db,
                                 "SELECT id, filter_json, sort_json FROM "
                                 "local_table_views WHERE table_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    std::vector<std::array<std::string, 3>> views;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        views.push_back({st->text(0), st->text(1), st->text(2)});
    }
    std::vector<std::string> rewritten;
    for (const auto& [id, filter_text, sort_text] : views) {
        auto filter = parse_filter_spec_json(filter_text);
        auto sort = read_sort_spec(sort_text);
        if (!filter || !sort) return std::unexpected(StorageError::storage_failed());
        std::size_t before = filter_condition_count(*filter);
        remove_filter_field_conditions(*filter->find("root"), field_id);
        bool dropped_key =
            drop_sort_keys(*sort, [&](const std::string& f) { return f == field_id; });
        if (filter_condition_count(*filter) == before && !dropped_key) continue;
        if (auto ok = write_query(db, id, table_id, json::to_compact(*filter),
                                  json::to_compact(*sort), now_utc_ms);
            !ok) {
            return std::unexpected(ok.error());
        }
        rewritten.push_back(id);
    }
    return rewritten;
}

std::expected<std::vector<std::string>, StorageError> restore_view_field_references(
    sqlite3* db, std::string_view table_id, const std::vector<std::string>& recreated_field_ids,
    const std::vector<SnapshotView>& views, std::int64_t now_utc_ms) {
    std::vector<std::string> restored;
    if (recreated_field_ids.empty()) return restored;
    auto live =
        Statement::prepare(db,
                           "SELECT filter_json, sort_json FROM local_table_views WHERE id = ?1 "
                           "AND table_id = ?2");
    if (!live) return std::unexpected(live.error());
    auto recreated = [&](const std::string& id) {
        return std::find(recreated_field_ids.begin(), recreated_field_ids.end(), id) !=
               recreated_field_ids.end();
    };
    for (const auto& view : views) {
        auto filter = parse_filter_spec_json(view.filter_json);
        auto sort = read_sort_spec(view.sort_json);
        if (!filter || !sort) continue;
        std::size_t before = filter_condition_count(*filter);
        prune_filter_fields(*filter->find("root"), recreated_field_ids);
        bool dropped_key = drop_sort_keys(*sort, recreated);
        if (filter_condition_count(*filter) == before && !dropped_key) continue;

        live->reset();
        Result<void> ok;
        if (!(ok = live->bind_text(1, view.id)) || !(ok = live->bind_text(2, table_id))) {
            return std::unexpected(ok.error());
        }
        auto row = live->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) continue;
        auto live_filter = parse_filter_spec_json(live->text(0));
        auto live_sort = read_sort_spec(live->text(1));
        if (!live_filter || !live_sort) return std::unexpected(StorageError::storage_failed());
        // A query changed after the field went away is the user's newer choice.
        if (!(*live_filter->find("root") == *filter->find("root"))) continue;
        if (!(*live_sort->find("keys") == *sort->find("keys"))) continue;
        if (auto written =
                write_query(db, view.id, table_id, view.filter_json, view.sort_json, now_utc_ms);
            !written) {
            return std::unexpected(written.error());
        }
        restored.push_back(view.id);
    }
    return restored;
}

}  // namespace zevadev::storage
