/*
 * Finds rows that describe the same thing and decides which one stays. Cells become normalized
 * match keys, the fields of a tier are joined into one key per row, and rows sharing a key are
 * duplicates. One path groups a set of rows into survivor, removals and cells to copy over;
 * another plans an insert against stored matches and earlier rows of the same batch. Keys are
 * compared as plain strings, so both sides must be built from the same tier list in the same
 * order. The remaining code checks or suggests tiers and guesses what kind of value a text holds.
 */
#include "zevadev/formula/dedupe.hpp"

#include <algorithm>
#include <numeric>
#include <set>

#include "zevadev/formula/cleanup.hpp"
#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/select_choices.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/url_normalize.hpp"

namespace zevadev::formula {
namespace {

using K = model::FieldType::Kind;
using model::FieldSemantic;
using model::StorageError;

// Compared with the start of an already normalized address, so it carries no scheme.
constexpr std::string_view kLinkedInDomain = "linkedin.com";
// Control character placed before each key part, which keeps the parts "ab", "c" apart from "a",
// "bc" in a tier of two fields.
constexpr char kUnitSeparator = '\x1f';

// Accepts a normalized address only if a slash follows the domain. The bare "linkedin.com" names
// no page and is refused, and so is a longer host such as "linkedin.company.net", which shares the
// prefix but has a 'p' where the slash must be.
std::optional<std::string> linkedin_form(std::string_view text) {
    model::UrlOptions o;
    o.linkedin_canonical = true;
    auto r = model::normalize_url_cell(text, o);
    if (r && r->size() > kLinkedInDomain.size() && r->starts_with(kLinkedInDomain) &&
        (*r)[kLinkedInDomain.size()] == '/')
        return r;
    return std::nullopt;
}

std::optional<std::string> domain_form(std::string_view text) {
    model::UrlOptions o;
    o.domain_only = true;
    return model::normalize_url_cell(text, o);
}

// Text made only of white space counts as blank, while the number 0 and the boolean false count as
// filled. Both key building and the filling of survivor cells rely on this one test.
bool is_blank_cell(const model::CellValue& c) {
    return c.is_null() || (c.is_text() && model::trim_white_space(c.as_text()).empty());
}

// Accepts 1 to 128 ASCII letters, digits or underscores. The ranges are spelled out so that the
// answer doesn't depend on the locale.
bool valid_field_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// Strict ordering that puts the row to keep first. keep_newest flips only the time comparison;
// rows with equal times fall back to the smaller record_id in both modes, so the survivor doesn't
// depend on input order.
bool survivor_before(const DedupeRow& a, const DedupeRow& b, bool keep_newest) {
    if (a.created_at_utc_ms != b.created_at_utc_ms)
        return keep_newest ? a.created_at_utc_ms > b.created_at_utc_ms
                           : a.created_at_utc_ms < b.created_at_utc_ms;
    return a.record_id < b.record_id;
}

// Tells what a field holds, trusting its type before its label. Formula fields give no answer and
// are therefore never suggested as keys, email and phone types settle the matter alone, and types
// without a case here rely on the label.
std::optional<FieldSemantic> effective_semantic(const model::Field& f) {
    switch (f.field_type.kind()) {
        case K::Formula: return std::nullopt;
        case K::Email: return FieldSemantic::Email;
        case K::Phone: return FieldSemantic::Phone;
        case K::Url: {
            const model::UrlOptions& o = f.field_type.url_options();
            const auto name_kind = model::classify_field_semantics(f.label);
            // The LinkedIn option is tested before domain_only, so it wins when both are set. The
            // label can then only choose between a company page and the general LinkedIn kind.
            if (o.linkedin_canonical)
                return name_kind == FieldSemantic::CompanyLinkedinUrl
                           ? FieldSemantic::CompanyLinkedinUrl
                           : FieldSemantic::LinkedinUrl;
            if (o.domain_only) return FieldSemantic::Domain;
            if (!name_kind) return FieldSemantic::Url;
            // A label may narrow a URL field only to the kinds listed here. One that classifies as
            // a person name, for example, still yields Url, because the column holds addresses.
            switch (*name_kind) {
                case FieldSemantic::Email:
                case FieldSemantic::Phone:
                case FieldSemantic::Domain:
                case FieldSemantic::Url:
                case FieldSemantic::LinkedinUrl:
                case FieldSemantic::CompanyLinkedinUrl:
                case FieldSemantic::State:
                case FieldSemantic::Country: return *name_kind;
                default: return FieldSemantic::Url;
            }
        }
        default: return model::classify_label_phrases(f.label);
    }
}

}  // namespace

// Fallback key for free text: runs of Unicode white space become one space, the ends are trimmed
// and case is dropped. "  Ann   LEE " becomes "ann lee".
std::string plain_match_key(std::string_view text) {
    std::string joined;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        // Skip white space.
        while (i < text.size()) {
            std::size_t next = i;
            // next_code_point moves next past the character, and i follows only when the character
            // belongs to the run. The word scan below can therefore start exactly at the first
            // other character.
            if (!model::is_white_space(model::next_code_point(text, next))) break;
            i = next;
        }
        start = i;
        while (i < text.size()) {
            std::size_t next = i;
            if (model::is_white_space(model::next_code_point(text, next))) break;
            i = next;
        }
        // After trailing white space the word is empty; skipping it avoids a dangling space in the
        // key.
        if (i > start) {
            if (!joined.empty()) joined += ' ';
            joined.append(text.substr(start, i - start));
        }
    }
    return model::unicode_lower(joined);
}

