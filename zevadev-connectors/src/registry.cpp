/*
 * Builds the list of provider integrations and classifies the answer to a key test. A constant
 * table pairs a provider name with a factory function, which is either made for that provider or
 * the shared template that wraps the name in a DeclaredIntegration. Building walks the table from
 * top to bottom, so the table's order is the order callers see. The verdict function stands apart
 * from this and works from the HTTP status and body alone.
 */
#include "zevadev/connectors/registry.hpp"

#include <algorithm>
#include <array>

#include "providers.hpp"
#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors {

namespace {

using Factory = detail::IntegrationPtr (*)(detail::Override);

// The id is a template argument so that an instantiation is a plain function that fits Factory and
// needs no captured state.
template <const char* Id>
detail::IntegrationPtr generic(detail::Override base) {
    return std::make_shared<const DeclaredIntegration>(Id, std::move(base));
}

// The table's size is written out and has to change with its rows: a spare slot would hold a null
// `make`, which the build loop would call.
struct Registered {
    std::string_view provider;
    Factory make;
};

// Named arrays, because a string literal can't be a template argument for `generic`.
constexpr char leadmagic[] = "leadmagic", bounceban[] = "bounceban", reoon[] = "reoon",
               millionverifier[] = "millionverifier", findymail[] = "findymail",
               prospeo[] = "prospeo", icypeas[] = "icypeas", instantly[] = "instantly",
               serper[] = "serper", blitz[] = "blitz", anthropic[] = "anthropic",
               openai[] = "openai", parallel[] = "parallel", spider[] = "spider",
               smartlead[] = "smartlead", exa[] = "exa", leadocean[] = "leadocean",
               theirstack[] = "theirstack", apify[] = "apify", datagma[] = "datagma",
               zenrows[] = "zenrows", aiark[] = "aiark", adyntel[] = "adyntel";

// The registry's order.
constexpr std::array<Registered, 24> registered{{
    {leadmagic, detail::make_leadmagic_integration},
    {bounceban, generic<bounceban>},
    {reoon, generic<reoon>},
    {millionverifier, generic<millionverifier>},
    {findymail, generic<findymail>},
    {prospeo, detail::make_prospeo_integration},
    {icypeas, detail::make_icypeas_integration},
    {instantly, detail::make_instantly_integration},
    {serper, detail::make_serper_integration},
    {blitz, detail::make_blitz_integration},
    {"emailbison", detail::make_emailbison_integration},
    {anthropic, detail::make_anthropic_integration},
    {openai, detail::make_openai_integration},
    {parallel, detail::make_parallel_integration},
    {spider, detail::make_spider_integration},
    {smartlead, detail::make_smartlead_integration},
    {exa, detail::make_exa_integration},
    {leadocean, generic<leadocean>},
    {theirstack, generic<theirstack>},
    {apify, detail::make_apify_integration},
    {datagma, generic<datagma>},
    {zenrows, detail::make_zenrows_integration},
    {aiark, detail::make_aiark_integration},
    {adyntel, generic<adyntel>},
}};

}  // namespace

std::vector<IntegrationEntry> build_integration_registry(
    const std::optional<std::string>& base_url_override) {
    std::vector<IntegrationEntry> entries;
    entries.reserve(registered.size());
    for (const Registered& r : registered)
        entries.push_back({r.provider, r.make(base_url_override)});
    return entries;
}

// The status decides first and the body counts for 400 alone. A 400 whose `error_code` is
// `INVALID_API_KEY` is Rejected; a 400 without it, a 404 or a 500 ends as Inconclusive.
KeyTestVerdict key_test_verdict(std::uint16_t status, const platform::json::Value& body) {
    if (status >= 200 && status <= 299) return KeyTestVerdict::Accepted;
    if (status == 401 || status == 403) return KeyTestVerdict::Rejected;
    if (status == 429) return KeyTestVerdict::RateLimited;
    if (status == 400 && body.is_object()) {
        const platform::json::Value* code = body.find("error_code");
        if (code && code->is_string() && code->as_string() == "INVALID_API_KEY")
            return KeyTestVerdict::Rejected;
    }
    return KeyTestVerdict::Inconclusive;
}

}  // namespace zevadev::connectors
