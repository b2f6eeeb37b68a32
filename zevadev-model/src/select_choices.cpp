/*
 * Translates between the names and ids of select choices, and checks or builds choice lists. Ids
 * match exactly, while names match after trimming and lowercasing. Incoming rows pass through
 * resolve_row_choice_inputs, which swaps text for ids; display text goes the other way, from cell
 * to ids to names. Several lookups return views into the caller's choices, which must therefore
 * outlive the result.
 */
#include "zevadev/model/select_choices.hpp"

#include <set>

#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::model {
namespace {

std::vector<std::string> choice_names(std::span<const SelectChoice> choices) {
    std::vector<std::string> names;
    names.reserve(choices.size());
    for (const auto& choice : choices) names.push_back(choice.name);
    return names;
}

bool is_select(const FieldType& type) {
    return type.kind() == FieldType::Kind::SingleSelect ||
           type.kind() == FieldType::Kind::MultiSelect;
}

}  // namespace

// The first match in list order wins, so " Red " finds a choice named "red". On failure the error
// carries the trimmed input in its original case, plus the available names.
std::expected<std::string_view, StorageError> choice_id_by_name(
    std::span<const SelectChoice> choices, std::string_view input) {
    const std::string_view trimmed = trim_white_space(input);
    const std::string key = unicode_lower(trimmed);
    for (const auto& choice : choices) {
        if (unicode_lower(trim_white_space(choice.name)) == key) return std::string_view(choice.id);
    }
    return std::unexpected(
        StorageError::unknown_choice(std::string(trimmed), choice_names(choices)));
}

// The whole list is tried by id before any name is considered, so text that is one choice's id and
// another's name resolves to the id. Returns an owned string because the result replaces the
// caller's text.
std::expected<std::string, StorageError> choice_id_for_input(std::span<const SelectChoice> choices,
                                                             std::string_view input) {
    for (const auto& choice : choices) {
        if (choice.id == input) return choice.id;
    }
    auto by_name = choice_id_by_name(choices, input);
    if (!by_name) return std::unexpected(std::move(by_name.error()));
    return std::string(*by_name);
}

// Same precedence as choice_id_for_input, but a miss becomes nullopt and the result is a view into
// `choices`.
std::optional<std::string_view> find_choice_id(std::span<const SelectChoice> choices,
                                               std::string_view text) {
    for (const auto& choice : choices) {
        if (choice.id == text) return std::string_view(choice.id);
    }
    if (auto by_name = choice_id_by_name(choices, text)) return *by_name;
    return std::nullopt;
}

std::optional<std::string_view> choice_name_by_id(std::span<const SelectChoice> choices,
                                                  std::string_view id) {
    for (const auto& choice : choices) {
        if (choice.id == id) return std::string_view(choice.name);
    }
    return std::nullopt;
}

// Rewrites the row in place and stops at the first failure. Entries handled before that already
// hold ids, so a failed row may be partly converted.
std::expected<void, StorageError> resolve_row_choice_inputs(std::vector<RowCellInput>& row,
                                                            std::span<const Field> fields) {
    for (auto& entry : row) {
        const Field* field = nullptr;
        for (const auto& f : fields) {
            if (f.id == entry.field_id) {
                field = &f;
                break;
            }
        }
        // Entries with an unknown field id or a non-select type pass through unchanged; this step
        // does not report them.
        if (field == nullptr || !is_select(field->field_type)) continue;
        const auto& choices = field->field_type.select_config().choices;
        auto replace = [&](std::string& text) -> std::expected<void, StorageError> {
            auto id = choice_id_for_input(choices, text);
            if (!id) return std::unexpected(std::move(id.error()));
            text = std::move(*id);
            return {};
        };
        // The stored value decides between one text and a list, not whether the field is single or
        // multi select. Values of another type are left alone.
        if (auto* one = std::get_if<std::string>(&entry.value)) {
            if (auto ok = replace(*one); !ok) return ok;
        } else if (auto* list = std::get_if<std::vector<std::string>>(&entry.value)) {
            for (auto& text : *list) {
                if (auto ok = replace(text); !ok) return ok;
            }
        }
    }
    return {};
}