// Returns nullopt when the text is no email address, which lets callers move on to another key
// form.
std::optional<std::string> email_match_key(std::string_view text) {
    auto address = model::normalize_email(text);
    if (!address) return std::nullopt;
    return model::unicode_lower(*address);
}

// Picks the most specific form available: a ready email key, then a LinkedIn page, then the
// domain. With the domain tried before LinkedIn, different profiles could collapse into the one
// host they share.
std::optional<std::string> url_match_key(std::optional<std::string> email_key,
                                         std::string_view text) {
    if (email_key) return email_key;
    if (auto l = linkedin_form(text)) return l;
    return domain_form(text);
}

// Turns one cell into the text that decides equality. A blank cell gives nullopt rather than an
// empty key, otherwise all rows with an empty field would match each other.
std::optional<std::string> cell_match_key(const model::FieldType& type,
                                          const model::CellValue& cell) {
    if (is_blank_cell(cell)) return std::nullopt;
    if (type.kind() == K::SingleSelect || type.kind() == K::MultiSelect) {
        std::vector<std::string> items = model::cell_choice_texts(cell);
        if (items.empty()) return std::nullopt;
        // Sorting makes the order of choices irrelevant: "b", "a" and "a", "b" both give "a,b".
        std::stable_sort(items.begin(), items.end());
        std::string out;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out += ',';
            out += items[i];
        }
        return out;
    }
    switch (cell.kind()) {
        case model::CellValue::Kind::Number: return model::shortest_plain_decimal(cell.as_number());
        case model::CellValue::Kind::Boolean:
            return std::string(cell.as_boolean() ? "true" : "false");
        case model::CellValue::Kind::Date: return std::to_string(cell.as_date());
        case model::CellValue::Kind::Json: return cell.as_text();
        default: break;
    }
    const std::string& text = cell.as_text();
    if (type.kind() == K::Url) {
        // URL cells without a LinkedIn page are compared by domain, so the path plays no part in
        // the match. Text that yields neither form is still usable through its plain key.
        if (auto l = linkedin_form(text)) return l;
        if (auto d = domain_form(text)) return d;
        return plain_match_key(text);
    }
    if (type.kind() == K::Email) return email_match_key(text).value_or(plain_match_key(text));
    if (auto e = email_match_key(text)) return e;
    // Only text without an inner space is tried as an address, so a phrase that happens to contain
    // a dot keeps its plain key.
    if (model::trim_white_space(text).find(' ') == std::string_view::npos)
        if (auto u = url_match_key(std::nullopt, text)) return u;
    return plain_match_key(text);
}

