/*
 * Turns a provider's parsed definition into input checks, requests, mapped answers and page
 * tokens, leaving virtual hooks for what the data cannot express. Input is prepared and validated
 * first, then build_request fills path, query and body from the same declared fields, and the
 * answer goes through map_method_answer and next_page_token. Validation and building share
 * request_body and the coercion helpers, so an override of that hook affects both. The object
 * keeps only its provider id, base override and definition source, and asks the source again on
 * each use.
 */
#include "zevadev/connectors/declared_integration.hpp"

#include <algorithm>
#include <limits>

#include "zevadev/connector_kit/integration/auth.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/platform/base64.hpp"
#include "zevadev/platform/bytes.hpp"

namespace zevadev::connectors {

namespace json = platform::json;
using json::Value;
using kit::CursorToken;
using kit::OffsetToken;
using kit::PageToken;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

void strip_trailing_slashes(std::string& s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
}

// The writes go through a volatile pointer so that the compiler cannot drop them as dead stores
// ahead of clear().
void wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// A missing value or one that is not a string counts as no match, so the number 404 does not equal
// the text "404".
bool text_at_equals(const Value& root, const Match& match) {
    const Value* v = kit::value_at_pointer(root, match.at);
    return v && v->is_string() && v->as_string() == match.equals;
}

}  // namespace

// The cast goes by number, so Verb and ProviderHttpMethod must keep the same values in the same
// order; adding or moving a verb in one needs the same change in the other.
kit::ProviderHttpMethod http_method(Verb verb) noexcept {
    return static_cast<kit::ProviderHttpMethod>(static_cast<std::uint8_t>(verb));
}

DeclaredIntegration::DeclaredIntegration(std::string_view provider,
                                         std::optional<std::string> base_url_override,
                                         DefinitionSource source)
    : provider_(provider), override_(std::move(base_url_override)), source_(source) {}

Result<const ConnectorDefinition*> DeclaredIntegration::definition() const {
    const ConnectorDefinition* d = source_(provider_);
    if (!d) return invalid("integration declaration");
    return d;
}

// A method counts as declared only when both the request list and the catalog have its id. The
// result points into the definition and must not outlive it.
Result<DeclaredMethod> DeclaredIntegration::declared_method(std::string_view method) const {
    auto d = definition();
    if (!d) return std::unexpected(d.error());
    const auto& requests = (*d)->methods;
    const auto r = std::find_if(requests.begin(), requests.end(),
                                [&](const RequestDeclaration& m) { return m.id == method; });
    const auto& catalog = (*d)->catalog.methods;
    const auto c = std::find_if(catalog.begin(), catalog.end(),
                                [&](const MethodCatalogEntry& m) { return m.id == method; });
    if (r == requests.end() || c == catalog.end()) return invalid("integration method");
    return DeclaredMethod{&*c, &*r};
}

// Validation and request building go through this check, while answer mapping uses declared_method
// directly, so an answer of a removed method can still be mapped.
Result<DeclaredMethod> DeclaredIntegration::check_method_not_removed(std::string_view method) const {
    auto m = declared_method(method);
    if (!m) return m;
    if (method_is_removed(method)) return invalid("connector_method_removed");
    return m;
}

// The override wins over the declared address. Trailing slashes go, so "host/v1//" becomes
// "host/v1" and a path starting with a slash joins with just one.
std::string DeclaredIntegration::base_address(const ConnectorDefinition& definition) const {
    std::string base = override_ ? *override_ : definition.base_url;
    strip_trailing_slashes(base);
    return base;
}

// Without a definition the resend policy falls back to never, so a request whose repeat rules are
// unknown is not declared repeatable.
kit::ProviderIdentity DeclaredIntegration::provider_identity() const {
    const ConnectorDefinition* d = source_(provider_);
    return {provider_, d ? d->resend : ResendPolicy::never};
}

std::vector<std::string> DeclaredIntegration::method_ids() const {
    std::vector<std::string> ids;
    const ConnectorDefinition* d = source_(provider_);
    if (!d) return ids;
    // Ids follow the order of the request list. A request without a catalog entry is left out, but
    // a removed method is still listed.
    for (const RequestDeclaration& m : d->methods)
        if (auto found = declared_method(m.id)) ids.push_back(found->catalog->id);
    return ids;
}

std::optional<Value> DeclaredIntegration::ai_input_schema(std::string_view) const {
    return std::nullopt;
}

