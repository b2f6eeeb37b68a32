/*
 * Converts run modes and outcome scopes to and from JSON in which a "kind" tag selects the
 * variant. Reading takes two steps: read_tagged checks the outer shape and turns the tag into an
 * index, then variant_members sorts the remaining values into slots that the public readers
 * convert. Input may be an object or an array with the tag first, while the writers emit the
 * object form. Failures travel back through std::expected. Between the steps Tagged holds pointers
 * into the parsed document, so the document must outlive it.
 */
#include "zevadev/model/run_mode_json.hpp"

#include <array>
#include <limits>
#include <vector>

#include "field_type_json_support.hpp"

namespace zevadev::model {

namespace json = platform::json;
using detail::Error;
using detail::Reader;

namespace {

// The order is a contract: read_tag returns a position in this list and read_enrichment_run_mode
// switches on it, so "all" is case 2 and "record" lands in default. Reordering the list means
// reordering that switch.
constexpr std::array<std::string_view, 4> kModeTags = {"first", "range", "all", "record"};
// The scope reader tests for index 0 and treats the other index as the error variant.
constexpr std::array<std::string_view, 2> kScopeTags = {"stopped", "error"};
// Written by indexing with the numeric value of the outcome class and read by casting the matched
// word back, so the order must follow the enumerators. A new enumerator needs its text here at the
// same position.
constexpr std::array<std::string_view, 4> kClassTexts = {"stopped_by_user", "error_no_credits",
                                                         "error_provider", "error_internal"};
// The widest bound the type allows, so counts and range ends get no tighter limit in these
// readers.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// The tag and the other members of an internally tagged object, or the tag and the remaining
// elements of the array form.
struct Tagged {
    // Position in the tag list given to read_tagged, not a stored enum value.
    std::size_t tag = 0;
    // Unowned pointers to the members apart from "kind". Unknown and repeated keys are still in
    // here; variant_members deals with both.
    std::vector<const json::Member*> members;  // object form
    // Starts after the tag, so elements[0] is item 1 of the source array.
    std::vector<const json::Value*> elements;  // array form
    // Has to be stored, because {"kind":"all"} and ["all"] both leave the two vectors empty and
    // the form could not be told from them.
    bool positional = false;
};

// Matches exactly, including case, and returns the position: "range" gives 1 with kModeTags.
// Unknown text fails with an error built from the accepted tags.
std::expected<std::size_t, Error> read_tag(const Reader& r, std::span<const std::string_view> tags) {
    auto text = r.read_string("variant identifier");
    if (!text) return std::unexpected(std::move(text.error()));
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (tags[i] == *text) return i;
    }
    return std::unexpected(r.locate(json::unknown_variant(*text, tags)));
}

// For example {"kind":"range","start":2,"end":5} gives tag 1 with two members, and ["range",2,5]
// gives tag 1 with two positional elements. Other values, an empty array included, fail as an
// invalid type.
std::expected<Tagged, Error> read_tagged(const Reader& r, std::span<const std::string_view> tags,
                                         std::string_view enum_name) {
    const json::Value& v = r.value();
    Tagged out;
    if (v.is_object()) {
        const json::Member* kind = nullptr;
        // The scan covers the whole object before the tag is interpreted, so "kind" may stand
        // anywhere, and a repeated "kind" is reported ahead of an unknown variant.
        for (const auto& m : v.members()) {
            if (m.key == "kind") {
                if (kind != nullptr) {
                    return std::unexpected(r.locate_at(json::duplicate_field("kind"), m.key_offset));
                }
                kind = &m;
            } else {
                out.members.push_back(&m);
            }
        }
        if (kind == nullptr) {
            // There is no key to point at when the tag is absent, so the error is placed at the
            // end of the object.
            return std::unexpected(r.locate_at(json::missing_field("kind"), v.source_end_offset()));
        }
        auto tag = read_tag(r.member(*kind), tags);
        if (!tag) return std::unexpected(std::move(tag.error()));
        out.tag = *tag;
        return out;
    }
    // The emptiness test must come before items()[0] is used as the tag.
    if (v.is_array() && !v.items().empty()) {
        auto tag = read_tag(r.child(v.items()[0]), tags);
        if (!tag) return std::unexpected(std::move(tag.error()));
        out.tag = *tag;
        out.positional = true;
        for (std::size_t i = 1; i < v.items().size(); ++i) out.elements.push_back(&v.items()[i]);
        return out;
    }
    return std::unexpected(detail::invalid_type_of(r, "internally tagged enum " + std::string(enum_name)));
}

// The members named in `names`, each at most once, in declared order; others are ignored.
// Array form: the elements in order, too few failing with `short_text`, surplus refused.
std::expected<std::vector<const json::Value*>, Error> variant_members(
    const Reader& r, const Tagged& tagged, std::span<const std::string_view> names,
    std::size_t required, const std::string& short_text) {
    // A null slot means the value was absent. After success the first `required` slots are filled,
    // and callers must test the later ones themselves.
    std::vector<const json::Value*> found(names.size(), nullptr);
    if (tagged.positional) {
        // Checked before the copy below, which would otherwise write past the end of `found`.
        if (tagged.elements.size() > names.size()) {
            return std::unexpected(detail::surplus_elements(r, tagged.elements.size(), names.size(), short_text));
        }
        if (tagged.elements.size() < required) {
            return std::unexpected(r.locate(json::invalid_length(tagged.elements.size(), short_text)));
        }
        for (std::size_t i = 0; i < tagged.elements.size(); ++i) found[i] = tagged.elements[i];
        return found;
    }
    // Slots follow `names`, not the source: {"end":5,"start":2} still puts start in slot 0. A key
    // that matches no name falls through the inner loop unnoticed.
    for (const json::Member* m : tagged.members) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (m->key != names[i]) continue;
            // The slot holds a pointer to the value, so an explicit JSON null also counts as seen
            // and a second copy of its key is still a duplicate.
            if (found[i] != nullptr) {
                return std::unexpected(r.locate_at(json::duplicate_field(m->key), m->key_offset));
            }
            found[i] = &m->value;
        }
    }
    // Mandatory names must be listed before optional ones, since this checks just the leading
    // part. With several missing, the first in declared order is reported.
    for (std::size_t i = 0; i < required; ++i) {
        if (found[i] == nullptr) {
            return std::unexpected(r.locate_at(json::missing_field(names[i]), r.value().source_end_offset()));
        }
    }
    return found;
}