// Requires 1 to 5 tiers of 1 to 4 fields with well-formed ids. Whether the fields exist isn't
// checked here; active_dedupe_tiers and find_duplicate_groups do that against a field map.
std::expected<void, model::StorageError> validate_dedupe_tiers(std::span<const DedupeTier> tiers) {
    if (tiers.empty() || tiers.size() > 5)
        return std::unexpected(StorageError::invalid_value("dedupe keys"));
    for (const DedupeTier& t : tiers)
        if (t.empty() || t.size() > 4)
            return std::unexpected(StorageError::invalid_value("dedupe keys"));
    for (const DedupeTier& t : tiers)
        for (const std::string& id : t)
            if (!valid_field_id(id)) return std::unexpected(StorageError::invalid_value("field"));
    return {};
}

// Keeps the tiers whose fields all still exist. A tier that names a missing field is dropped
// whole, because matching on its remaining fields would be looser than what was configured: domain
// plus name would turn into domain alone.
std::optional<DedupeSpec> active_dedupe_tiers(const model::TableDedupe& dedupe,
                                              const FieldsById& fields) {
    DedupeSpec spec;
    for (const DedupeTier& t : dedupe.tiers)
        if (std::all_of(t.begin(), t.end(),
                        [&](const std::string& id) { return fields.contains(id); }))
            spec.tiers.push_back(t);
    // Disabled settings and settings with no usable tier look the same to the caller.
    if (spec.tiers.empty() || !dedupe.enabled) return std::nullopt;
    spec.keep_newest = dedupe.keep_newest;
    return spec;
}

std::vector<std::string> row_dedupe_keys(const model::RecordCells& cells, const FieldsById& fields,
                                         std::span<const DedupeTier> tiers) {
    std::vector<std::string> out;
    for (std::size_t n = 0; n < tiers.size(); ++n) {
        // The tier's position leads the key, so equal values in different tiers don't match.
        // Dropping or reordering tiers changes these numbers and with them the keys.
        std::string key = std::to_string(n);
        bool complete = true;
        for (const std::string& id : tiers[n]) {
            const auto f = fields.find(id);
            const auto c = cells.find(id);
            std::optional<std::string> part;
            if (f != fields.end() && c != cells.end())
                part = cell_match_key(f->second.field_type, c->second);
            // One missing part voids the tier for this row, since a partial key would match rows
            // that differ in the absent field.
            if (!part) {
                complete = false;
                break;
            }
            key += kUnitSeparator;
            key += *part;
        }
        if (complete) out.push_back(std::move(key));
    }
    return out;
}

// Takes the first field in the given order. A field without a known kind compares unequal to
// wanted and is passed over.
std::optional<std::string> first_field_with_semantic(std::span<const model::Field> fields,
                                                     model::FieldSemantic wanted) {
    for (const model::Field& f : fields)
        if (effective_semantic(f) == wanted) return f.id;
    return std::nullopt;
}

// Proposes up to three tiers, which stays within the limits of validate_dedupe_tiers. A company
// name serves only when no field holds a person name.
std::vector<DedupeTier> suggest_dedupe_tiers(std::span<const model::Field> fields) {
    auto name = first_field_with_semantic(fields, FieldSemantic::PersonName);
    if (!name) name = first_field_with_semantic(fields, FieldSemantic::CompanyName);
    const auto email = first_field_with_semantic(fields, FieldSemantic::Email);
    const auto linkedin = first_field_with_semantic(fields, FieldSemantic::LinkedinUrl);
    const auto domain = first_field_with_semantic(fields, FieldSemantic::Domain);
    std::vector<DedupeTier> out;
    if (email) out.push_back({*email});
    if (linkedin) out.push_back({*linkedin});
    // The domain is proposed only together with a name, because many distinct rows can share one
    // domain.
    if (domain && name) out.push_back({*domain, *name});
    return out;
}

// Members are indexes into rows. Sorting places the survivor first, and the others are removed in
// that same order. Fewer than two members means there is nothing to resolve.
std::optional<DuplicateGroup> resolve_duplicate_group(std::vector<std::size_t> members,
                                                      std::span<const DedupeRow> rows,
                                                      bool keep_newest) {
    if (members.size() < 2) return std::nullopt;
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
        return survivor_before(rows[a], rows[b], keep_newest);
    });
    const DedupeRow& survivor = rows[members.front()];
    DuplicateGroup g;
    g.keep_record_id = survivor.record_id;
    for (std::size_t i = 1; i < members.size(); ++i) {
        const DedupeRow& removed = rows[members[i]];
        g.remove_record_ids.push_back(removed.record_id);
        for (const auto& [field, cell] : removed.cells) {
            const auto own = survivor.cells.find(field);
            if (own != survivor.cells.end() && !is_blank_cell(own->second)) continue;
            // The first removed row with a value wins. If the survivor has no phone and the next
            // two rows hold A and B, A is filled in and B is ignored.
            if (is_blank_cell(cell) || g.fill_cells.contains(field)) continue;
            g.fill_cells.emplace(field, cell);
        }
    }
    return g;
}

