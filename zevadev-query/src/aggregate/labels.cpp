/*
 * Prepares aggregate rows for display: groups over a select field are put in choice order, stored
 * choice keys become choice names, and labels are given one of ten colour slots. The steps of
 * finish_aggregate_result depend on their order. Sorting looks up raw keys, so it runs before
 * groups are renamed, and slots are hashed from the final names, so they come last. Rows folded
 * from the coloured dimension get no slot.
 */
#include "zevadev/query/aggregate_labels.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::query {
namespace {

namespace json = platform::json;

std::optional<std::size_t> place_of(const std::vector<Choice>& choices,
                                    const std::optional<std::string>& key) {
    if (!key) return std::nullopt;
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i].key == *key) return i;
    return std::nullopt;
}

// The result points into the given vector, so it is valid only while that vector lives unchanged.
const Choice* choice_of(const std::vector<Choice>& choices, std::string_view key) {
    for (const auto& c : choices)
        if (c.key == key) return &c;
    return nullptr;
}

bool in_other_group(const AggregateRow& r) {
    return r.other == OtherKind::Group || r.other == OtherKind::Both;
}
bool in_other_series(const AggregateRow& r) {
    return r.other == OtherKind::Series || r.other == OtherKind::Both;
}

// A label may hold one key or a JSON array of keys. An array made only of strings is translated
// key by key and joined with ", ", and a key that is no choice stays as it is. Text that starts
// with "[" but does not parse that way is looked up whole, like a plain key.
std::string series_label(const std::string& label, const std::vector<Choice>& choices) {
    const std::string_view rest = label;
    const auto first = rest.find_first_not_of(" \t\n\r");
    if (first != std::string_view::npos && rest[first] == '[') {
        auto doc = json::parse(rest);
        bool strings = doc && doc->is_array();
        if (strings)
            for (const auto& item : doc->items()) strings = strings && item.is_string();
        if (strings) {
            std::string out;
            for (std::size_t i = 0; i < doc->items().size(); ++i) {
                if (i > 0) out += ", ";
                const std::string& key = doc->items()[i].as_string();
                const Choice* c = choice_of(choices, key);
                out += c ? c->label : key;
            }
            return out;
        }
    }
    const Choice* c = choice_of(choices, label);
    return c ? c->label : label;
}

}  // namespace

// Nullopt means that no choice list applies, so the caller leaves order and labels alone. A select
// field without choices still gives an empty list, not nullopt.
std::optional<std::vector<Choice>> field_choices(std::string_view field_id,
                                                 const std::optional<std::string>& pointer,
                                                 FieldList fields) {
    const model::Field* field = find_field(fields, field_id);
    if (field == nullptr || pointer) return std::nullopt;  // enrichment paths list no codes here
    const auto* config = field->field_type.if_select();
    if (config == nullptr) return std::nullopt;
    std::vector<Choice> out;
    for (const auto& c : config->choices) out.push_back({c.id, c.name});
    return out;
}

// 64-bit FNV-1a over the seed, a separator byte and the label. The separator keeps seed "ab" with
// label "c" from hashing the same bytes as seed "a" with label "bc". The result must stay the same
// between runs, or labels would change colour.
std::uint64_t colour_key_hash(std::string_view seed, std::string_view label) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    auto feed = [&](unsigned char b) {
        h ^= b;
        h *= 0x100000001b3ULL;
    };
    for (char c : seed) feed(static_cast<unsigned char>(c));
    feed(0x1F);
    for (char c : label) feed(static_cast<unsigned char>(c));
    return h;
}

