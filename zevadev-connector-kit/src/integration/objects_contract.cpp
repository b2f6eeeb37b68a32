/*
 * Loads the options for an input by reading a declared object from a provider, page by page. Each
 * round builds the input, lets the integration prepare it, authenticates and sends a GET request,
 * maps the answer and collects matching options. The cursor found in one answer feeds the next
 * round's input, and the loop ends when there is no new cursor or a page or option limit is
 * reached. Key copies and authenticated requests are held by scope guards that wipe them at the
 * end of each round.
 */
#include "zevadev/connector_kit/integration/objects_contract.hpp"

#include <charconv>
#include <limits>

#include "zevadev/connector_kit/integration/auth.hpp"
#include "zevadev/connector_kit/integration/catalog_access.hpp"
#include "zevadev/connector_kit/integration/request_wipe.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/integration/credential_check.hpp"

namespace zevadev::connector_kit {

namespace json = platform::json;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// A copy of the key wiped when the page is done with it, whatever way it ends.
class PageSecret {
public:
    explicit PageSecret(std::string_view text) : text_(std::string(text)) {}
    PageSecret(const PageSecret&) = delete;
    PageSecret& operator=(const PageSecret&) = delete;
    ~PageSecret() { platform::wipe_string(*text_); }
    std::string& text() { return *text_; }
    const std::optional<std::string>& held() const { return text_; }

private:
    // Set by the only constructor and never emptied, so dereferencing it is valid. It is an
    // optional because prepare_input_without_connection is handed one through held().
    std::optional<std::string> text_;
};

// The same for a built request, which holds the secret once authenticated.
class RequestWipe {
public:
    explicit RequestWipe(ProviderHttpRequest& request) : request_(request) {}
    RequestWipe(const RequestWipe&) = delete;
    RequestWipe& operator=(const RequestWipe&) = delete;
    ~RequestWipe() { wipe_provider_request(request_); }

private:
    ProviderHttpRequest& request_;
};

// Blank text means no filter, not a filter that matches nothing. The length is checked on the
// trimmed text in code points, and the result is lowered because read_option_items compares it
// with lowered labels.
Result<std::optional<std::string>> search_text(const std::optional<std::string>& search) {
    if (!search || model::is_blank(*search)) return std::optional<std::string>{};
    const std::string_view trimmed = model::trim_white_space(*search);
    if (model::count_code_points(trimmed) > kMaxInputOptionsSearchChars) return invalid("input options search");
    return std::optional<std::string>(model::unicode_lower(trimmed));
}

// A form value a dependent listing may be asked with: a number, or a text that is not blank
// and has at most 200 characters.
bool usable_dependency(const json::Value* value) {
    if (value == nullptr) return false;
    if (value->is_number()) return true;
    if (!value->is_string() || model::is_blank(value->as_string())) return false;
    return model::count_code_points(value->as_string()) <= 200;
}

std::optional<std::uint64_t> decimal_u64(std::string_view text) {
    std::uint64_t n = 0;
    const auto* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, n);
    // The whole text must be consumed: for "12a" parsing stops at the "a" and the number is
    // refused. Signs, empty text and values beyond 64 bits fail too.
    if (text.empty() || ec != std::errc() || at != end) return std::nullopt;
    return n;
}

// Combines the page size, fixed values, form values the listing depends on, and the cursor. A form
// that is not an object supplies no values, so a listing with params then fails before a request
// is built.
Result<json::Value> page_input(const ObjectDeclaration& object, const json::Value& form,
                               const std::optional<std::string>& cursor) {
    json::Value input = json::Value::object();
    if (object.page_size) input.set(object.page_size->input, json::Value::from_u64(object.page_size->size));
    for (const auto& fixed : object.fixed) input.set(fixed.input, json::Value::string(fixed.value));
    for (const auto& param : object.params) {
        const json::Value* value = form.is_object() ? form.find(param.from) : nullptr;
        if (!usable_dependency(value)) return invalid("depends_on_required");
        input.set(param.input, *value);
    }
    // The first round has no cursor, so the paging field is left out and the provider picks its
    // starting page.
    if (!cursor) return input;
    if (object.cursor) {
        if (cursor->empty()) return invalid("input options cursor");
        input.set(object.cursor->input, json::Value::string(*cursor));
    } else if (object.page) {
        auto number = decimal_u64(*cursor);
        if (!number) return invalid("input options cursor");
        input.set(object.page->input, json::Value::from_u64(*number));
    } else {
        return invalid("input options cursor");
    }
    return input;
}

// Finds the cursor for the following page, or nothing when the listing is done. A missing, empty
// or over-long text cursor ends the listing quietly instead of raising an error.
std::optional<std::string> next_cursor_in(const ObjectDeclaration& object, const json::Value& answer,
                                          std::size_t items_on_page) {
    if (object.cursor) {
        const json::Value* next = storage::value_at_pointer(answer, object.cursor->next);
        if (next == nullptr || !next->is_string()) return std::nullopt;
        const std::string& text = next->as_string();
        if (text.empty() || text.size() > 512) return std::nullopt;
        return text;
    }
    if (object.page) {
        const json::Value* current = storage::value_at_pointer(answer, object.page->current);
        auto number = current != nullptr && current->is_number() ? current->as_u64() : std::nullopt;
        // A page with fewer items than the declared size is taken as the last. With size 100, page
        // 3 holding 100 items gives "4", while 99 items end the listing.
        if (!number || items_on_page < object.page->size) return std::nullopt;
        return next_page_text(*number);
    }
    return std::nullopt;
}

