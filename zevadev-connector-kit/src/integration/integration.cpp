/*
 * Holds the shared checks that run on paging tokens and bound secrets. A page token is one of
 * three variants, each with its own limits, and cursor text passes the same test whether it
 * arrives as a token or is built from raw text. A bound secret is tied to one origin, compared
 * with a request's URL, and is overwritten when destroyed.
 */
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
        // The cast matters where char is signed: the bytes of a non-ASCII character would turn
        // negative and be refused as control characters.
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
    // Subtracting from the maximum avoids a sum that could wrap. With page_size 500 the largest
    // accepted offset is the maximum minus 500, so offset plus page_size still fits in 64 bits.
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

BoundSecret::~BoundSecret() {
    // Overwrite the secret's bytes before the buffer goes back to the allocator.
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

Result<void> check_bound_secret_origin(const BoundSecret& bound, const ProviderHttpRequest& request) {
    // A secret with no origin is refused too, since there is nothing to compare the URL with.
    if (bound.origin.empty() || !model::same_request_origin(bound.origin, request.url))
        return std::unexpected(StorageError::invalid_value("provider authentication"));
    return {};
}

ProblemClass failure_class_by_status(std::optional<std::uint16_t> status) noexcept {
    return storage::problem_class_for_http_status(status);
}

}  // namespace zevadev::connector_kit
