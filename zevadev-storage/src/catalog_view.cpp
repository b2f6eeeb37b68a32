#include "zevadev/storage/catalog_view.hpp"

#include <algorithm>
#include <atomic>

namespace zevadev::storage {

namespace {

std::atomic<const CatalogView*> g_catalog_view{nullptr};

bool literal_fits(const CatalogInputShape& input, const platform::json::Value& v) {
    using T = CatalogInputType;
    switch (input.type) {
    case T::string:
    case T::email:
    case T::domain:
    case T::url:
    case T::template_: return v.is_string();
    case T::integer: return v.is_number() && v.is_integer();
    case T::number: return v.is_number();
    case T::boolean: return v.is_bool();
    case T::enum_:
        return v.is_string() && (input.choices.empty() ||
                                 std::find(input.choices.begin(), input.choices.end(),
                                           v.as_string()) != input.choices.end());
    case T::array: return v.is_array();
    case T::object:
    case T::group: return v.is_object();
    case T::output_schema: return v.is_object() || v.is_string();
    }
    return false;
}

}  // namespace

void install_catalog_view(const CatalogView* view) {
    g_catalog_view.store(view, std::memory_order_release);
}

const CatalogView* installed_catalog_view() {
    return g_catalog_view.load(std::memory_order_acquire);
}

std::optional<CatalogMethodEntry> catalog_find_method(std::string_view provider_id,
                                                      std::string_view method_id) {
    const CatalogView* view = installed_catalog_view();
    if (view == nullptr) return std::nullopt;
    return view->find_method(provider_id, method_id);
}

bool catalog_method_pair_listed(std::string_view provider_id, std::string_view method_id) {
    const CatalogView* view = installed_catalog_view();
    return view != nullptr && view->method_pair_listed(provider_id, method_id);
}

std::optional<std::string_view> check_catalog_input_binding(const CatalogInputShape& input,
                                                            const model::InputBinding& binding) {
    using Kind = model::InputBinding::Kind;
    switch (binding.kind()) {
    case Kind::FieldId:
    case Kind::JsonPath:
        if (!input.accepts_field) return "constant_not_allowed";
        return std::nullopt;
    case Kind::Template:
        if (!input.is_template && input.type != CatalogInputType::template_) {
            return "constant_not_allowed";
        }
        return std::nullopt;
    case Kind::Value:
        if (!literal_fits(input, binding.if_value()->value)) return "wrong_type";
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zevadev::storage
