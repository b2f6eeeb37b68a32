/*
 * Screens provider credentials before use; the errors name the field and never carry the text
 * itself.
 */
#include "zevadev/storage/integration/credential_check.hpp"

#include "zevadev/model/text.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/integration/result_envelope.hpp"

namespace zevadev::storage {

using model::StorageError;

std::expected<void, StorageError> check_provider_credential(std::string_view text) {
    if (model::is_blank(text)) return std::unexpected(StorageError::empty_value("provider credential"));
    if (text.size() > kMaxProviderCredentialBytes)
        return std::unexpected(StorageError::invalid_value("provider credential"));
    // next_code_point moves pos forward, so the loop has no step of its own.
    for (std::size_t pos = 0; pos < text.size();) {
        if (is_control_char(model::next_code_point(text, pos)))
            return std::unexpected(StorageError::invalid_value("provider credential"));
    }
    return {};
}

std::expected<std::string, StorageError> check_provider_credential_text(std::string text) {
    if (auto ok = check_provider_credential(text); !ok) {
        // The text was taken by value, so this clears the function's own string; a caller that
        // passed a copy still holds the original.
        platform::wipe_string(text);
        return std::unexpected(ok.error());
    }
    return text;
}

}  // namespace zevadev::storage
