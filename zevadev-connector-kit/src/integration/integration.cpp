#include "zevadev/connector_kit/integration/integration.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/integration/failure_texts.hpp"

namespace zevadev::connector_kit {

namespace json = platform::json;

namespace {

std::string_view trim(std::string_view s) { return model::trim_white_space(s); }

bool cursor_text_ok(std::string_view text) {
    if (text.empty() || text.size() > 1024 || trim(text) != text) return false;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) return false;
    }
    return true;
}

}  // namespace

Result<void> validate_list_page_token(const ListPageToken& token) {
    if (const auto* page = std::get_if<PageToken>(&token)) {
        if (page->page == 0) return std::unexpected(StorageError::invalid_value("list import page"));
        return {};
    }
    if (const auto* cursor = std::get_if<CursorToken>(&token)) {
        if (!cursor_text_ok(cursor->cursor))
            return std::unexpected(StorageError::invalid_value("list import cursor"));
        return {};
    }
    const auto& offset = std::get<OffsetToken>(token);
    if (offset.page_size == 0 || offset.page_size > 500 ||
        offset.offset > std::numeric_limits<std::uint64_t>::max() - offset.page_size)
        return std::unexpected(StorageError::invalid_value("list import offset"));
    return {};
}

Result<ListPageToken> cursor_page_token(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (!cursor_text_ok(trimmed))
        return std::unexpected(StorageError::invalid_value("list import cursor"));
    return CursorToken{std::string(trimmed)};
}

const json::Value* value_at_pointer(const json::Value& root, std::string_view pointer) noexcept {
    if (pointer.empty()) return &root;
    if (pointer.front() != '/') return nullptr;
    const json::Value* at = &root;
    std::string segment;
    std::size_t start = 1;
    while (true) {
        const std::size_t end = pointer.find('/', start);
        const std::string_view raw =
            pointer.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                 : end - start);
        segment.clear();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
                segment.push_back(raw[i + 1] == '0' ? '~' : '/');
                ++i;
            } else {
                segment.push_back(raw[i]);
            }
        }
        if (at->is_object()) {
            at = at->find(segment);
        } else if (at->is_array()) {
            std::size_t index = 0;
            const char* first = segment.data();
            const char* last = first + segment.size();
            const auto [ptr, ec] = std::from_chars(first, last, index);
            const bool canonical = !segment.empty() && (segment == "0" || segment.front() != '0');
            if (ec != std::errc{} || ptr != last || !canonical || index >= at->size()) return nullptr;
            at = &at->items()[index];
        } else {
            return nullptr;
        }
        if (!at) return nullptr;
        if (end == std::string_view::npos) return at;
        start = end + 1;
    }
}

namespace {

bool rule_holds(const ResultRule& rule, const json::Value* v) {
    if (!v) return rule.test == RuleTest::blank || rule.test == RuleTest::any;
    switch (rule.test) {
        case RuleTest::equals:
            return v->is_string() && v->as_string() == rule.equals;
        case RuleTest::is:
            return v->is_bool() && v->as_bool() == rule.is;
        case RuleTest::blank:
            return v->is_null() || (v->is_string() && trim(v->as_string()).empty());
        case RuleTest::present:
            return v->is_string() && !trim(v->as_string()).empty();
        case RuleTest::filled:
            if (v->is_bool()) return v->as_bool();
            if (v->is_number()) return true;
            if (v->is_string()) return !trim(v->as_string()).empty();
            if (v->is_array() || v->is_object()) return v->size() > 0;
            return false;
        case RuleTest::zero:
            return v->is_number() && v->as_double() == 0.0;
        case RuleTest::any:
            return true;
    }
    return false;
}

}  // namespace

std::pair<OutcomeClass, bool> classify_answer(const std::vector<ResultRule>& rules,
                                              const json::Value& answer) {
    for (const ResultRule& rule : rules)
        if (rule_holds(rule, value_at_pointer(answer, rule.at))) return {rule.outcome, rule.billable};
    return {OutcomeClass::unknown, false};
}

BoundSecret::~BoundSecret() {
    // Overwrite the secret's bytes before the buffer goes back to the allocator.
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

Result<void> check_bound_secret_origin(const BoundSecret& bound, const ProviderHttpRequest& request) {
    if (bound.origin.empty() || !model::same_request_origin(bound.origin, request.url))
        return std::unexpected(StorageError::invalid_value("provider authentication"));
    return {};
}

ProblemClass failure_class_by_status(std::optional<std::uint16_t> status) noexcept {
    return storage::problem_class_for_http_status(status);
}

}  // namespace zevadev::connector_kit
