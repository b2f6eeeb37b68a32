/*
 * Builds a compact profile of a table from its leading fields and a page of sampled rows. Each
 * field's cells are turned into texts, which give its fill rate. For most types they also help to
 * decide what the field means, and that meaning then controls how samples are masked. JSON and
 * enrichment fields list paths found in their values instead of samples. A storage error ends the
 * build, and no partial profile is returned.
 */
#include "zevadev/model/table_profile.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "zevadev/model/json_shape.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::model {

namespace {

using S = FieldSemantic;

// An empty kind matches nothing, so callers can pass a label's result without testing it.
bool is_one_of(std::optional<S> kind, std::initializer_list<S> kinds) {
    return kind && std::find(kinds.begin(), kinds.end(), *kind) != kinds.end();
}

constexpr std::initializer_list<S> kContactKinds = {S::Email, S::Phone,       S::Domain,
                                                    S::Url,   S::LinkedinUrl, S::CompanyLinkedinUrl,
                                                    S::State, S::Country};

// Weighs the kinds seen in the values against lk, the kind read from the label. One text may vote
// for several kinds: "Georgia" is both a state and a country. With no texts no share reaches the
// threshold, and the label decides.
std::optional<S> value_vote(const std::vector<std::string>& texts, std::optional<S> lk,
                            bool url_field) {
    std::array<std::size_t, kFieldSemanticCount> votes{};
    for (const std::string& text : texts)
        for (const S kind : value_semantic_kinds(text)) ++votes[static_cast<std::size_t>(kind)];
    const double n = static_cast<double>(std::max<std::size_t>(texts.size(), 1));
    // Highest share first, ties by kind number: the first kind with the most votes.
    std::size_t best = 0;
    for (std::size_t k = 1; k < votes.size(); ++k)
        if (votes[k] > votes[best]) best = k;
    // The share is taken over the texts, not over the votes. Three of five texts give exactly 0.6
    // and pass; four of seven give about 0.57 and do not.
    if (static_cast<double>(votes[best]) / n >= 0.6) {
        const S v = static_cast<S>(best);
        if (!lk) return v;
        // Place names overlap, so a label that already says state, country or location is kept
        // over the vote.
        if (v == S::Country || v == S::State)
            return is_one_of(lk, {S::State, S::Country, S::Location}) ? *lk : v;
        // Company links are told apart by the label here: values that look like personal profiles
        // do not override a company label.
        if (v == S::LinkedinUrl)
            return lk == S::CompanyLinkedinUrl ? S::CompanyLinkedinUrl : S::LinkedinUrl;
        return v;
    }
    // No kind won. A URL field then falls back to Url unless its label names a contact kind; other
    // fields take the label's kind or none.
    if (!lk) return url_field ? std::optional<S>(S::Url) : std::nullopt;
    if (!url_field) return lk;
    return is_one_of(lk, kContactKinds) ? *lk : S::Url;
}

std::optional<S> field_semantic(const Field& field, const std::vector<std::string>& texts) {
    const std::optional<S> lk = classify_field_semantics(field.label);
    switch (field.field_type.kind()) {
        case FieldType::Kind::Number:
            // A number can plausibly be a postal code or a headcount; other label kinds are
            // dropped.
            return is_one_of(lk, {S::Zip, S::Headcount}) ? lk : std::nullopt;
        case FieldType::Kind::Email: return S::Email;
        case FieldType::Kind::Phone: return S::Phone;
        case FieldType::Kind::Url: {
            const UrlOptions& u = field.field_type.url_options();
            // The column's own options settle the kind before the values are looked at.
            if (u.linkedin_canonical)
                return lk == S::CompanyLinkedinUrl ? S::CompanyLinkedinUrl : S::LinkedinUrl;
            if (u.domain_only) return S::Domain;
            return value_vote(texts, lk, true);
        }
        case FieldType::Kind::Text:
        case FieldType::Kind::SingleSelect: return value_vote(texts, lk, false);
        case FieldType::Kind::Boolean:
        case FieldType::Kind::Date:
        case FieldType::Kind::Formula:
        // These types do not hold contact data as such, so a label like "Email" on a checkbox must
        // not give the field a contact kind. Other label kinds stay.
        case FieldType::Kind::MultiSelect: return is_one_of(lk, kContactKinds) ? std::nullopt : lk;
        case FieldType::Kind::Json:
        case FieldType::Kind::Enrichment: return std::nullopt;
    }
    return std::nullopt;
}

bool has_white_space(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size())
        if (is_white_space(next_code_point(text, pos))) return true;
    return false;
}

