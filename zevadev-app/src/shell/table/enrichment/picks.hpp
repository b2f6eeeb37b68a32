#pragma once

// The entries of the enrichment catalog as the user sees them: one method of one provider, or the
// e-mail finder pack. Their order, search text, search filter and category list are shared by the
// catalog modal and the catalog surface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::app {

enum class EnrichmentTier : std::uint8_t { Community = 0, VendorVerified = 1, Official = 2 };

// In the order of the connector definitions' "kind" values.
enum class PickMethodKind : std::uint8_t {
    RowEnrich = 0,
    RowAction = 1,
    ListImport = 2,
    ProviderAction = 3,
};

std::string_view tier_badge_text(EnrichmentTier tier) noexcept;

// What the picks are built from: one provider of the catalog with its methods, as this workspace
// sees it (connected, coming soon, a note).
struct PickSourceMethod {
    std::string id, label, description, summary;
    std::vector<std::string> required_inputs, optional_inputs;
    std::optional<std::string> icon_key;
    PickMethodKind kind = PickMethodKind::RowEnrich;
    bool not_listed = false;
};

struct PickSourceProvider {
    std::string id, label, category, icon_key;
    std::optional<std::string> note;
    bool connected = false;
    bool coming_soon = false;
    bool built_in = false;  // a provider of the program's own catalog
    std::vector<PickSourceMethod> methods;
};

struct EnrichmentPick {
    std::string key;          // provider id ":" method id
    std::string search_text;  // lower case
    std::string provider_id, provider_label, method_id, icon_key, title, description, category;
    std::optional<std::string> note;
    bool connected = false;
    bool coming_soon = false;
    EnrichmentTier tier = EnrichmentTier::Community;
    PickMethodKind kind = PickMethodKind::RowEnrich;
    friend bool operator==(const EnrichmentPick&, const EnrichmentPick&) = default;
};

// Where a new column goes: left (0) or right (1) of the column `field_id`.
struct InsertPosition {
    std::string field_id;
    std::uint8_t side = 1;
    friend bool operator==(const InsertPosition&, const InsertPosition&) = default;
};

// The product's own provider key (the application's logo).
inline constexpr std::string_view kProductProviderKey = "zevadev";

// One pick per listed method, sorted by category, title and provider label (lower case,
// byte-wise), ties kept in catalog order.
std::vector<EnrichmentPick> build_enrichment_picks(const std::vector<PickSourceProvider>& providers);
// The fixed "Email Finder waterfall" pick.
EnrichmentPick email_finder_pack_pick();
// The modal's list: the pack pick first, then the row-enrich and row-action picks in order.
std::vector<EnrichmentPick> catalog_modal_picks(const std::vector<PickSourceProvider>& providers);
// The picks whose search text holds the trimmed, lowered query and, when given, whose category
// is exactly `category`; in list order.
std::vector<const EnrichmentPick*> filter_enrichment_picks(const std::vector<EnrichmentPick>& picks,
                                                           std::string_view query,
                                                           const std::optional<std::string>& category);
// The categories sorted by their lower-case forms (stable), exact repeats next to each other
// dropped.
std::vector<std::string> enrichment_pick_categories(const std::vector<EnrichmentPick>& picks);

}  // namespace zevadev::app
