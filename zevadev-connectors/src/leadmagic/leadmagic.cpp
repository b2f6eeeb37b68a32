/*
 * Turns a refused LeadMagic request into a short code and a readable message, and builds the
 * shared integration object that offers both. The message function asks the code function first,
 * so a message exists just for a 400 whose body is an object with `code` equal to
 * `validation_error`.
 */
#include "leadmagic/leadmagic.hpp"

#include "providers.hpp"

namespace zevadev::connectors::leadmagic {

namespace json = platform::json;
using json::Value;

std::optional<std::string> leadmagic_error_code(std::uint16_t status, const Value& body) {
    if (status != 400 || !body.is_object()) return std::nullopt;
    const Value* code = body.find("code");
    if (!code || !code->is_string() || code->as_string() != "validation_error") return std::nullopt;
    const Value* detail = body.find("detail");
    // The comparison is exact, so a reworded detail falls through to `provider_validation`.
    if (detail && detail->is_string() && detail->as_string() == guidance_sentence)
        return "input_missing";
    return "provider_validation";
}

std::optional<std::string> leadmagic_error_message(std::uint16_t status, const Value& body) {
    if (!leadmagic_error_code(status, body)) return std::nullopt;
    const Value* detail = body.find("detail");
    if (!detail || !detail->is_string()) return std::nullopt;
    const std::string_view t = trim_text(detail->as_string());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace zevadev::connectors::leadmagic

namespace zevadev::connectors::detail {

IntegrationPtr make_leadmagic_integration(Override base) {
    return std::make_shared<const leadmagic::LeadMagicIntegration>(std::move(base));
}

}  // namespace zevadev::connectors::detail
