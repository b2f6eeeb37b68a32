/*
 * Chooses a field type for an imported column, first from its names and then from its sample
 * values. The key and the normalized label are tested against known words, which decide between
 * phone and text without looking at the samples. When no word matches, a list-like sample gives
 * text, and otherwise infer_field_type decides.
 */
#include "zevadev/model/import/column_types.hpp"

#include "zevadev/model/import/aliases.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/type_inference.hpp"

namespace zevadev::model {
namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool quote(char c) {
    return c == '\'' || c == '"';
}

// A Python-style list printed into a cell, such as ['a', 'b'].
bool looks_like_list_text(std::string_view raw) {
    const std::string_view s = trim_white_space(raw);
    // The size test comes first because s[1] and s[s.size() - 2] need at least two characters.
    return s.size() > 1 && s.front() == '[' && quote(s[1]) && s.back() == ']' &&
           quote(s[s.size() - 2]);
}

}  // namespace

FieldType infer_import_column_type(std::string_view key, std::string_view label,
                                   std::span<const std::string> samples,
                                   std::optional<DateOrder> date_order,
                                   std::optional<NumberSeparators> separators) {
    const std::string lk = ascii_lower(key);
    const std::string hk = import_header_key(label);
    // These words must match in full: "cancelled" contains "cell" and is no phone column.
    for (const std::string_view exact : {"cell", "mobile", "cell_number", "mobile_number"}) {
        if (lk == exact || hk == exact) return FieldType::phone();
    }
    // Runs before the id tests, so "phone_id" becomes a phone field.
    if (contains(lk, "phone") || contains(hk, "phone")) return FieldType::phone();
    if (std::string_view(lk).ends_with("_id") || std::string_view(lk).ends_with("_uuid") ||
        lk == "placeid" || lk == "cid" || lk == "fid") {
        return FieldType::text();
    }
    // Codes are made of digits but are not quantities; as text, a postal code such as 02134 keeps
    // its leading zero.
    for (const std::string_view code : {"sic", "naics", "postal", "zip", "place_id", "placeid",
                                        "linkedin_id", "account_id", "apollo_account"}) {
        if (contains(lk, code) || contains(hk, code)) return FieldType::text();
    }
    if (samples.empty()) return infer_field_type(samples, date_order, separators);
    // One list-like sample is enough to make the whole column text.
    for (const auto& sample : samples) {
        if (looks_like_list_text(sample)) return FieldType::text();
    }
    return infer_field_type(samples, date_order, separators);
}

}  // namespace zevadev::model