bool DeclaredIntegration::method_is_removed(std::string_view method) const {
    const ConnectorDefinition* d = source_(provider_);
    if (!d) return false;
    // A tombstone for "*" removes all methods of the provider at once.
    return std::any_of(d->tombstones.begin(), d->tombstones.end(),
                       [&](const Tombstone& t) { return t.method == method || t.method == "*"; });
}

Result<void> DeclaredIntegration::validate_input(std::string_view method,
                                                 const Value& input) const {
    return validate_method_input(method, input);
}

Result<void> DeclaredIntegration::check_input(std::string_view, const Value&) const { return {}; }

Result<std::optional<Value>> DeclaredIntegration::request_body(std::string_view,
                                                               const Value&) const {
    // An empty optional leaves query and body to the declared fields. A value returned by an
    // override replaces both, and JSON null then means no body at all.
    return std::optional<Value>{};
}

Result<void> DeclaredIntegration::validate_method_input(std::string_view method,
                                                        const Value& input) const {
    auto m = check_method_not_removed(method);
    if (!m) return std::unexpected(m.error());
    const std::vector<MethodField> fields =
        method_request_fields(m->catalog->inputs, m->request->fields);
    // One complete group is enough, but each key in it must name a declared field and hold a value
    // that coerces. With groups {a, b} and {c}, the input c alone passes, while a alone does not.
    if (!m->catalog->one_of.empty()) {
        const auto met = [&](const std::vector<std::string>& group) {
            return std::all_of(group.begin(), group.end(), [&](const std::string& key) {
                return std::any_of(fields.begin(), fields.end(), [&](const MethodField& f) {
                    return f.input == key &&
                           coerce_field_input(input_value(input, key), f).has_value();
                });
            });
        };
        if (std::none_of(m->catalog->one_of.begin(), m->catalog->one_of.end(), met))
            return invalid(m->request->unmet.c_str());
    }
    // The provider's own check runs before the path and required field checks, so its error is the
    // one reported when several apply.
    if (auto ok = check_input(method, input); !ok) return ok;
    // Path fields are checked even when an override supplies the body, because build_request_at
    // fills the path in both cases.
    for (const MethodField& f : fields) {
        if (f.placement != FieldLocation::path) continue;
        auto usable = coerce_field_input(input_value(input, f.input), f);
        if (!usable) return invalid(f.input.data());
        if (auto seg = path_segment_text(f, *usable); !seg) return std::unexpected(seg.error());
    }
    // The body is built here only to see whether it can be, then thrown away. build_request_at
    // builds it again, so an override must give the same result for the same input and have no
    // side effects.
    auto body = request_body(method, input);
    if (!body) return std::unexpected(body.error());
    // With a body from the hook, the declared query and body fields are not sent, so their
    // required checks are skipped.
    if (*body) return {};
    for (const MethodField& f : fields) {
        if (auto usable = required_field_input(f, input); !usable)
            return std::unexpected(usable.error());
    }
    return {};
}

Result<kit::PreparedInput> DeclaredIntegration::prepare_input_without_connection(
    std::string_view method, const Value& input, const std::optional<std::string>&) const {
    auto d = definition();
    if (!d) return std::unexpected(d.error());
    // Such a provider needs the instance url from its connection, so its input must go through
    // prepare_input_with_connection instead.
    if ((*d)->catalog.credential == CredentialKind::instance_url_token) return invalid("connection");
    if (auto ok = validate_method_input(method, input); !ok) return std::unexpected(ok.error());
    return kit::PreparedInput{input, std::nullopt};
}

Result<Value> DeclaredIntegration::prepare_input_with_connection(
    std::string_view method, const Value& input,
    const std::optional<std::string>& instance_url) const {
    auto d = definition();
    if (!d) return std::unexpected(d.error());
    if ((*d)->catalog.credential != CredentialKind::instance_url_token) {
        if (auto ok = validate_method_input(method, input); !ok) return std::unexpected(ok.error());
        return input;
    }
    if (!instance_url) return invalid("instance url");
    if (!input.is_object()) return invalid("provider input");
    // The url is set before validation so that fields and groups reading "instance_url" see it.
    // The request has to be built from the returned copy, as the caller's input stays unchanged.
    Value copy = input;
    copy.set("instance_url", Value::string(*instance_url));
    if (auto ok = validate_method_input(method, copy); !ok) return std::unexpected(ok.error());
    return copy;
}

Result<kit::ProviderConnection> DeclaredIntegration::connection_from_credential(
    std::string_view) const {
    return invalid("provider takes no connection");
}

