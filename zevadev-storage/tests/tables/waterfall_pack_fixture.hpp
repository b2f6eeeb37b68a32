/*
 * Supplies the waterfall tests with a small provider pack, a catalog that serves it and a
 * ready-made creation request. Building a PackCatalog puts small_pack() in place, and request()
 * then names providers from that pack.
 */
#pragma once

// A provider pack of two capabilities: three e-mail finders reading "domain" (required) and
// "full_name", and one phone finder reading "linkedin_url".

#include <string>
#include <vector>

#include "zevadev/storage/tables/pack_waterfalls.hpp"
#include "zevadev/testing/pack_catalog.hpp"

namespace zevadev::storage::testing {

inline ProviderPack small_pack() {
    ProviderPack pack;
    using O = OutcomeClass;
    // The finder can report valid or catch_all, while the list at the end holds valid alone; the
    // phone finder has no such list.
    pack.capabilities.push_back({ResultCapability::email_finder,
                                 "Email Finder",
                                 {{"domain", "Company domain"}, {"full_name", "Full name"}},
                                 {O::valid, O::catch_all},
                                 AcceptList{O::valid}});
    pack.capabilities.push_back({ResultCapability::phone_finder,
                                 "Phone Finder",
                                 {{"linkedin_url", "LinkedIn URL"}},
                                 {O::valid},
                                 std::nullopt});
    for (const char* provider : {"hunter", "prospeo", "dropcontact"}) {
        // Each input pairs the method's own key with the capability's, so "full_name" reaches
        // these methods as "name". The flag marks it optional.
        pack.methods.push_back({provider,
                                "find_email",
                                std::string("P ") + provider,
                                "Find email",
                                ResultCapability::email_finder,
                                {{"domain", "domain", true}, {"name", "full_name", false}}});
    }
    pack.methods.push_back({"phoner",
                            "find_phone",
                            "Phoner",
                            "Find phone",
                            ResultCapability::phone_finder,
                            {{"url", "linkedin_url", true}}});
    return pack;
}

// The catalog over the small pack.
struct PackCatalog : ::zevadev::testing::PackCatalog {
    // The leading colons are needed: inside this struct the plain name would mean the struct
    // itself.
    PackCatalog() : ::zevadev::testing::PackCatalog(small_pack()) {}
};

// Every provider must offer "find_email", and the table must have a column with the id
// "field_domain". The optional full name stays unbound.
inline PackWaterfallRequest request(std::vector<std::string> providers) {
    PackWaterfallRequest out;
    out.spec.label = "Work email";
    for (auto& provider : providers) {
        out.spec.steps.push_back(
            {provider, "find_email", std::nullopt, std::nullopt, CredentialChoice::own_key});
    }
    out.spec.inputs = {{"domain", "field_domain"}};
    return out;
}

}  // namespace zevadev::storage::testing