const char* failure_label(ProblemClass problem) {
    // Compares problem classes, not the raw status, so an integration that classifies a failure
    // from its body still gets the matching label.
    if (problem == failure_class_by_status(401) || problem == failure_class_by_status(403))
        return "input options auth failed";
    if (problem == failure_class_by_status(429)) return "input options rate limited";
    return "input options failed";
}

}  // namespace

// A failure on a later page fails the whole call, and options already collected are dropped with
// it.
Result<InputOptions> fetch_input_options(const ProviderCatalog& catalog, const Integration& integration,
                                         ProviderHttpTransport& transport, std::string_view key_text,
                                         const ObjectDeclaration& object, const json::Value& form_values,
                                         const std::optional<std::string>& search) {
    auto lowered = search_text(search);
    if (!lowered) return std::unexpected(lowered.error());
    const CatalogMethod* method = catalog_method_entry(catalog, object.provider_id, object.read);
    if (method == nullptr) return invalid("input options method");
    // The integration must belong to the object's provider; this is settled before the key is
    // handed to it.
    if (integration.provider_identity().provider != object.provider_id) return invalid("integration provider");
    if (catalog.find_method(object.provider_id, object.read) == nullptr) return invalid("input options method");

    const ObjectListing listing{object.provider_id, object.name, object.id, object.label, object.property};
    InputOptions out;
    std::optional<std::string> cursor;
    while (true) {
        auto input = page_input(object, form_values, cursor);
        if (!input) return std::unexpected(input.error());
        // The integration may complete the input from the key's connection data and bring a
        // secret of its own, bound to the host that data names.
        PageSecret secret(key_text);
        auto prepared = integration.prepare_input_without_connection(object.read, *input, secret.held());
        if (!prepared) return std::unexpected(prepared.error());
        std::optional<BoundSecret> bound = std::move(prepared->secret);
        if (bound) {
            // After the swap the guard owns the integration's secret and wipes it at the end of
            // the round. The key copy has moved into bound, where the next line wipes it.
            std::swap(secret.text(), bound->secret);
            platform::wipe_string(bound->secret);
        } else if (auto ok = storage::check_provider_credential(key_text); !ok) {
            return std::unexpected(ok.error());
        }

        auto request = integration.build_request(object.read, prepared->input);
        if (!request) return std::unexpected(request.error());
        // Declared after request, so it is destroyed first and wipes a request that still exists,
        // on the early returns below as well.
        RequestWipe wipe(*request);
        // Listing options must not change anything at the provider.
        if (request->method != ProviderHttpMethod::Get) return invalid("input options method");
        // Has to come before authentication, so that a secret bound to one origin is never written
        // into a request for another.
        if (bound) {
            if (auto ok = check_bound_secret_origin(*bound, *request); !ok) return std::unexpected(ok.error());
        }
        if (auto ok = apply_provider_auth(*request, method->auth, secret.text()); !ok)
            return std::unexpected(ok.error());
        auto answer = transport.send(*request);
        if (!answer) return std::unexpected(answer.error());
        ++out.pages;
        if (answer->status < 200 || answer->status > 299)
            return invalid(failure_label(integration.failure_class(answer->status, &answer->body)));

        auto mapped = integration.map_answer(object.read, answer->status, answer->body, prepared->input);
        if (!mapped) return std::unexpected(mapped.error());
        const json::Value* items = storage::value_at_pointer(*mapped, object.items);
        if (items == nullptr || !items->is_array()) return invalid("input options answer");
        // The item count is taken before search filtering. Counting matches instead would make a
        // full page look short and stop the paging early.
        std::optional<std::string> next = next_cursor_in(object, *mapped, items->items().size());
        // Mapping may leave the paging fields out, so the raw body is searched when the mapped
        // answer yields no cursor.
        if (!next) next = next_cursor_in(object, answer->body, items->items().size());
        for (auto& option : read_option_items(items->items(), listing, *lowered, kMaxInputOptions))
            out.options.push_back(std::move(option));

        // A provider that returns the cursor it was just given would repeat the same page, so that
        // ends the loop as well. In the first round cursor is unset and can't equal a found one.
        if (!next || out.pages >= kMaxInputOptionPages || out.options.size() >= kMaxInputOptions ||
            next == cursor) {
            break;
        }
        cursor = std::move(next);
    }
    // The limit passed to read_option_items applies to one page, so earlier options plus a full
    // page can exceed it; the surplus is cut from the end.
    if (out.options.size() > kMaxInputOptions) out.options.resize(kMaxInputOptions);
    return out;
}

}  // namespace zevadev::connector_kit
