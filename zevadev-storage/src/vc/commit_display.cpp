/*
 * Turns stored commit data into the words a reader sees, and checks the filter of the commit list.
 * A message goes through a fixed table first, then through rules for imports, runs and
 * enrichments, while a field note is split into a label and a type. Surface and action type names
 * are mapped to enum values by comparing them with their keys, and the filter check uses those
 * lookups together with size limits to refuse a bad filter. Nothing here reads the store or
 * changes shared state.
 */
#include "zevadev/storage/vc/commit_display.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "zevadev/model/commit_short_id.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::storage {
namespace {

using model::StorageError;

// Stored message on the left, shown text on the right, matched as a whole and case-sensitively.
// The number in the type must equal the number of entries: a larger one would leave empty pairs at
// the end, and those match an empty message.
constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kChangeTexts{{
    {"Import CSV", "Imported CSV"},
    {"Add column", "Added field"},
    {"Insert column", "Added field"},
    {"Create formula column", "Added field"},
    {"Rename view", "View renamed"},
    {"Delete rows", "Rows deleted"},
    {"Edit options", "Edited options"},
    {"Create table", "Created table"},
    {"Rename table", "Renamed table"},
    {"Resize column", "Column width changed"},
    {"Delete column", "Deleted field"},
    {"Rename column", "Renamed field"},
    {"Save dashboard", "Saved dashboard"},
    {"Delete columns", "Deleted fields"},
    {"Reorder columns", "Columns reordered"},
    {"Create dashboard", "Created dashboard"},
    {"Delete dashboard", "Deleted dashboard"},
    {"Change field type", "Changed field type"},
    {"Change table query", "Filter or sort applied"},
    {"Duplicate dashboard", "Duplicated dashboard"},
    {"Save dashboard block", "Saved dashboard block"},
    {"Change deduplication", "Changed deduplication"},
    {"Turn on deduplication", "Turned on deduplication"},
    {"Turn off deduplication", "Turned off deduplication"},
    {"Change column visibility", "Column visibility changed"},
}};

constexpr std::array<std::string_view, 12> kFieldTypeTokens{
    "url",     "text",    "date",       "json",         "email",        "phone",
    "number",  "boolean", "formula",    "enrichment",   "multi_select", "single_select"};

constexpr std::size_t kMaxKinds = 16;
constexpr std::size_t kMaxActors = 32;
constexpr std::size_t kMaxTables = 64;
constexpr std::size_t kMaxProviders = 32;
constexpr std::size_t kMaxConditions = 16;
constexpr std::size_t kMaxSearchBytes = 200;

// Accepts 1 to 128 ASCII letters, digits or underscores, so "tbl_7" passes and "tbl-7" does not.
// The ranges are written out so the result does not depend on the locale.
bool is_identifier(std::string_view id) noexcept {
    if (id.empty() || id.size() > 128) return false;
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// An empty list passes, as it means no restriction.
bool ids_within(const std::vector<std::string>& ids, std::size_t most) noexcept {
    return ids.size() <= most && std::ranges::all_of(ids, is_identifier);
}

// The text with its first character upper-cased (full mapping) and the rest as it is.
std::string capitalised(std::string_view text) {
    // With NUL given for both separators, a text without NUL bytes is handled as one word, so
    // underscores and spaces in it do not split it.
    model::TitleWordSplit whole(text, '\0', '\0');
    return whole.next_title_word().value_or(std::string());
}

}  // namespace

// The order of the rules matters. The table wins over everything, an import is settled before the
// "Run " prefix is looked at, and that prefix wins over the provider rule. A message that no rule
// matches is returned unchanged.
std::string commit_change_text(CommitKind kind, std::string_view message,
                               std::optional<std::string_view> provider_label) {
    for (const auto& [stored, shown] : kChangeTexts) {
        if (message == stored) return std::string(shown);
    }
    if (kind == CommitKind::list_import_applied) {
        // Skips the 7 characters of "Import ", so "Import leads.csv" becomes "Imported leads.csv".
        if (message.starts_with("Import ")) return "Imported " + std::string(message.substr(7));
        return std::string(message);
    }
    if (message.starts_with("Run ")) return "Ran " + std::string(message.substr(4));
    if (kind == CommitKind::provider_results_applied) {
        std::string name = "enrichment";
        if (message.starts_with("Enrich ")) {
            // The id lies between offset 7 and the next " (". In "Enrich acme_mail (3 rows)" the
            // bracket is found at 16, so 9 characters from 7 give "acme_mail". Without a bracket
            // the name stays "enrichment", and with no label either the result is "Ran Provider
            // enrichment".
            if (auto open = message.find(" (", 7); open != std::string_view::npos) {
                name = provider_display_name(message.substr(7, open - 7));
            }
        }
        return "Ran " + std::string(provider_label.value_or("Provider")) + " " + name;
    }
    return std::string(message);
}

std::string provider_display_name(std::string_view provider_id) {
    // This name has a capital inside the word, where the id has no separator to split at.
    if (provider_id == "leadmagic") return "LeadMagic";
    model::TitleWordSplit split(provider_id);
    std::string out;
    while (auto word = split.next_title_word()) {
        if (!out.empty()) out += ' ';
        out += *word;
    }
    return out;
}

// Splits at the last bar, so a label may contain bars itself: "Work | home | Email" gives the
// label "Work | home" and the type "email". If the part after the bar is no known type, or the
// label would be empty, the whole trimmed note is the label and there is no type.
FieldNote parse_field_note(std::string_view note) {
    note = model::trim_white_space(note);
    if (auto bar = note.rfind('|'); bar != std::string_view::npos) {
        const std::string type = model::ascii_lower(model::trim_white_space(note.substr(bar + 1)));
        const auto label = model::trim_white_space(note.substr(0, bar));
        const bool known = std::ranges::find(kFieldTypeTokens, type) != kFieldTypeTokens.end();
        if (known && !label.empty()) return FieldNote{std::string(label), type};
    }
    return FieldNote{std::string(note), std::nullopt};
}

std::string field_type_label(std::optional<std::string_view> token) {
    if (!token) return "another type";
    if (*token == "url") return "URL";
    if (*token == "json") return "JSON";
    if (*token == "multi_select") return "Multi select";
    if (*token == "single_select") return "Single select";
    // Other tokens are shown with a capital first letter, even ones missing from kFieldTypeTokens,
    // so "email" becomes "Email".
    return capitalised(*token);
}

// Relies on the enum values running from 0 to kCommitSurfaceCount - 1 without gaps. Comparing with
// commit_surface_key keeps the names in one place, so reading and writing them cannot drift apart.
std::optional<CommitSurface> parse_commit_surface(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kCommitSurfaceCount; ++i) {
        const auto surface = static_cast<CommitSurface>(i);
        if (commit_surface_key(surface) == name) return surface;
    }
    return std::nullopt;
}