std::expected<std::uint64_t, Error> read_count(const Reader& r) {
    return detail::read_bounded_unsigned(r, kMaxU64, "u64");
}

// Builds the expected-shape text for length errors, such as "struct variant
// EnrichmentRunMode::Range with " followed by the element count wording.
std::string struct_variant(std::string_view enum_name, std::string_view variant, std::size_t n) {
    return "struct variant " + std::string(enum_name) + "::" + std::string(variant) + " with " +
           detail::count_elements(n);
}

}  // namespace

// Appends to `out` and keeps what is already there. The record id is free text and goes through
// the JSON string writer for escaping; the numbers need none.
void write_enrichment_run_mode(const EnrichmentRunMode& mode, std::string& out) {
    if (const auto* first = std::get_if<EnrichmentRunMode::First>(&mode.mode)) {
        out += R"({"kind":"first","count":)" + std::to_string(first->count) + "}";
    } else if (const auto* range = std::get_if<EnrichmentRunMode::Range>(&mode.mode)) {
        out += R"({"kind":"range","start":)" + std::to_string(range->start) +
               R"(,"end":)" + std::to_string(range->end) + "}";
    } else if (const auto* record = std::get_if<EnrichmentRunMode::Record>(&mode.mode)) {
        out += R"({"kind":"record","record_id":)";
        json::write_string(record->record_id, out);
        out += "}";
    } else {
        out += R"({"kind":"all"})";
    }
}

// An error scope without a class leaves the member out instead of writing null. The reader takes
// both spellings to mean the same.
void write_enrichment_outcome_scope(const EnrichmentOutcomeScope& scope, std::string& out) {
    const auto* error = std::get_if<EnrichmentOutcomeScope::Error>(&scope.scope);
    if (error == nullptr) {
        out += R"({"kind":"stopped"})";
    } else if (!error->outcome_class) {
        out += R"({"kind":"error"})";
    } else {
        out += R"({"kind":"error","class":")";
        // These fixed words contain nothing that JSON would escape, so they go straight between
        // the quotes.
        out += kClassTexts[static_cast<std::size_t>(*error->outcome_class)];
        out += "\"}";
    }
}

