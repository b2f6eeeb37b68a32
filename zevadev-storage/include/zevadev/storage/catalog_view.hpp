#pragma once

// What the store reads of the provider catalog. The catalog lives above the store (in the
// connector kit), which installs its answers behind this interface once at start-up; without
// one the store cannot check a column against the catalog and leaves those checks out (tools
// and store tests that run without the program's providers).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/input_binding.hpp"

namespace zevadev::storage {

enum class ResultCapability : std::uint8_t;
struct ProviderPack;

enum class CatalogGate : std::uint8_t { not_built_in, table_method, restricted };

// The value types of a method input, in the connector definitions' order.
enum class CatalogInputType : std::uint8_t {
    string,
    email,
    domain,
    url,
    integer,
    number,
    boolean,
    enum_,
    array,
    object,
    template_,
    output_schema,
    group,
};

struct CatalogInputShape {
    std::string key;
    CatalogInputType type = CatalogInputType::string;
    bool accepts_field = true;  // field references and paths
    bool is_template = false;   // templates
    bool accepts_constant = true;
    std::vector<std::string> choices;
    std::vector<CatalogInputShape> items;  // an array's item inputs
};

struct CatalogMethodShape {
    std::vector<CatalogInputShape> inputs;
    std::vector<std::string> required_inputs;  // declaration order
    std::vector<std::string> optional_inputs;
    std::vector<std::vector<std::string>> one_of;
};

// What the store reads of one method entry of the catalog: the label (a table method's commit
// message) and its declared outputs (output keys, and output paths as JSON Pointers).
struct CatalogMethodEntry {
    std::string provider_id;
    std::string method_id;
    std::string label;
    std::vector<std::string> output_fields;
    std::vector<std::string> output_paths;
    friend bool operator==(const CatalogMethodEntry&, const CatalogMethodEntry&) = default;
};

class CatalogView {
public:
    virtual ~CatalogView() = default;
    virtual bool built_in_installed() const = 0;
    virtual bool provider_listed(std::string_view provider_id) const = 0;
    // The method exists and is a row method (enrich or action), so it can back a column.
    virtual bool method_backs_column(std::string_view provider_id,
                                     std::string_view method_id) const = 0;
    virtual CatalogGate built_in_method_gate(std::string_view provider_id,
                                             std::string_view method_id) const = 0;
    // None when the catalog has no descriptor for the method (unknown or not allowed).
    virtual std::optional<CatalogMethodShape> method_shape(std::string_view provider_id,
                                                           std::string_view method_id) const = 0;
    // The new name of an input key that the method renamed, from the built-in pack.
    virtual std::optional<std::string> input_key_alias(std::string_view provider_id,
                                                       std::string_view method_id,
                                                       std::string_view old_key) const = 0;
    // The method's entry, or none when the catalog does not list it. Views that know no
    // entries (stand-ins of tests that check inputs only) keep the default.
    virtual std::optional<CatalogMethodEntry> find_method(std::string_view /*provider_id*/,
                                                          std::string_view /*method_id*/) const {
        return std::nullopt;
    }
    // Whether the pair is on one of the catalog's global method-pair lists (the built-in
    // pack's table methods among them).
    virtual bool method_pair_listed(std::string_view provider_id,
                                    std::string_view method_id) const {
        return built_in_method_gate(provider_id, method_id) == CatalogGate::table_method;
    }
    // The provider's display name, none for a provider the catalog does not list.
    virtual std::optional<std::string> provider_display_name(std::string_view) const {
        return std::nullopt;
    }
    // The provider's logo name and catalog category ("AI", ...), none when unlisted.
    virtual std::optional<std::string> provider_logo_name(std::string_view) const {
        return std::nullopt;
    }
    virtual std::optional<std::string> provider_category(std::string_view) const {
        return std::nullopt;
    }
    // The capability of the method's declared result, as the provider's registered integration
    // gives it; none without an integration or a result declaration.
    virtual std::optional<ResultCapability> method_capability(std::string_view /*provider_id*/,
                                                              std::string_view /*method_id*/) const {
        return std::nullopt;
    }
    // The built-in pack's waterfall tables (capabilities, shared inputs, step methods); null
    // without a built-in pack.
    virtual const ProviderPack* waterfall_tables() const { return nullptr; }
};

// Installed at start-up, before the first column is prepared, and kept; the view must outlive
// every caller. Tests install their own and take it away again (null).
void install_catalog_view(const CatalogView* view);
const CatalogView* installed_catalog_view();

// Over the installed view; none (false) without one.
std::optional<CatalogMethodEntry> catalog_find_method(std::string_view provider_id,
                                                      std::string_view method_id);
bool catalog_method_pair_listed(std::string_view provider_id, std::string_view method_id);

// Whether an input takes this kind of binding and, for a literal, a value of its type: none, or
// "constant_not_allowed" / "wrong_type".
std::optional<std::string_view> check_catalog_input_binding(const CatalogInputShape& input,
                                                            const model::InputBinding& binding);

}  // namespace zevadev::storage
