/*
 * Overwrites the strings of a provider request in place: URL, header names and values, and the
 * string values anywhere in the JSON body.
 */
#include "zevadev/connector_kit/integration/request_wipe.hpp"

#include <vector>

#include "zevadev/platform/bytes.hpp"

namespace zevadev::connector_kit {

void wipe_json_strings(platform::json::Value& value) noexcept {
    // Walks with its own stack instead of recursion. The pointers into the tree stay valid because
    // no array or object is resized on the way.
    std::vector<platform::json::Value*> stack{&value};
    while (!stack.empty()) {
        platform::json::Value* v = stack.back();
        stack.pop_back();
        switch (v->kind()) {
            case platform::json::Kind::String:
                platform::wipe_string(v->as_string());
                break;
            case platform::json::Kind::Array:
                for (auto& item : v->items()) stack.push_back(&item);
                break;
            case platform::json::Kind::Object:
                for (auto& member : v->members()) stack.push_back(&member.value);
                break;
            default:
                break;
        }
    }
}

void wipe_provider_request(ProviderHttpRequest& request) noexcept {
    platform::wipe_string(request.url);
    // Bound by reference, so the request's own strings are wiped and not copies.
    for (auto& [name, value] : request.headers) {
        platform::wipe_string(name);
        platform::wipe_string(value);
    }
    if (request.body) wipe_json_strings(*request.body);
}

}  // namespace zevadev::connector_kit