std::optional<CommitActionType> parse_commit_action_type(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kCommitActionTypeCount; ++i) {
        const auto type = static_cast<CommitActionType>(i);
        if (commit_action_type_key(type) == name) return type;
    }
    return std::nullopt;
}

// Reads the plain lists of the filter only; values held in its conditions are not included.
std::vector<std::string> commit_list_filter_values(const CommitListFilter& filter,
                                                   CommitFilterField facet) {
    std::vector<std::string> out;
    switch (facet) {
        case CommitFilterField::actor:
            return filter.actor_ids;
        case CommitFilterField::enrichment:
            return filter.provider_ids;
        case CommitFilterField::table:
            return filter.table_ids;
        case CommitFilterField::action_type:
            for (auto type : filter.action_types) {
                out.emplace_back(commit_action_type_key(type));
            }
            break;
        case CommitFilterField::surface:
            for (auto surface : filter.surfaces) out.emplace_back(commit_surface_key(surface));
            break;
    }
    return out;
}

// Time bounds, kinds, the minor tier and the sort do not count as active. A condition without
// values does not count either, in line with the query builder, which skips it.
bool commit_list_filter_is_active(const CommitListFilter& filter) noexcept {
    if (!filter.search.empty()) return true;
    for (const auto& c : filter.conditions) {
        if (!c.values.empty()) return true;
    }
    return !filter.actor_ids.empty() || !filter.action_types.empty() ||
           !filter.provider_ids.empty() || !filter.table_ids.empty() || !filter.surfaces.empty();
}

// Takes the filter by value and returns it with the search text trimmed, so callers must go on
// with the result and not with their own copy. The first broken rule decides the error label.
std::expected<CommitListFilter, StorageError> check_commit_list_filter(CommitListFilter filter) {
    auto invalid = [](const char* label) { return std::unexpected(StorageError::invalid_value(label)); };
    if (filter.since_utc_ms && *filter.since_utc_ms <= 0) return invalid("utc timestamp millis");
    if (filter.until_utc_ms) {
        if (*filter.until_utc_ms <= 0) return invalid("utc timestamp millis");
        // Equal bounds are allowed and select a single millisecond, since the query includes both
        // ends.
        if (filter.since_utc_ms && *filter.until_utc_ms < *filter.since_utc_ms)
            return invalid("commit time range");
    }
    if (filter.kinds.size() > kMaxKinds || filter.action_types.size() > kCommitActionTypeCount ||
        filter.surfaces.size() > kCommitSurfaceCount)
        return invalid("commit kinds");
    if (!ids_within(filter.actor_ids, kMaxActors)) return invalid("commit actor");
    if (!ids_within(filter.table_ids, kMaxTables)) return invalid("commit table");
    if (!ids_within(filter.provider_ids, kMaxProviders)) return invalid("commit provider");
    if (filter.conditions.size() > kMaxConditions) return invalid("commit conditions");
    for (const auto& c : filter.conditions) {
        if (c.values.empty()) continue;
        switch (c.field) {
            case CommitFilterField::actor:
                if (!ids_within(c.values, kMaxActors)) return invalid("commit actor");
                break;
            case CommitFilterField::action_type:
                // Conditions carry names as text, unlike the typed lists above, so each name must
                // be one that the matching parse function knows.
                for (const auto& v : c.values)
                    if (!parse_commit_action_type(v)) return invalid("commit action type");
                break;
            case CommitFilterField::enrichment:
                if (!ids_within(c.values, kMaxProviders)) return invalid("commit provider");
                break;
            case CommitFilterField::table:
                if (!ids_within(c.values, kMaxTables)) return invalid("commit table");
                break;
            case CommitFilterField::surface:
                for (const auto& v : c.values)
                    if (!parse_commit_surface(v)) return invalid("commit surface");
                break;
        }
    }
    // The trimmed text is copied into its own string before the assignment, because the trimmed
    // view points into filter.search. The limit counts bytes after trimming, so 200 bytes hold
    // only 100 two-byte characters.
    std::string search(model::trim_white_space(filter.search));
    if (search.size() > kMaxSearchBytes) return invalid("commit search");
    filter.search = std::move(search);
    return filter;
}

}  // namespace zevadev::storage