AggregateResult finish_aggregate_result(const AggregateSpec& spec, FieldList fields,
                                        AggregateResult result) {
    auto& rows = result.rows;
    // Group choices and order.
    if (spec.group_by && !spec.group_by->time_bucket && !spec.group_by->found_by) {
        if (auto choices =
                field_choices(spec.group_by->field_id, spec.group_by->json_path, fields)) {
            // Under a metric order the rows keep the order they arrived in and are only renamed.
            const bool by_metric = spec.order && spec.order->by == AggregateOrder::By::Metric;
            const bool descending = spec.order && spec.order->by == AggregateOrder::By::Group &&
                                    spec.order->direction == SortDirection::Descending;
            if (!by_metric) {
                const std::size_t unknown = choices->size();
                // Stable, so rows of the same group, one per series, keep their incoming order.
                // The folded group stays last in both directions.
                std::stable_sort(
                    rows.begin(), rows.end(), [&](const AggregateRow& a, const AggregateRow& b) {
                        if (in_other_group(a) != in_other_group(b)) return !in_other_group(a);
                        const std::size_t pa = place_of(*choices, a.group).value_or(unknown);
                        const std::size_t pb = place_of(*choices, b.group).value_or(unknown);
                        // With three choices, the last one (place 2) ranks 1 and the first (place
                        // 0) ranks 3, while an unknown key ranks 0.
                        if (descending) {
                            // Keys that are no choice come first, then choices from last to first.
                            const std::size_t ra = pa == unknown ? 0 : unknown - pa;
                            const std::size_t rb = pb == unknown ? 0 : unknown - pb;
                            return ra < rb;
                        }
                        return pa < pb;
                    });
            }
            for (auto& row : rows)
                if (row.group)
                    if (const Choice* c = choice_of(*choices, *row.group)) row.group = c->label;
        }
    }
    // Series labels.
    if (spec.series) {
        if (auto choices = field_choices(spec.series->field_id, spec.series->json_path, fields))
            for (auto& row : rows)
                if (row.series) row.series = series_label(*row.series, *choices);
    }
    // Colour slots.
    const bool by_series = spec.series.has_value();
    // A series decides the colours when there is one. Time buckets without a series get no slots
    // at all.
    const bool by_group = !by_series && spec.group_by && !spec.group_by->time_bucket;
    if (!by_series && !by_group) return result;
    const std::string seed = by_series
                                 ? spec.series->field_id + spec.series->json_path.value_or("")
                                 : spec.group_by->field_id + spec.group_by->json_path.value_or("");
    // Labels that differ only in case or outer white space share a key and so a colour. A missing
    // label counts as "Empty".
    auto key_of = [&](const AggregateRow& row) -> std::optional<std::string> {
        if (by_series ? in_other_series(row) : in_other_group(row)) return std::nullopt;
        const std::optional<std::string>& label = by_series ? row.series : row.group;
        return model::unicode_lower(model::trim_white_space(label.value_or("Empty")));
    };
    std::vector<std::pair<std::uint64_t, std::string>> keys;
    for (const auto& row : rows)
        if (auto k = key_of(row)) keys.emplace_back(colour_key_hash(seed, *k), *k);
    // Ordering by home slot, then hash, then text makes the assignment depend on the set of labels
    // and not on the order of the rows.
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        if (a.first % 10 != b.first % 10) return a.first % 10 < b.first % 10;
        if (a.first != b.first) return a.first < b.first;
        return a.second < b.second;
    });
    // Equal keys have equal hashes and are neighbours after the sort, so one pass removes the
    // duplicates.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::array<bool, 10> taken{};
    std::size_t used = 0;
    std::map<std::string, std::uint8_t> slots;
    for (const auto& [hash, key] : keys) {
        std::size_t slot = hash % 10;
        // The first ten keys each get a slot of their own by moving on to the next free one: home
        // slots 3, 3 and 4 become 3, 4 and 5. The search ends because fewer than ten slots are
        // taken. Later keys share their home slot.
        if (used < 10) {
            while (taken[slot]) slot = (slot + 1) % 10;
            taken[slot] = true;
            ++used;
        }
        slots[key] = static_cast<std::uint8_t>(slot);
    }
    for (auto& row : rows)
        if (auto k = key_of(row)) row.slot = slots.at(*k);
    return result;
}

}  // namespace zevadev::query