// Groups rows transitively with a union-find. If row 0 shares an email with row 1, and row 1 a
// LinkedIn page with row 2, all three form one group although rows 0 and 2 have no key in common.
// A tier naming an unknown field is an error here, not dropped.
std::expected<std::vector<DuplicateGroup>, model::StorageError> find_duplicate_groups(
    std::span<const DedupeRow> rows, const FieldsById& fields, const DedupeSpec& settings) {
    const auto& tiers = settings.tiers;
    if (tiers.empty() || tiers.size() > 5 || fields.empty())
        return std::unexpected(StorageError::invalid_value("dedupe keys"));
    for (const DedupeTier& t : tiers)
        if (t.empty() || t.size() > 4 ||
            !std::all_of(t.begin(), t.end(),
                         [&](const std::string& id) { return fields.contains(id); }))
            return std::unexpected(StorageError::invalid_value("dedupe keys"));

    std::vector<std::size_t> parent(rows.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](std::size_t x) {
        while (parent[x] != x) {
            // Points each visited node at its grandparent, which shortens later walks without
            // changing the root.
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    // Maps each key to the first row that produced it; later rows with that key are joined to that
    // row's set.
    std::unordered_map<std::string, std::size_t> first_row;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::string& key : row_dedupe_keys(rows[i].cells, fields, tiers)) {
            const auto [it, inserted] = first_row.emplace(std::move(key), i);
            if (!inserted) {
                const std::size_t mine = find(i);
                const std::size_t theirs = find(it->second);
                // Links root to root. Linking i itself would tear it out of a set it had joined
                // through an earlier key.
                if (mine != theirs) parent[mine] = theirs;
            }
        }
    }
    std::map<std::size_t, std::vector<std::size_t>> sets;
    // Rows without a shared key end up as sets of one, which resolve_duplicate_group discards.
    for (std::size_t i = 0; i < rows.size(); ++i) sets[find(i)].push_back(i);
    std::vector<DuplicateGroup> groups;
    for (auto& [root, members] : sets)
        if (auto g = resolve_duplicate_group(std::move(members), rows, settings.keep_newest))
            groups.push_back(std::move(*g));
    // The root of a set depends on the order of the joins, so groups are sorted by surviving
    // record for a stable result.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const DuplicateGroup& a, const DuplicateGroup& b) {
                         return a.keep_record_id < b.keep_record_id;
                     });
    return groups;
}

