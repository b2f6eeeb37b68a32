#pragma once

// The check of text an agent writes that the application later shows to a person or feeds back
// to an agent (a question card, a memory, a routine's progress note): it may not smuggle in
// control characters, direction overrides, the prompt-wrapper tags or a secret.

#include <cstdint>
#include <string_view>

namespace zevadev::model {

// The first failing test wins, in this order.
enum class UntrustedTextVerdict : std::uint8_t {
    control_characters,  // a C0 control other than tab and line feed, or U+007F..U+009F
    bidi_controls,       // U+202A..U+202E or U+2066..U+2069
    wrapper_tag,         // "<zevadev_" or "</zevadev_" in any letter case
    secret_like,         // a key block, a known token, a bearer token or a long mixed token
    clean,
};

UntrustedTextVerdict check_untrusted_text(std::string_view text);

// A run of 32 bytes or more of ASCII letters, digits, '-' and '_' holding an upper-case letter,
// a lower-case letter and a digit.
bool has_mixed_token_run(std::string_view text) noexcept;

}  // namespace zevadev::model
