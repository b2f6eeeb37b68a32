/*
 * Turns byte ranges of an input's text into chips and finds the unfinished query before the
 * cursor. A chip is rebuilt from the name between the braces and accepted only when the rebuilt
 * text equals the original bytes, so its range and text agree. Positions are UTF-8 byte offsets,
 * checked against character boundaries before the text is cut.
 */
#include "shell/ui/reference_chips.hpp"

namespace zevadev::app {

namespace {

bool on_boundary(std::string_view text, std::size_t at) {
    // Both tests come before the index below, so an offset at or past the end never reads a byte.
    if (at > text.size()) return false;
    if (at == text.size()) return true;
    // UTF-8 continuation bytes look like 10xxxxxx, so the mask gives 0x80 exactly when the offset
    // falls inside a character.
    return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

ReferenceChip make_reference_chip(std::string_view name, bool required) {
    ReferenceChip chip;
    chip.display = std::string(name) + (required ? "!" : "");
    chip.text = "{" + chip.display + "}";
    constexpr std::string_view kArrow = " \u2192 ";
    if (auto arrow = name.find(kArrow); arrow != std::string_view::npos) {
        std::string_view rest = name.substr(arrow + kArrow.size());
        // Without this, "A → /items/" would get an empty label instead of "items".
        if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
        auto slash = rest.rfind('/');
        chip.label = std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
    } else {
        chip.label = std::string(name);
    }
    return chip;
}

std::optional<ReferenceChip> reference_chip_for_span(std::string_view text, std::size_t start,
                                                     std::size_t end) {
    if (start >= end || end > text.size() || !on_boundary(text, start) || !on_boundary(text, end))
        return std::nullopt;
    if (end - start < 2 || text[start] != '{' || text[end - 1] != '}') return std::nullopt;
    std::string_view inner = text.substr(start + 1, end - start - 2);
    ReferenceChip chip;
    if (inner.empty()) {
        chip = make_reference_chip("", false);
    } else if (inner.back() == '!') {
        std::string_view name = inner.substr(0, inner.size() - 1);
        // The trimming makes "{name !}" rebuild as "{name!}", which then fails the comparison
        // below and gives no chip.
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\n'))
            name.remove_suffix(1);
        chip = make_reference_chip(name, true);
    } else {
        chip = make_reference_chip(inner, false);
    }
    if (chip.text != text.substr(start, end - start)) return std::nullopt;
    chip.start = start;
    chip.end = end;
    return chip;
}

std::optional<std::pair<std::string, std::size_t>> field_query_at_cursor(std::string_view text,
                                                                         std::size_t cursor,
                                                                         char trigger) {
    if (!on_boundary(text, cursor)) return std::nullopt;
    // At cursor 0, cursor - 1 would wrap round and search the whole text. For "ab @na" with the
    // cursor at 6 the trigger is found at 3 and the query is "na".
    const std::size_t at = cursor == 0 ? std::string_view::npos : text.rfind(trigger, cursor - 1);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view query = text.substr(at + 1, cursor - at - 1);
    if (query.find_first_of("\n{}") != std::string_view::npos) return std::nullopt;
    return std::pair{std::string(query), at};
}

}  // namespace zevadev::app