// Header and Query auth carry a single placement and return at once; Fields auth leaves the switch
// and converts its list below. The meaning of first, second and third depends on the placement
// kind, and third is read only for a header.
kit::ProviderAuth kit_provider_auth(const ProviderAuth& auth, std::string_view provider) {
    switch (auth.kind) {
        case ProviderAuth::Kind::Header:
            return {kit::ProviderAuth::Header{auth.name, auth.prefix}};
        case ProviderAuth::Kind::Query:
            return {kit::ProviderAuth::Query{auth.name}};
        case ProviderAuth::Kind::Fields:
            break;
    }
    kit::ProviderAuth::Fields fields{std::string(provider), {}};
    for (const Placement& p : auth.placements) {
        switch (p.kind) {
            case PlacementKind::header:
                fields.placements.push_back({kit::AuthPlacement::Header{p.first, p.second, p.third}});
                break;
            case PlacementKind::query:
                fields.placements.push_back({kit::AuthPlacement::Query{p.first, p.second}});
                break;
            case PlacementKind::body:
                fields.placements.push_back({kit::AuthPlacement::Body{p.first, p.second}});
                break;
            case PlacementKind::path:
                fields.placements.push_back({kit::AuthPlacement::Path{p.first, p.second}});
                break;
            case PlacementKind::basic:
                fields.placements.push_back({kit::AuthPlacement::Basic{p.first, p.second}});
                break;
        }
    }
    return {std::move(fields)};
}

Result<void> DeclaredIntegration::test_connection(std::string_view secret,
                                                  const kit::RequestSender& send) const {
    auto d = definition();
    if (!d) return std::unexpected(d.error());
    const ConnectorDefinition& def = **d;
    // The test request borrows the auth of the first catalog method, so a definition without
    // methods cannot be tested even if it declares a test path.
    if (def.catalog.methods.empty() || !def.test) return invalid("provider takes no connection");
    ProviderHttpRequest request;
    request.url = base_address(def) + def.test->path;
    request.headers = def.headers;
    request.method = http_method(def.test->verb);
    // A verb that takes a body sends an empty JSON object, since the test declaration supplies no
    // fields.
    if (kit::http_method_takes_body(request.method)) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = Value::object();
    }
    if (def.catalog.timeout_ms) request.timeout_ms = *def.catalog.timeout_ms;
    std::string copy(secret);
    const auto trimmed = trim_text(copy);
    // Each branch stores its result instead of returning, so the wiping at the end runs after
    // success and failure alike.
    Result<void> outcome;
    // Trimming serves only to refuse a blank secret; the text itself is applied untrimmed. A
    // length of 4096 bytes passes and 4097 is refused.
    if (trimmed.empty() || copy.size() > 4096 || has_control_character(copy)) {
        outcome = invalid("provider credential");
    } else if (auto applied = kit::apply_provider_auth(
                   request, kit_provider_auth(def.catalog.methods.front().auth, provider_), copy);
               !applied) {
        outcome = std::unexpected(applied.error());
    } else if (auto answer = send(request); !answer) {
        outcome = std::unexpected(answer.error());
    } else if (answer->status < 200 || answer->status > 299) {
        outcome = invalid("connection test");
    }
    wipe(copy);
    // Header and query auth write the secret into these strings, so wiping the local copy alone
    // would leave it in the request.
    for (auto& [name, value] : request.headers) wipe(value);
    wipe(request.url);
    return outcome;
}

Result<ProviderHttpRequest> DeclaredIntegration::build_request(std::string_view method,
                                                               const Value& input) const {
    auto m = check_method_not_removed(method);
    if (!m) return std::unexpected(m.error());
    return build_request_at(*m, input, base_address(**definition()));
}

