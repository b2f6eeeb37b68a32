/*
 * Builds the catalog entries from the providers' methods and answers the list questions asked
 * about them. Each listed method becomes a self-contained pick with its search text already
 * lowered, so filtering is a plain substring search. The modal list reuses the sorted picks and
 * puts the fixed waterfall pick in front. Filtering hands out pointers into the caller's list,
 * while the building functions return values.
 */
#include "shell/table/enrichment/picks.hpp"

#include <algorithm>
#include <tuple>

#include "zevadev/model/text.hpp"

namespace zevadev::app {

std::string_view tier_badge_text(EnrichmentTier tier) noexcept {
    switch (tier) {
        case EnrichmentTier::Community: return "Community";
        case EnrichmentTier::VendorVerified: return "Vendor-verified";
        case EnrichmentTier::Official: return "Official";
    }
    // Reached only for a value outside the enumerators, which falls back to the lowest tier.
    return "Community";
}

namespace {

void append_word(std::string& out, std::string_view word) {
    if (!out.empty()) out += ' ';
    out += word;
}

EnrichmentPick pick_of(const PickSourceProvider& p, const PickSourceMethod& m) {
    EnrichmentPick pick;
    pick.key = p.id + ":" + m.id;
    std::string search;
    const std::string_view trimmed = model::trim_white_space(p.category);
    // A category that is empty or only white space becomes "Other". This happens before the search
    // text is put together, so typing "other" finds such picks.
    pick.category = trimmed.empty() ? std::string("Other") : std::string(trimmed);
    for (std::string_view part : {std::string_view(pick.category), std::string_view(m.label),
                                  std::string_view(m.description), std::string_view(m.id),
                                  std::string_view(p.label)})
        append_word(search, part);
    for (const auto& name : m.required_inputs) append_word(search, name);
    for (const auto& name : m.optional_inputs) append_word(search, name);
    pick.search_text = model::unicode_lower(search);
    pick.provider_id = p.id;
    pick.provider_label = p.label;
    pick.method_id = m.id;
    // A method's own icon wins over the one of its provider.
    pick.icon_key = m.icon_key ? *m.icon_key : p.icon_key;
    pick.title = m.label;
    // The shown description is the method's summary, whereas the search text above takes the
    // method's description; a word found only in the summary does not match a search.
    pick.description = m.summary;
    pick.note = p.note;
    pick.connected = p.connected;
    pick.coming_soon = p.coming_soon;
    // Only two tiers are given out here; no provider becomes vendor-verified through this
    // function.
    pick.tier = p.built_in ? EnrichmentTier::Official : EnrichmentTier::Community;
    pick.kind = m.kind;
    return pick;
}

}  // namespace

std::vector<EnrichmentPick> build_enrichment_picks(const std::vector<PickSourceProvider>& providers) {
    std::vector<EnrichmentPick> picks;
    for (const auto& p : providers)
        for (const auto& m : p.methods)
            if (!m.not_listed) picks.push_back(pick_of(p, m));
    if (picks.size() < 2) return picks;
    using Key = std::tuple<std::string, std::string, std::string, std::size_t>;
    // The lowered texts are computed once per pick instead of in each comparison. The index as
    // last element makes every key distinct, so std::sort keeps catalog order on ties: picks 3 and
    // 5 with equal texts stay in that order.
    std::vector<Key> keys;
    keys.reserve(picks.size());
    for (std::size_t i = 0; i < picks.size(); ++i)
        keys.emplace_back(model::unicode_lower(picks[i].category), model::unicode_lower(picks[i].title),
                          model::unicode_lower(picks[i].provider_label), i);
    std::sort(keys.begin(), keys.end());
    std::vector<EnrichmentPick> sorted;
    sorted.reserve(picks.size());
    // Each index occurs in exactly one key, so no pick is moved from twice.
    for (const auto& k : keys) sorted.push_back(std::move(picks[std::get<3>(k)]));
    return sorted;
}

EnrichmentPick email_finder_pack_pick() {
    EnrichmentPick pick;
    pick.key = "waterfall:email_finder";
    pick.provider_id = "waterfall";
    pick.provider_label = "Waterfall";
    pick.method_id = "email_finder";
    pick.icon_key = std::string(kProductProviderKey);
    pick.title = "Email Finder waterfall";
    pick.description = "Try email finders in order and keep the first valid email.";
    pick.category = "Email enrichment";
    pick.connected = true;
    pick.tier = EnrichmentTier::Official;
    pick.kind = PickMethodKind::RowEnrich;
    // This pick does not pass through pick_of, so its search text is assembled here, with the
    // category words in front.
    pick.search_text =
        model::unicode_lower("email enrichment " + pick.title + " " + pick.description + " waterfall");
    return pick;
}

std::vector<EnrichmentPick> catalog_modal_picks(const std::vector<PickSourceProvider>& providers) {
    std::vector<EnrichmentPick> out{email_finder_pack_pick()};
    for (auto& pick : build_enrichment_picks(providers))
        if (pick.kind == PickMethodKind::RowEnrich || pick.kind == PickMethodKind::RowAction)
            out.push_back(std::move(pick));
    return out;
}

std::vector<const EnrichmentPick*> filter_enrichment_picks(const std::vector<EnrichmentPick>& picks,
                                                           std::string_view query,
                                                           const std::optional<std::string>& category) {
    // A blank query becomes the empty string, which is found in every text, leaving only the
    // category test.
    const std::string lowered = model::unicode_lower(model::trim_white_space(query));
    std::vector<const EnrichmentPick*> out;
    for (const auto& pick : picks) {
        if (category && pick.category != *category) continue;
        if (pick.search_text.find(lowered) == std::string::npos) continue;
        // The result points into `picks`, so it must not outlive that vector or a change that
        // moves its elements.
        out.push_back(&pick);
    }
    return out;
}

std::vector<std::string> enrichment_pick_categories(const std::vector<EnrichmentPick>& picks) {
    std::vector<std::pair<std::string, std::string>> lowered;
    lowered.reserve(picks.size());
    for (const auto& pick : picks) lowered.emplace_back(model::unicode_lower(pick.category), pick.category);
    // Spellings that differ only in case compare equal here and stay in input order, so "Email"
    // followed by "email" gives two entries, while two adjacent "Email" give one.
    std::stable_sort(lowered.begin(), lowered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [low, text] : lowered)
        if (out.empty() || out.back() != text) out.push_back(std::move(text));
    return out;
}

}  // namespace zevadev::app
