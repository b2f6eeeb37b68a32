#pragma once

// The words the history views show for a commit's stored values, and the check of a history
// filter before it becomes SQL. Pure functions: nothing here reads the database.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/commit_kind.hpp"
#include "zevadev/storage/vc/commit_list.hpp"

namespace zevadev::storage {

// The change as the history names it: a fixed table of stored messages first ("Delete rows"
// gives "Rows deleted"), then "Import " / "Run " turned to the past tense, and provider results
// as "Ran <provider label> <name>".
std::string commit_change_text(CommitKind kind, std::string_view message,
                               std::optional<std::string_view> provider_label);

// "leadmagic" gives "LeadMagic"; any other id its pieces between "_" and "-", each with a capital
// first character, joined by spaces.
std::string provider_display_name(std::string_view provider_id);

// A note "label | type": the label and, when the part after the last bar is a field type token
// and the label is not blank, the token.
struct FieldNote {
    std::string label;
    std::optional<std::string> type_name;
    friend bool operator==(const FieldNote&, const FieldNote&) = default;
};
FieldNote parse_field_note(std::string_view note);

// "another type" for none; "URL", "JSON", "Multi select", "Single select"; else the token with a
// capital first character.
std::string field_type_label(std::optional<std::string_view> token);

std::optional<CommitSurface> parse_commit_surface(std::string_view name) noexcept;
std::optional<CommitActionType> parse_commit_action_type(std::string_view name) noexcept;

// The filter's values of one facet as texts, in the filter's order.
std::vector<std::string> commit_list_filter_values(const CommitListFilter& filter,
                                                   CommitFilterField facet);
// A search, a condition with a value or a facet list restricts the list (time range, kinds and
// sort do not).
bool commit_list_filter_is_active(const CommitListFilter& filter) noexcept;
// The filter with its search trimmed, or the first bound it breaks (InvalidValue: "utc
// timestamp millis", "commit time range", "commit kinds", "commit actor", "commit table",
// "commit provider", "commit conditions", "commit action type", "commit surface", "commit
// search").
std::expected<CommitListFilter, model::StorageError> check_commit_list_filter(
    CommitListFilter filter);

}  // namespace zevadev::storage
