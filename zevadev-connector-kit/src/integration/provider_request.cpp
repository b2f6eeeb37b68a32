/*
 * Gives the text of an HTTP method and tells whether a request with it carries a body.
 */
#include "zevadev/connector_kit/integration/provider_request.hpp"

#include <array>

namespace zevadev::connector_kit {

std::string_view http_method_name(ProviderHttpMethod method) noexcept {
    // Indexed by the enum value, so the order must match ProviderHttpMethod, and a new method
    // needs an entry here.
    static constexpr std::array<std::string_view, 5> names{"GET", "POST", "PUT", "PATCH",
                                                           "DELETE"};
    return names[static_cast<std::size_t>(method)];
}

bool http_method_takes_body(ProviderHttpMethod method) noexcept {
    return method == ProviderHttpMethod::Post || method == ProviderHttpMethod::Put ||
           method == ProviderHttpMethod::Patch;
}

}  // namespace zevadev::connector_kit