// The base is a parameter so that a caller can aim the same method at another address. The method
// must come from declared_method, since its pointers are used without a check.
Result<ProviderHttpRequest> DeclaredIntegration::build_request_at(const DeclaredMethod& m,
                                                                  const Value& input,
                                                                  std::string base) const {
    const std::string_view method = m.catalog->id;
    // Dereferenced unchecked because the method already points into a loaded definition, which
    // relies on the source continuing to return it.
    const ConnectorDefinition& def = **definition();
    const MethodCatalogEntry& catalog = *m.catalog;
    std::string path = catalog.path;
    const std::vector<MethodField> fields = method_request_fields(catalog.inputs, m.request->fields);
    for (const MethodField& f : fields) {
        if (f.placement != FieldLocation::path) continue;
        auto usable = coerce_field_input(input_value(input, f.input), f);
        if (!usable) return invalid(f.input.data());
        auto segment = path_segment_text(f, *usable);
        if (!segment) return std::unexpected(segment.error());
        const std::string slot = "{" + std::string(f.wire) + "}";
        // Replaces each occurrence of the slot, so "/v1/{id}/notes" with 42 becomes
        // "/v1/42/notes". The search resumes after the inserted text; otherwise a value containing
        // the slot would be replaced over and over.
        for (std::size_t at = path.find(slot); at != std::string::npos;
             at = path.find(slot, at + segment->size()))
            path.replace(at, slot.size(), *segment);
    }
    {
        // Works on a scratch copy: slots that belong to path auth are erased here but stay in the
        // real path for the auth step to fill. A brace that remains means a slot no field has
        // filled, and the request is refused.
        std::string left = path;
        if (catalog.auth.kind == ProviderAuth::Kind::Fields)
            for (const Placement& p : catalog.auth.placements) {
                if (p.kind != PlacementKind::path) continue;
                const std::string slot = "{" + p.second + "}";
                for (std::size_t at = left.find(slot); at != std::string::npos; at = left.find(slot))
                    left.erase(at, slot.size());
            }
        if (left.find('{') != std::string::npos) return invalid("declared path");
    }
    ProviderHttpRequest request;
    request.method = http_method(catalog.verb);
    const bool takes_body = kit::http_method_takes_body(request.method);
    auto built = request_body(method, input);
    if (!built) return std::unexpected(built.error());
    std::string query;
    if (*built) {
        if (!(*built)->is_null()) request.body = std::move(**built);
    } else {
        Value body = Value::object();
        for (const MethodField& f : fields) {
            if (f.placement == FieldLocation::path) continue;
            auto field_value = required_field_input(f, input);
            if (!field_value) return std::unexpected(field_value.error());
            auto& usable = *field_value;
            // An optional field without a value is left out entirely, not sent as null or as an
            // empty query value.
            if (!usable) continue;
            if (f.placement == FieldLocation::body) {
                // A body field on a verb that takes no body is refused, because dropping it
                // silently would lose input.
                if (!takes_body) return invalid("declared request field");
                body.set(std::string(f.wire), std::move(*usable));
            } else {
                // The first pair opens with "?" and later ones with "&", so limit 10 and q "a b"
                // give "?limit=10&q=a%20b". Only the value is encoded; the wire name goes in as
                // declared.
                query += query.empty() ? '?' : '&';
                query += f.wire;
                query += '=';
                query += model::percent_encode_component(json_value_text(*usable));
            }
        }
        // A verb that takes a body gets an empty object even when no body field had a value.
        if (takes_body) request.body = std::move(body);
    }
    // Stripped again because a base passed in by another caller may not have come through
    // base_address.
    strip_trailing_slashes(base);
    request.url = std::move(base) + path + query;
    request.headers = def.headers;
    if (request.body) request.headers.emplace_back("Content-Type", "application/json");
    return request;
}

Result<Value> DeclaredIntegration::map_answer(std::string_view method, std::uint16_t,
                                              const Value& answer, const Value&) const {
    auto m = declared_method(method);
    if (!m) return std::unexpected(m.error());
    return map_answer_to_outputs(**definition(), method, answer);
}

// Checks the method before the virtual map_answer, so an override called from here does not have
// to handle undeclared ids.
Result<Value> DeclaredIntegration::map_method_answer(std::string_view method, std::uint16_t status,
                                                     const Value& answer,
                                                     const Value& input) const {
    auto m = declared_method(method);
    if (!m) return std::unexpected(m.error());
    return map_answer(method, status, answer, input);
}

std::vector<std::string_view> DeclaredIntegration::dropped_answer_paths(std::string_view) const {
    return {};
}

// The pointer belongs to the catalog entry. Null means an undeclared method or one without a
// result declaration, and answer_is_miss treats both alike.
const kit::ResultDeclaration* DeclaredIntegration::method_results(std::string_view method) const {
    auto m = declared_method(method);
    if (!m) return nullptr;
    return m->catalog->result_declaration.get();
}

std::vector<std::pair<std::string_view, std::optional<std::string_view>>>
DeclaredIntegration::overlaid_answer_keys(std::string_view) const {
    return {};
}

bool DeclaredIntegration::answer_is_miss(std::string_view method, const Value& mapped) const {
    // A result declaration decides alone; the definition's miss rule and the null test apply only
    // to methods without one.
    if (const kit::ResultDeclaration* results = method_results(method))
        return kit::classify_answer(results->rules, mapped).first == OutcomeClass::not_found;
    const ConnectorDefinition* d = source_(provider_);
    if (d && d->miss && text_at_equals(mapped, *d->miss)) return true;
    return mapped.is_null();
}

