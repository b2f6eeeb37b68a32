#include "zevadev/storage/integration/credential_check.hpp"

#include "zevadev/model/text.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/integration/result_envelope.hpp"

namespace zevadev::storage {

using model::StorageError;

std::expected<std::string, StorageError> check_provider_credential_text(std::string text) {
    std::optional<StorageError> refusal;
    if (model::is_blank(text)) {
        refusal = StorageError::empty_value("provider credential");
    } else if (text.size() > kMaxProviderCredentialBytes) {
        refusal = StorageError::invalid_value("provider credential");
    } else {
        std::size_t pos = 0;
        while (pos < text.size()) {
            if (is_control_char(model::next_code_point(text, pos))) {
                refusal = StorageError::invalid_value("provider credential");
                break;
            }
        }
    }
    if (refusal) {
        platform::wipe_string(text);
        return std::unexpected(*refusal);
    }
    return text;
}

}  // namespace zevadev::storage
