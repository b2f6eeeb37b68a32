/*
 * Guesses whether a text carries a credential by searching a case-folded copy for fixed markers.
 * It is a plain substring test without parsing, so a hit means "looks like" and a miss proves
 * nothing.
 */
#include "zevadev/storage/secret_text.hpp"

#include <array>
#include <string>

namespace zevadev::storage {

bool looks_like_secret(std::string_view text) {
    static constexpr std::array<std::string_view, 14> markers{"api_key",
                                                              "apikey",
                                                              "secret",
                                                              "password",
                                                              "bearer ",
                                                              "basic ",
                                                              "sk-",
                                                              "auth_callback",
                                                              "\"token\":",
                                                              "\"access_token\":",
                                                              "\"refresh_token\":",
                                                              "\"id_token\":",
                                                              "\"api_token\":",
                                                              "\"auth_token\":"};
    // The markers are lower case, so folding must come before the search. "Bearer abc" becomes
    // "bearer abc" and matches "bearer "; the bare word "Bearer" does not, because that marker
    // includes the blank. The quoted markers match only a JSON key directly followed by its colon.
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (auto marker : markers) {
        if (folded.find(marker) != std::string::npos) return true;
    }
    return false;
}

}  // namespace zevadev::storage
