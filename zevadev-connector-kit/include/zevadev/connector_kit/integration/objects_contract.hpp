#pragma once

// Options of an input that names one of the provider's own objects (a campaign, a sender
// mailbox, a tag list), fetched for the enrichment editor through the object's listing method:
// the listing is called with the user's key, paged through (by cursor or by page number, at most
// 10 pages) and its items turned into at most 500 options. A failed call returns no options at
// all, not even those of pages already read.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/connector_kit/integration/integration.hpp"
#include "zevadev/connector_kit/integration/object_options.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::connector_kit {

inline constexpr std::size_t kMaxInputOptions = 500;
inline constexpr std::uint32_t kMaxInputOptionPages = 10;
inline constexpr std::size_t kMaxInputOptionsSearchChars = 200;

// How the connector definition declares an object and the listing of its items.
struct ObjectDeclaration {
    struct Param {
        std::string input;  // request input
        std::string from;   // form input whose value it takes
    };
    struct Fixed {
        std::string input;
        std::string value;  // sent as a JSON string
    };
    struct PageSize {
        std::string input;
        std::uint64_t size = 0;
    };
    struct Cursor {
        std::string input;
        std::string next;  // JSON pointer of the next cursor
    };
    struct Page {
        std::string input;
        std::string current;  // JSON pointer of the current page number
        std::uint64_t size = 0;
    };
    std::string provider_id;
    std::string name;
    std::string read;   // the listing method
    std::string items;  // JSON pointer of the item array in the answer
    std::optional<std::string> label;  // JSON pointer inside an item
    std::string id = "/id";            // JSON pointer inside an item
    bool property = false;
    std::vector<Param> params;
    std::vector<Fixed> fixed;
    std::optional<PageSize> page_size;
    std::optional<Cursor> cursor;  // wins over `page`
    std::optional<Page> page;
};

struct InputOptions {
    std::vector<OptionItem> options;
    std::uint32_t pages = 0;  // provider pages read
};

// `key_text` is borrowed; each page's copy of it is wiped after use. `form_values` are the
// method's other inputs in the form (an object). InvalidValue "input options search",
// "input options method", "integration provider", "depends_on_required",
// "input options cursor", "input options auth failed", "input options rate limited",
// "input options failed", "input options answer"; a rejected key, and failures of the
// integration, the authentication and the transport, as they come.
Result<InputOptions> fetch_input_options(const ProviderCatalog& catalog, const Integration& integration,
                                         ProviderHttpTransport& transport, std::string_view key_text,
                                         const ObjectDeclaration& object,
                                         const platform::json::Value& form_values,
                                         const std::optional<std::string>& search);

}  // namespace zevadev::connector_kit
