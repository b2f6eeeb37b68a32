/*
 * Builds the dropdown choices for one file column of a CSV import and words the warning about
 * values that will not fit the chosen type. The choices come from the suggested mapping, the
 * detected type and the table's fields; each option carries the mapping itself, so the current
 * choice is found again by comparing targets, not labels. The warning looks up the type behind a
 * mapping and reads the matching counter from the scan's misfit counts. The functions keep no
 * state and touch no store, so each result depends on its arguments alone.
 */
#include "shell/import/import_options.hpp"

#include <array>

namespace zevadev::app {

namespace {

using Kind = model::FieldType::Kind;
using desktop_runtime::ExistingFieldMapping;
using desktop_runtime::NewFieldMapping;
using desktop_runtime::SkipMapping;

// Date and date-with-time are one kind told apart by this flag, which is why the dropdown list
// holds two date entries.
model::FieldType date_type(bool with_time) {
    model::DateOptions options;
    options.include_time = with_time;
    return model::FieldType::date(options);
}

// The types a new field can take, in the order the dropdown lists them.
std::vector<model::FieldType> new_field_types() {
    return {model::FieldType::text(),
            model::FieldType::number(),
            date_type(false),
            date_type(true),
            model::FieldType::boolean(),
            model::FieldType::url(),
            model::FieldType::email(),
            model::FieldType::phone(),
            model::FieldType::single_select({}),
            model::FieldType::multi_select({})};
}

bool with_time(const model::FieldType& type) {
    const model::DateOptions* options = type.if_date();
    return options != nullptr && options->include_time;
}

// Kinds equal, and for dates the time flag too.
bool same_type(const model::FieldType& a, const model::FieldType& b) {
    // Other options are ignored on purpose of the listing: two number types with different formats
    // count as the same, while a date with time and one without do not.
    if (a.kind() != b.kind()) return false;
    return a.kind() != Kind::Date || with_time(a) == with_time(b);
}

bool same_target(const ImportColumnTarget& a, const ImportColumnTarget& b) { return a == b; }

}  // namespace

std::string import_type_label(const model::FieldType& type) {
    switch (type.kind()) {
        case Kind::Text: return "text";
        case Kind::Number: return "number";
        case Kind::Date: return with_time(type) ? "date and time" : "date";
        case Kind::Boolean: return "boolean";
        case Kind::Url: return "URL";
        case Kind::Email: return "email";
        case Kind::Phone: return "phone";
        case Kind::SingleSelect: return "single select";
        case Kind::MultiSelect: return "multi select";
        default: return "JSON";
    }
}

ImportOption new_field_option(const NewFieldMapping& suggested, const model::FieldType& type,
                              std::string_view suffix) {
    // Key and label stay those of the suggestion and only the type changes, so switching between
    // the "Create" options never renames the new field.
    return ImportOption{NewFieldMapping{suggested.key, suggested.label, type},
                        "Create \"" + suggested.label + "\" as " + import_type_label(type) +
                            std::string(suffix)};
}

std::vector<ImportOption> import_column_options(
    const ImportColumnTarget& suggested, const std::optional<model::FieldType>& detected,
    const std::vector<std::pair<std::string, std::string>>& fields) {
    std::vector<ImportOption> options;
    options.push_back({SkipMapping{}, "Skip column"});
    for (const auto& [id, label] : fields) options.push_back({ExistingFieldMapping{id}, label});
    const auto* fresh = std::get_if<NewFieldMapping>(&suggested);
    // A suggestion to skip or to use an existing field carries no key or label for a new field, so
    // the list ends after the table's fields.
    if (fresh == nullptr) return options;
    options.push_back({*fresh, "Create \"" + fresh->label + "\""});
    if (detected && !same_type(*detected, fresh->type))
        options.push_back(new_field_option(*fresh, *detected, " (suggested)"));
    // The suggested and detected types already have their own entries above and are left out here.
    // With two table fields, a suggested text field and a detected number, the list holds skip, 2
    // fields, the plain create, the "(suggested)" number and 8 of the 10 listed types, 13 options
    // in all.
    for (const auto& type : new_field_types()) {
        if (same_type(type, fresh->type) || (detected && same_type(type, *detected))) continue;
        options.push_back(new_field_option(*fresh, type, ""));
    }
    return options;
}

std::optional<std::size_t> selected_import_option(const std::vector<ImportOption>& options,
                                                  const ImportColumnTarget& target) {
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (same_target(options[i].target, target)) return i;
    }
    return std::nullopt;
}

std::string group_thousands(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three, but never in
        // front. For 1204 that is at i = 1, with 3 digits left, giving "1,204"; for 120 only i = 0
        // would match, so none is added.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::optional<std::string> import_misfit_note(
    const ImportColumnTarget& target, const std::map<std::string, model::FieldType>& target_fields,
    const std::vector<desktop_runtime::ImportMisfitCounts>& misfits, std::size_t column) {
    const model::FieldType* type = nullptr;
    const bool existing = std::holds_alternative<ExistingFieldMapping>(target);
    if (existing) {
        auto found = target_fields.find(std::get<ExistingFieldMapping>(target).field_id);
        // A field id missing from the map has no known type to judge by, so there is no warning.
        if (found == target_fields.end()) return std::nullopt;
        type = &found->second;
    } else if (const auto* fresh = std::get_if<NewFieldMapping>(&target)) {
        type = &fresh->type;
    } else {
        return std::nullopt;
    }
    // A scan may hold counters for fewer columns than asked about; such a column gets no note.
    if (column >= misfits.size()) return std::nullopt;
    struct Counter {
        Kind kind;
        std::size_t index;
        const char* name;
    };
    // Ties each kind to its slot in a column's misfit counts, so the indexes must follow the order
    // in which the scan fills them. Kinds not listed, such as text or the selects, fall out of the
    // loop and give no note.
    constexpr std::array<Counter, 6> kCounters = {{{Kind::Number, 0, "Number"},
                                                   {Kind::Boolean, 1, "Boolean"},
                                                   {Kind::Date, 2, "Date"},
                                                   {Kind::Json, 3, "JSON"},
                                                   {Kind::Url, 4, "URL"},
                                                   {Kind::Email, 5, "Email"}}};
    for (const auto& counter : kCounters) {
        if (counter.kind != type->kind()) continue;
        const std::uint64_t count = misfits[column][counter.index];
        if (count == 0) return std::nullopt;
        const std::string phrase = count == 1 ? "value doesn't" : "values don't";
        // The advice differs by target: an existing field's type has to be changed in the table,
        // while a new field can be given another type in the dropdown. A count of 1 on an existing
        // number field starts "1 value doesn't fit this Number field".
        if (existing)
            return group_thousands(count) + " " + phrase + " fit this " + counter.name +
                   " field and will be left empty. Change the field's type to keep them.";
        return group_thousands(count) + " " + phrase + " fit " + counter.name +
               " and will be left empty. Pick \"as text\" to keep them.";
    }
    return std::nullopt;
}

}  // namespace zevadev::app