std::expected<EnrichmentRunMode, Error> read_enrichment_run_mode(const Reader& r) {
    auto tagged = read_tagged(r, kModeTags, "EnrichmentRunMode");
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    static constexpr std::array<std::string_view, 1> kCount = {"count"};
    static constexpr std::array<std::string_view, 2> kRange = {"start", "end"};
    static constexpr std::array<std::string_view, 1> kRecord = {"record_id"};
    switch (tagged->tag) {
        case 0: {
            auto m = variant_members(r, *tagged, kCount, 1, struct_variant("EnrichmentRunMode", "First", 1));
            if (!m) return std::unexpected(std::move(m.error()));
            // One member is required, so slot 0 cannot be null once variant_members has succeeded.
            auto count = read_count(r.child(*(*m)[0]));
            if (!count) return std::unexpected(std::move(count.error()));
            return EnrichmentRunMode{EnrichmentRunMode::First{*count}};
        }
        case 1: {
            auto m = variant_members(r, *tagged, kRange, 2, struct_variant("EnrichmentRunMode", "Range", 2));
            if (!m) return std::unexpected(std::move(m.error()));
            auto start = read_count(r.child(*(*m)[0]));
            if (!start) return std::unexpected(std::move(start.error()));
            auto end = read_count(r.child(*(*m)[1]));
            if (!end) return std::unexpected(std::move(end.error()));
            return EnrichmentRunMode{EnrichmentRunMode::Range{*start, *end}};
        }
        case 2: {
            // The variant carries no data. Extra object members are ignored as for the other
            // variants, but extra array elements are refused: {"kind":"all","x":1} is accepted and
            // ["all",1] is not.
            if (tagged->positional && !tagged->elements.empty()) {
                return std::unexpected(detail::surplus_elements(r, tagged->elements.size(), 0,
                                                                struct_variant("EnrichmentRunMode", "All", 0)));
            }
            return EnrichmentRunMode{EnrichmentRunMode::All{}};
        }
        // Index 3, "record"; read_tag returns no index beyond the list.
        default: {
            auto m = variant_members(r, *tagged, kRecord, 1, struct_variant("EnrichmentRunMode", "Record", 1));
            if (!m) return std::unexpected(std::move(m.error()));
            auto id = detail::read_text(r.child(*(*m)[0]));
            if (!id) return std::unexpected(std::move(id.error()));
            return EnrichmentRunMode{EnrichmentRunMode::Record{std::move(*id)}};
        }
    }
}

std::expected<EnrichmentOutcomeScope, Error> read_enrichment_outcome_scope(const Reader& r) {
    auto tagged = read_tagged(r, kScopeTags, "EnrichmentOutcomeScope");
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    if (tagged->tag == 0) {
        if (tagged->positional && !tagged->elements.empty()) {
            return std::unexpected(detail::surplus_elements(
                r, tagged->elements.size(), 0, struct_variant("EnrichmentOutcomeScope", "Stopped", 0)));
        }
        return EnrichmentOutcomeScope{EnrichmentOutcomeScope::Stopped{}};
    }
    static constexpr std::array<std::string_view, 1> kClass = {"class"};
    // With zero required names the class is optional: ["error"], {"kind":"error"} and
    // {"kind":"error","class":null} each produce an error scope with no class set.
    auto m = variant_members(r, *tagged, kClass, 0, struct_variant("EnrichmentOutcomeScope", "Error", 1));
    if (!m) return std::unexpected(std::move(m.error()));
    EnrichmentOutcomeScope::Error error;
    // Absent and null must both be filtered out before read_word, which is there to match one of
    // the class texts.
    if (const json::Value* value = (*m)[0]; value != nullptr && !value->is_null()) {
        auto word = detail::read_word(r.child(*value), kClassTexts);
        if (!word) return std::unexpected(std::move(word.error()));
        error.outcome_class = static_cast<RunOutcomeClass>(*word);
    }
    return EnrichmentOutcomeScope{error};
}

}  // namespace zevadev::model