std::optional<std::string> DeclaredIntegration::answer_root(std::string_view method) const {
    auto declared = declared_method(method);
    if (!declared) return std::nullopt;
    return declared->request->within;
}

// An empty optional ends the list, while an error means that the answer or the current token does
// not fit the declared paging.
Result<std::optional<ListPageToken>> DeclaredIntegration::next_page_token(
    PaginationKind kind, const ListPageToken& current, const Value& answer) const {
    using Next = std::optional<ListPageToken>;
    if (kind == PaginationKind::none) return Next{};
    auto d = definition();
    if (!d) return std::unexpected(d.error());
    const auto& pages = (*d)->pages;
    if (!pages || pages->items.empty()) return invalid("declared pagination");
    const Value* items = nullptr;
    // The first pointer that resolves wins. If it leads to something other than an array, the
    // answer is refused and later pointers are not tried.
    for (const std::string& pointer : pages->items)
        if ((items = kit::value_at_pointer(answer, pointer))) break;
    if (!items || !items->is_array()) return invalid("declared pagination response");
    // An empty page ends the list for each paging kind, before the token or any cursor in the
    // answer is looked at.
    if (items->size() == 0) return Next{};
    if (auto ok = kit::validate_list_page_token(current); !ok) return std::unexpected(ok.error());
    const auto* page = std::get_if<PageToken>(&current);
    switch (kind) {
        case PaginationKind::cursor: {
            // Page 1 is accepted beside a real cursor because the first request has no cursor yet.
            if (!(page && page->page == 1) && !std::holds_alternative<CursorToken>(current))
                return invalid("declared pagination token");
            if (!pages->cursor) return invalid("declared pagination");
            const Value* c = kit::value_at_pointer(answer, *pages->cursor);
            // A missing, null or blank cursor marks the last page, but another type such as a
            // number is an error.
            if (!c || c->is_null()) return Next{};
            if (!c->is_string()) return invalid("declared pagination response");
            if (trim_text(c->as_string()).empty()) return Next{};
            auto next = kit::cursor_page_token(c->as_string());
            if (!next) return std::unexpected(next.error());
            return Next{std::move(*next)};
        }
        case PaginationKind::page:
            if (!page) return invalid("declared pagination token");
            // This is the largest unsigned 32-bit value, so adding one would wrap to page 0.
            if (page->page == 4294967295u) return invalid("list import page");
            return Next{PageToken{page->page + 1}};
        case PaginationKind::offset: {
            const std::uint64_t n = items->size();
            // The first page has no known size, so the number of items received becomes the page
            // size: 100 items lead to offset 100 with size 100. More than 500 items are refused.
            if (page && page->page == 1) {
                if (n > 500) return invalid("list import offset");
                return Next{OffsetToken{n, static_cast<std::uint32_t>(n)}};
            }
            const auto* offset = std::get_if<OffsetToken>(&current);
            if (!offset) return invalid("declared pagination token");
            const std::uint64_t o = offset->offset, s = offset->page_size;
            // A short page is the last one: with size 100, 37 items end the list, while a full
            // page at offset 100 leads to offset 200.
            if (n < s) return Next{};
            constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
            // The first test must stay ahead of the last, as it ensures that o + s cannot wrap
            // when it is computed. The last one leaves room for one more page after the new
            // offset.
            if (o > max - s || s < 1 || s > 500 || o + s > max - s)
                return invalid("list import offset");
            return Next{OffsetToken{o + s, offset->page_size}};
        }
        case PaginationKind::none: break;
    }
    return Next{};
}

// The first fitting rule in declared order wins, so a rule without a body condition hides later
// rules for the same status. A body condition fails when there is no body. Without a status or a
// fitting rule, the general classification by status decides.
kit::ProblemClass DeclaredIntegration::failure_class(std::optional<std::uint16_t> status,
                                                     const Value* body) const {
    const ConnectorDefinition* d = source_(provider_);
    if (d && status)
        for (const ErrorRule& rule : d->errors) {
            if (rule.status != *status) continue;
            if (!rule.body) return rule.problem;
            if (body && text_at_equals(*body, *rule.body)) return rule.problem;
        }
    return kit::failure_class_by_status(status);
}

std::optional<std::string> DeclaredIntegration::provider_error_code(std::uint16_t,
                                                                    const Value&) const {
    return std::nullopt;
}

std::optional<std::string> DeclaredIntegration::provider_error_message(std::uint16_t,
                                                                       const Value&) const {
    return std::nullopt;
}

}  // namespace zevadev::connectors
