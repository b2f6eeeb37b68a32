/*
 * Checks the inputs of page-fetching calls, builds their requests and shapes the answer of the
 * scrape method. A request passes three steps in order: the method must still be offered, the
 * input must pass the rules here, and only then does the declared definition build the call. The
 * rules stop at the first failure, so their order decides which label the caller sees. Answers of
 * methods other than scrape go back to the declared mapping.
 */
#include "zenrows/zenrows.hpp"

#include <algorithm>
#include <array>

#include "providers.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::connectors::zenrows {

namespace json = platform::json;
using json::Value;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// Gives the trimmed text, or nothing if the key is missing, blank or not a string, so callers
// can't tell these cases apart. The result is a view into the input's own string, so the input
// must outlive it.
std::optional<std::string_view> nonblank_text(const Value& input, std::string_view key) {
    const Value* v = input_value(input, key);
    if (!v || !v->is_string()) return std::nullopt;
    const std::string_view t = trim_text(v->as_string());
    if (t.empty()) return std::nullopt;
    return t;
}

// Names are matched exactly, so "Links" is refused. The array size is part of the type and has to
// change when a name is added.
constexpr std::array<std::string_view, 12> data_types{
    "emails", "phone_numbers", "links", "headings", "metadata", "images",
    "menus",  "hashtags",      "audios", "videos",  "tables",   "favicon"};

}  // namespace

// A missing flag counts as false, so the rules below treat it as switched off and not as an error.
bool input_flag_is_true(const Value& input, std::string_view key) {
    return optional_bool_input(input, key).value_or(false);
}

// The selectors must arrive as text that holds a JSON object; an object given directly is refused.
// The limit counts bytes after trimming, so 4000 passes and 4001 fails. {"title": "h1"} is
// accepted, while {} and {"title": " "} are not.
Result<void> zenrows_check_selectors(const Value& input) {
    const auto text = nonblank_text(input, "css_extractor");
    if (!text || text->size() > 4000) return invalid("css_extractor");
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_object() || parsed->size() == 0) return invalid("css_extractor");
    for (const json::Member& m : parsed->members())
        if (trim_text(m.key).empty() || !m.value.is_string() ||
            trim_text(m.value.as_string()).empty())
            return invalid("css_extractor");
    return {};
}

// Accepts a lone "*" or a comma-separated list of known names. "links, images" passes because each
// piece is trimmed; "links," fails on the empty last piece, and "links,*" fails because "*" is not
// in the list. Repeated names pass.
Result<void> zenrows_check_data_types(const Value& input) {
    const auto text = nonblank_text(input, "outputs");
    if (!text) return invalid("outputs");
    if (*text == "*") return {};
    std::string_view rest = *text;
    while (true) {
        const std::size_t comma = rest.find(',');
        // Without a comma, substr takes the whole remainder, so the last piece is checked before
        // the loop returns.
        const std::string_view piece = trim_text(rest.substr(0, comma));
        if (std::find(data_types.begin(), data_types.end(), piece) == data_types.end())
            return invalid("outputs");
        if (comma == std::string_view::npos) return {};
        rest.remove_prefix(comma + 1);
    }
}

Result<void> zenrows_check_input(std::string_view method, const Value& input) {
    const auto url = nonblank_text(input, "url");
    if (!url) return invalid("url");
    if (auto ok = model::validate_custom_http_endpoint(*url); !ok) return ok;
    const bool js = input_flag_is_true(input, "js_render");
    const bool premium = input_flag_is_true(input, "premium_proxy");
    const bool adaptive = input_flag_is_true(input, "adaptive");
    if (adaptive && (js || premium)) return invalid("adaptive");
    // A country that is blank or not text counts as absent. Otherwise "us" passes when adaptive or
    // premium_proxy is on, while "US" and "usa" fail in either case.
    if (const auto country = nonblank_text(input, "proxy_country")) {
        const bool two_lower = country->size() == 2 && std::all_of(country->begin(), country->end(),
                                                                    [](char c) { return c >= 'a' && c <= 'z'; });
        if (!two_lower || !(adaptive || premium)) return invalid("proxy_country");
    }
    // Both waiting inputs need js_render and share the label "wait". They differ in strictness: a
    // blank wait_for is ignored, but a wait of any value except null is refused, even 0.
    if (!js) {
        if (nonblank_text(input, "wait_for")) return invalid("wait");
        if (const Value* wait = input_value(input, "wait"); wait && !wait->is_null())
            return invalid("wait");
    }
    if (method == "extract_css") return zenrows_check_selectors(input);
    if (method == "page_data") return zenrows_check_data_types(input);
    return {};
}

Result<void> ZenRowsIntegration::check_input(std::string_view method, const Value& input) const {
    return zenrows_check_input(method, input);
}

Result<ProviderHttpRequest> ZenRowsIntegration::build_request(std::string_view method,
                                                              const Value& input) const {
    // Runs before the input rules, so a removed method is reported as such even when its input is
    // bad too.
    auto m = check_method_not_removed(method);
    if (!m) return std::unexpected(m.error());
    if (auto ok = zenrows_check_input(method, input); !ok) return std::unexpected(ok.error());
    return DeclaredIntegration::build_request(method, input);
}

// A scrape answer with no text content still succeeds, with "content" set to an empty text. The
// title is left out unless it is a string, and the HTTP status plays no part for this method.
Result<Value> ZenRowsIntegration::map_answer(std::string_view method, std::uint16_t status,
                                             const Value& answer, const Value& input) const {
    if (auto m = declared_method(method); !m) return std::unexpected(m.error());
    if (method != "scrape") return DeclaredIntegration::map_answer(method, status, answer, input);
    Value out = Value::object();
    const Value* content = answer.is_object() ? answer.find("content") : nullptr;
    const std::string_view text =
        content && content->is_string() ? std::string_view(content->as_string()) : "";
    // The limit counts bytes but the cut falls between characters, so the kept text can end
    // slightly short of 50,000 bytes.
    out.append("content", Value::string(std::string(model::cut_at_char_boundary(text, 50000))));
    if (const Value* title = answer.is_object() ? answer.find("title") : nullptr;
        title && title->is_string())
        out.append("title", Value::string(std::string(trim_text(title->as_string()))));
    return out;
}

}  // namespace zevadev::connectors::zenrows

namespace zevadev::connectors::detail {

IntegrationPtr make_zenrows_integration(Override base) {
    return std::make_shared<const zenrows::ZenRowsIntegration>(std::move(base));
}

}  // namespace zevadev::connectors::detail
