/*
 * Small helpers for code that works on single fields: a commit note built from a label and its
 * type, a search by id and a check that refuses fields owned by a kit.
 */
#include "zevadev/storage/tables/field_command_support.hpp"

#include <algorithm>

#include "zevadev/model/text.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

using model::FieldType;
using model::StorageError;

std::string_view field_type_word(FieldType::Kind kind) noexcept {
    switch (kind) {
        case FieldType::Kind::Text:
            return "text";
        case FieldType::Kind::Number:
            return "number";
        case FieldType::Kind::Boolean:
            return "boolean";
        case FieldType::Kind::Date:
            return "date";
        case FieldType::Kind::Json:
            return "json";
        case FieldType::Kind::Formula:
            return "formula";
        case FieldType::Kind::Enrichment:
            return "enrichment";
        case FieldType::Kind::Url:
            return "url";
        case FieldType::Kind::Email:
            return "email";
        case FieldType::Kind::Phone:
            return "phone";
        case FieldType::Kind::SingleSelect:
            return "single_select";
        case FieldType::Kind::MultiSelect:
            return "multi_select";
    }
    // Reached only by a value outside the listed kinds. Leaving out a default case lets compilers
    // warn when a new kind has no word.
    return "text";
}

std::optional<std::string> clip_commit_text(std::string_view label, FieldType::Kind kind) {
    const std::string_view trimmed = model::trim_white_space(label);
    if (trimmed.empty()) return std::nullopt;
    const std::string_view word = field_type_word(kind);
    // Only the label is shortened, so the type word stays whole. If the limit were 100, "number"
    // would leave 100 - 1 - 6 = 93 bytes. Cutting at a character boundary keeps the text valid
    // UTF-8.
    const std::size_t room = kMaxCommitNoteBytes - 1 - word.size();
    std::string text(model::cut_at_char_boundary(trimmed, room));
    text += '|';
    text += word;
    return text;
}

// Points into `fields`, so the result is lost once that vector reallocates.
const Field* find_field_by_id(const std::vector<Field>& fields, std::string_view field_id) {
    auto it = std::find_if(fields.begin(), fields.end(),
                           [&](const Field& f) { return f.id == field_id; });
    return it == fields.end() ? nullptr : &*it;
}

std::expected<void, StorageError> guard_kit_field(sqlite3* db, std::string_view field_id) {
    auto kit = kit_name_of_field(db, field_id);
    if (!kit) return std::unexpected(kit.error());
    // Tests whether a name exists, not whether it is filled: an empty kit name still blocks the
    // field.
    if (*kit) return std::unexpected(StorageError::kit(kKitFieldSentence, **kit));
    return {};
}

}  // namespace zevadev::storage