// An empty list is valid. A failure does not say which choice or which rule caused it.
std::expected<void, StorageError> validate_select_choices(std::span<const SelectChoice> choices) {
    if (choices.size() > kMaxSelectChoices) {
        return std::unexpected(StorageError::invalid_value("select choices"));
    }
    // Ids can be views because the span outlives the set; names need owned strings because the
    // lowercased text is a temporary.
    std::set<std::string_view> ids;
    std::set<std::string> names;
    std::size_t total = 0;
    for (const auto& choice : choices) {
        // The inserts and the running total are side effects of this chain, and a false term ends
        // it. "Red" and "red" collide, as name lookup could not tell them apart. Sizes are in
        // bytes: 257 names of 255 bytes add up to 65,535 and still fit the total.
        const bool ok = is_valid_identifier(choice.id) && ids.insert(choice.id).second &&
                        !choice.name.empty() && trim_white_space(choice.name) == choice.name &&
                        choice.name.size() <= 255 &&
                        names.insert(unicode_lower(choice.name)).second &&
                        (total += choice.name.size()) <= 65'536;
        if (!ok) return std::unexpected(StorageError::invalid_value("select choice"));
    }
    return {};
}

// The edits define the new list completely: their order is kept, and an existing choice that no
// edit mentions is dropped. Keeping an id through a rename lets values that store the id still
// resolve.
std::expected<std::vector<SelectChoice>, StorageError> build_select_choices(
    std::span<const SelectChoice> existing, std::vector<ChoiceEdit> edits) {
    std::vector<SelectChoice> out;
    out.reserve(edits.size());
    std::set<std::string> carried;
    for (auto& edit : edits) {
        SelectChoice choice;
        if (edit.id) {
            bool known = false;
            for (const auto& e : existing) known = known || e.id == *edit.id;
            // A supplied id must already exist and may be carried over once. The set takes its own
            // copy, so the id can be moved out of the edit afterwards.
            if (!known || !carried.insert(*edit.id).second) {
                return std::unexpected(StorageError::invalid_value("select choice"));
            }
            choice.id = std::move(*edit.id);
        } else {
            choice.id = new_prefixed_id("choice");
        }
        // Trimming here satisfies the validator's rule against surrounding space; a name of
        // nothing but space becomes empty and is refused there.
        choice.name = std::string(trim_white_space(edit.name));
        choice.color = edit.color;
        out.push_back(std::move(choice));
    }
    // Runs on the finished list because uniqueness and the total size concern the choices
    // together.
    if (auto ok = validate_select_choices(out); !ok) return std::unexpected(std::move(ok.error()));
    return out;
}

// A text cell gives one entry and a JSON cell gives its array items. An empty text, unreadable
// JSON or a non-array gives an empty list.
std::vector<std::string> cell_choice_texts(const CellValue& cell) {
    if (cell.is_text()) {
        if (cell.as_text().empty()) return {};
        return {cell.as_text()};
    }
    if (!cell.is_json()) return {};
    const auto value = read_json_text(cell.as_text());
    if (!value || !value->is_array()) return {};
    std::vector<std::string> texts;
    for (const auto& item : value->items()) {
        // One non-string item discards the whole cell: ["a",1] gives nothing, not "a".
        if (!item.is_string()) return {};
        texts.push_back(item.as_string());
    }
    return texts;
}

// Ids without a matching choice are skipped, so ids for A, an unknown one and B give "A, B". If
// none matches the result is nullopt, which differs from an empty string.
std::optional<std::string> choice_names_text(std::span<const SelectChoice> choices,
                                             const CellValue& cell) {
    std::string out;
    bool any = false;
    for (const auto& id : cell_choice_texts(cell)) {
        if (auto name = choice_name_by_id(choices, id)) {
            if (any) out += ", ";
            out += *name;
            any = true;
        }
    }
    if (!any) return std::nullopt;
    return out;
}

}  // namespace zevadev::model
