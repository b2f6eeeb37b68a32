/*
 * Reads JSON values into record slots, table indexes, tag members and strings, and fails with
 * errors that carry a source position where one is known. read_fields does the main work: it
 * matches object members or array elements against a RecordRules table and hands each value to the
 * caller's callback, so storing the data stays with the caller. For a tagged object, find_tag
 * returns a member whose pointer can go to read_fields, which then passes over it. The first
 * failure ends a read and is returned as the unexpected value.
 */
#include "interface/record_reader.hpp"

#include <vector>

namespace zevadev::query::interface_detail {

namespace {

// Adds an "s" for any count but 1: 0 gives "0 elements", 1 gives "1 element".
std::string count_text(std::size_t n, std::string_view word) {
    std::string out = std::to_string(n);
    out += ' ';
    out += word;
    if (n != 1) out += 's';
    return out;
}

// Something absent has no offset of its own, so the error is placed at the end of the enclosing
// value, or located by the reader when that end is unknown.
ReadError at_end(const Reader& r, ReadError e) {
    const auto end = r.value().source_end_offset();
    return end != json::no_offset ? r.locate_at(std::move(e), end) : r.locate(std::move(e));
}

}  // namespace

ReadError message(std::string text) { return ReadError{std::move(text), std::nullopt}; }

// A slot is an index into rules.fields in both forms. The callback may already have run for
// earlier fields when an error comes back, so a caller must not use a partly filled record.
ReadResult read_fields(const Reader& r, const RecordRules& rules, SlotFn each,
                       const json::Member* tag, std::size_t first) {
    const json::Value& v = r.value();
    const std::size_t n = rules.fields.size();
    std::vector<bool> present(n, false);
    if (v.is_object()) {
        for (const json::Member& m : v.members()) {
            // Compared by address, not by key, so `tag` must point into this same object.
            if (&m == tag) continue;
            bool skipped = false;
            for (std::string_view k : rules.skip_keys) skipped = skipped || k == m.key;
            if (skipped) continue;
            std::size_t slot = 0;
            // An empty alias means none; without that test a member with an empty key would match
            // the first field that has no alias.
            while (slot < n && rules.fields[slot].key != m.key &&
                   (rules.fields[slot].alias.empty() || rules.fields[slot].alias != m.key))
                ++slot;
            if (slot == n) {
                if (rules.skip_unknown) continue;
                // Accepted names in field order, each alias before its key.
                std::vector<std::string_view> names;
                for (const FieldRule& f : rules.fields) {
                    if (!f.alias.empty()) names.push_back(f.alias);
                    names.push_back(f.key);
                }
                return std::unexpected(
                    r.locate_at(json::unknown_field(m.key, names), m.key_offset));
            }
            // Presence is kept per slot, so a key and its alias in one object count as a
            // duplicate, reported under the key.
            if (present[slot])
                return std::unexpected(
                    r.locate_at(json::duplicate_field(rules.fields[slot].key), m.key_offset));
            present[slot] = true;
            if (auto ok = each(slot, r.member(m)); !ok) return ok;
        }
        // Runs after the last member, so an unknown, duplicate or unreadable field is reported
        // before a missing one.
        for (std::size_t i = 0; i < n; ++i)
            if (rules.fields[i].required && !present[i])
                return std::unexpected(at_end(r, json::missing_field(rules.fields[i].key)));
        return {};
    }
    if (v.is_array()) {
        const json::Array& items = v.items();
        // Guards the unsigned subtraction: an empty array with first = 1 gives 0 instead of
        // wrapping round.
        const std::size_t given = items.size() > first ? items.size() - first : 0;
        // With n = 3, first = 1 and 6 items, given is 5 and the error points at items[4], the
        // first surplus element.
        if (given > n) {
            if (r.source() == json::Source::Text && !r.buffered_wording())
                return std::unexpected(
                    r.syntax("trailing characters", items[first + n].source_offset()));
            return std::unexpected(r.locate_at(
                json::invalid_length(given, count_text(n, "element") + " in sequence"),
                items[first + n].source_offset()));
        }
        for (std::size_t i = 0; i < given; ++i)
            if (auto ok = each(i, r.child(items[first + i])); !ok) return ok;
        // Only `omittable` counts here, not `required`. With 2 given of 4, slot 2 omittable and
        // slot 3 not, the reported length is 3.
        for (std::size_t i = given; i < n; ++i) {
            if (rules.fields[i].omittable) continue;
            std::string expected(rules.name);
            expected += " with ";
            expected += count_text(n, "element");
            return std::unexpected(at_end(r, json::invalid_length(i, expected)));
        }
        return {};
    }
    return std::unexpected(r.invalid_type(rules.name));
}

Result<std::size_t> read_name(const Reader& r, std::span<const std::string_view> names) {
    json::VariantForm form;
    form.names = names;
    return r.read_variant(form, [&](std::size_t, const Reader* payload) -> ReadResult {
        if (!payload) return {};
        const json::Value& p = payload->value();
        if (r.source() == json::Source::Tree && p.is_object() && p.size() == 0) return {};
        return payload->read_unit();
    });
}

Result<std::size_t> read_tag(const Reader& r, std::span<const std::string_view> names,
                             bool positions) {
    const json::Value& v = r.value();
    if (v.is_string()) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == v.as_string()) return i;
        return std::unexpected(r.locate(json::unknown_variant(v.as_string(), names)));
    }
    if (positions && v.is_number()) {
        // With 3 names, 2 is accepted and 3 is an invalid value; a number that as_u64 does not
        // yield falls through to the invalid type error.
        if (auto index = v.as_u64()) {
            if (*index < names.size()) return static_cast<std::size_t>(*index);
            return std::unexpected(r.invalid_value("variant index 0 <= i < " +
                                                   std::to_string(names.size())));
        }
    }
    return std::unexpected(r.invalid_type("variant identifier"));
}

// Expects an object. It scans on after a match to catch a second one, and the result points into
// the reader's value, so it must not outlive it.
Result<const json::Member*> find_tag(const Reader& r, std::string_view key) {
    const json::Member* found = nullptr;
    for (const json::Member& m : r.value().members()) {
        if (m.key != key) continue;
        if (found)
            return std::unexpected(r.locate_at(json::duplicate_field(key), m.key_offset));
        found = &m;
    }
    if (!found) return std::unexpected(at_end(r, json::missing_field(key)));
    return found;
}

Result<std::string> read_text(const Reader& r) {
    auto s = r.read_string("a string");
    if (!s) return std::unexpected(std::move(s.error()));
    return std::string(*s);
}

Result<std::optional<std::string>> read_optional_text(const Reader& r) {
    if (r.value().is_null()) return std::optional<std::string>{};
    auto s = read_text(r);
    if (!s) return std::unexpected(std::move(s.error()));
    return std::optional<std::string>{std::move(*s)};
}

// One bad item fails the whole list; the strings read so far are dropped.
Result<std::vector<std::string>> read_text_list(const Reader& r) {
    std::vector<std::string> out;
    auto ok = r.read_array("a sequence", [&](std::size_t, const Reader& item) -> ReadResult {
        auto s = read_text(item);
        if (!s) return std::unexpected(std::move(s.error()));
        out.push_back(std::move(*s));
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

}  // namespace zevadev::query::interface_detail