// Plans an insert in which either the earlier or the later of two matching rows gives way.
// stored_matches maps a key to the ids of stored records that have it. Rows without keys are never
// skipped and replace nothing.
InsertDedupePlan plan_insert_dedupe(
    const std::unordered_map<std::string, std::vector<std::string>>& stored_matches,
    std::span<const std::vector<std::string>> incoming_keys, bool keep_newest) {
    InsertDedupePlan plan;
    std::unordered_map<std::string, std::size_t> batch;
    std::set<std::size_t> skip;
    std::set<std::string> deleted;
    for (std::size_t i = 0; i < incoming_keys.size(); ++i) {
        const auto& keys = incoming_keys[i];
        if (keys.empty()) continue;
        if (!keep_newest) {
            const bool duplicate = std::any_of(keys.begin(), keys.end(), [&](const std::string& k) {
                return stored_matches.contains(k) || batch.contains(k);
            });
            if (duplicate) {
                skip.insert(i);
                // Links the skipped row to what it duplicates. Keys are tried in tier order, and
                // for each key a stored record is preferred to a row of this batch.
                for (const std::string& k : keys) {
                    if (const auto s = stored_matches.find(k);
                        s != stored_matches.end() && !s->second.empty()) {
                        plan.duplicate_links.emplace(i, s->second.front());
                        break;
                    }
                    if (const auto b = batch.find(k); b != batch.end()) {
                        plan.duplicate_links.emplace(i, b->second);
                        break;
                    }
                }
                continue;
            }
            // Only rows that are kept record their keys, so a link into the batch can't point to a
            // skipped row in this mode.
            for (const std::string& k : keys) batch[k] = i;
            continue;
        }
        for (const std::string& k : keys) {
            if (const auto s = stored_matches.find(k); s != stored_matches.end())
                for (const std::string& r : s->second) {
                    if (!plan.duplicate_links.contains(i)) plan.duplicate_links.emplace(i, r);
                    // One record can match through several keys or rows; the set makes sure it is
                    // listed for deletion once.
                    if (deleted.insert(r).second) plan.delete_records.push_back(r);
                }
            if (const auto b = batch.find(k); b != batch.end() && b->second != i) {
                skip.insert(b->second);
                // Overwrites a link to a stored record, as the earlier row now gives way to this
                // one. With key a stored on r1 and rows 0 and 1 both holding a, r1 is deleted
                // once, row 0 is skipped and linked to row 1, and row 1 is linked to r1.
                plan.duplicate_links.insert_or_assign(b->second, DedupeLink{i});
            }
        }
        // Runs after the matching loop so that a row can't meet its own keys, and leaves each key
        // with its latest row.
        for (const std::string& k : keys) batch[k] = i;
    }
    // The set yields the row indexes in ascending order without repeats.
    plan.skip_rows.assign(skip.begin(), skip.end());
    return plan;
}

// Tests run from the most specific shape to the loosest, and the first hit ends the search. Only
// the last step can return two kinds, for text that passes both the state and the country test.
std::vector<model::FieldSemantic> infer_value_semantics(std::string_view text) {
    if (text.size() > 512) return {};
    if (model::normalize_email(text)) return {FieldSemantic::Email};
    if (auto l = linkedin_canonical_url(text))
        return {l->find("/company/") != std::string::npos ? FieldSemantic::CompanyLinkedinUrl
                                                          : FieldSemantic::LinkedinUrl};
    const std::string lower = model::ascii_lower(text);
    bool has_space = false;
    for (std::size_t i = 0; i < text.size() && !has_space;)
        has_space = model::is_white_space(model::next_code_point(text, i));
    if (!has_space && text.find('.') != std::string_view::npos) {
        std::string_view candidate = lower;
        while (candidate.starts_with("www.")) candidate.remove_prefix(4);
        while (candidate.ends_with('/')) candidate.remove_suffix(1);
        const std::size_t at = text.rfind('@');
        const std::string_view host =
            model::trim_white_space(at == std::string_view::npos ? text : text.substr(at + 1));
        if (const auto d = domain_form(host); d && *d == candidate) return {FieldSemantic::Domain};
        if (model::normalize_url_cell(text, model::UrlOptions{})) return {FieldSemantic::Url};
    }
    std::size_t digits = 0;
    bool phone_shaped = true;
    for (const char c : text) {
        digits += c >= '0' && c <= '9';
        phone_shaped = phone_shaped && ((c >= '0' && c <= '9') || std::string_view(" ()+-.x").find(
                                                                      c) != std::string_view::npos);
    }
    // Needs a space, parenthesis, plus or hyphen besides 7 to 15 digits, so a bare number such as
    // 5551234567 isn't taken for a phone, while "+1 555 123 4567" with its 11 digits is.
    if (text.find_first_of(" (+-") != std::string_view::npos && phone_shaped && digits >= 7 &&
        digits <= 15)
        return {FieldSemantic::Phone};
    bool alphabetic = false;
    for (std::size_t i = 0; i < text.size() && !alphabetic;) {
        const char32_t c = model::next_code_point(text, i);
        // Setting bit 0x20 folds ASCII capitals onto small letters. No code point between 0x80 and
        // 0xA9 is alphabetic, hence the lower bound of 0xAA for the Unicode lookup.
        alphabetic = (c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) ||
                     (c >= 0xAA && model::is_alphabetic(c));
    }
    if (!alphabetic || text.size() > 60) return {};
    std::vector<FieldSemantic> out;
    if (us_state_code(text)) out.push_back(FieldSemantic::State);
    if (country_code(text)) out.push_back(FieldSemantic::Country);
    return out;
}

}  // namespace zevadev::formula