// Whole e-mail addresses and phone numbers never reach an agent.
std::string render_sample(const std::string& text, std::optional<S> semantic) {
    if (const std::size_t at = text.find('@'); at != std::string::npos) {
        const std::string_view local(text.data(), at);
        const std::string_view domain = std::string_view(text).substr(at + 1);
        if (semantic == S::Email || domain.empty() || !has_white_space(domain)) {
            std::string masked;
            if (!local.empty()) {
                // Keeps the first code point, not the first byte, so a multi-byte character is not
                // cut in half.
                std::size_t pos = 0;
                next_code_point(local, pos);
                masked += local.substr(0, pos);
            }
            masked += "***@";
            masked += domain;
            return truncate_to_chars(masked, 32);
        }
    }
    if (semantic == S::Phone) {
        // Keeps the last two digits: "+1 555 010 0199" becomes "***99".
        std::string digits;
        for (const char c : text)
            if (c >= '0' && c <= '9') digits += c;
        return "***" + (digits.size() > 2 ? digits.substr(digits.size() - 2) : digits);
    }
    return truncate_to_chars(text, 32);
}

}  // namespace

std::expected<TableProfile, StorageError> build_table_profile(const TableProfileSource& store,
                                                              std::string_view table_id) {
    auto loaded = store.load_table(table_id);
    if (!loaded) return std::unexpected(loaded.error());
    // A lookup that succeeds but finds no table is reported as an invalid value, unlike a storage
    // error, which is passed on unchanged.
    if (!*loaded) return std::unexpected(StorageError::invalid_value("table"));
    const LoadedTable& table = **loaded;
    const std::size_t kept = std::min(table.fields.size(), kProfileMaxFields);
    // Views the fields inside loaded without copying them, so loaded must outlive the span.
    const std::span<const Field> fields(table.fields.data(), kept);
    // The page is asked for these fields only, so cells of omitted fields play no part in the
    // profile.
    std::vector<std::string> field_ids;
    field_ids.reserve(kept);
    for (const Field& f : fields) field_ids.push_back(f.id);
    auto rows =
        store.page_records_by_position(table.id, kProfileSampleRows, std::nullopt, field_ids);
    if (!rows) return std::unexpected(rows.error());
    auto count = store.table_record_count(table.id);
    if (!count) return std::unexpected(count.error());

    TableProfile profile;
    profile.table_id = table.id;
    profile.table_name = table.name;
    profile.record_count = *count;
    profile.omitted_field_count = table.fields.size() - kept;
    // At least 1, so a table without rows gives a fill rate of 0 and not a division by zero.
    const double sampled = static_cast<double>(std::max<std::size_t>(rows->size(), 1));
    for (const Field& field : fields) {
        FieldProfile p;
        p.id = field.id;
        p.label = field.label;
        p.type_name = field_type_name(field.field_type);
        const std::vector<std::string> texts = sample_field_texts(*rows, field);
        // A row yields at most one text, so the rate stays between 0 and 1. It is rounded to two
        // decimals: 2 of 3 rows give 0.67.
        p.fill_rate = std::round(100.0 * static_cast<double>(texts.size()) / sampled) / 100.0;
        const auto kind = field.field_type.kind();
        if (kind == FieldType::Kind::Json || kind == FieldType::Kind::Enrichment) {
            for (const JsonShapePath& path : infer_json_field_shape(field.id, *rows).paths) {
                // Containers are skipped; the paths of the values inside them are what gets
                // listed, six at most.
                if (path.type == "array" || path.type == "object") continue;
                p.json_paths.push_back(path.path);
                if (p.json_paths.size() == 6) break;
            }
            if (const EnrichmentConfig* config = field.field_type.if_enrichment())
                p.enrichment_source =
                    config->provider_id + "/" + config->method_id + " -> " + config->output_path;
        } else {
            p.semantic = field_semantic(field, texts);
            for (const std::string& text : texts) {
                std::string sample = render_sample(text, p.semantic);
                // Compares the rendered text, so two addresses that mask to the same string count
                // as one sample. At most two are kept.
                if (std::find(p.samples.begin(), p.samples.end(), sample) != p.samples.end())
                    continue;
                p.samples.push_back(std::move(sample));
                if (p.samples.size() == 2) break;
            }
        }
        profile.fields.push_back(std::move(p));
    }
    return profile;
}

}  // namespace zevadev::model
