// Line wrapping for every measurer: ICU finds the break opportunities (Unicode line breaking)
// and the measurer's own widths decide where lines end, so wrapped text agrees with what
// layout measured and painting draws.
#include "zevadev/ui/layout.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

namespace zevadev::ui {
namespace {

// Opening a break iterator loads ICU's rules; each thread keeps one of each kind.
struct Breakers {
    UBreakIterator* line = nullptr;
    UBreakIterator* character = nullptr;
    Breakers() {
        UErrorCode st = U_ZERO_ERROR;
        line = ubrk_open(UBRK_LINE, "", nullptr, 0, &st);
        if (U_FAILURE(st)) line = nullptr;
        st = U_ZERO_ERROR;
        character = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &st);
        if (U_FAILURE(st)) character = nullptr;
    }
    ~Breakers() {
        if (line) ubrk_close(line);
        if (character) ubrk_close(character);
    }
    Breakers(const Breakers&) = delete;
    Breakers& operator=(const Breakers&) = delete;
};

Breakers& breakers() {
    thread_local Breakers b;
    return b;
}

// Byte offsets of the breaks of `text` found by `it`, from 0 to text.size(). Without an
// iterator (ICU failed to load its rules) the whole text is one piece. The iterator keeps a
// shallow clone of the text, unused until the next call gives it another.
std::vector<std::size_t> breaks(UBreakIterator* it, std::string_view text) {
    std::vector<std::size_t> out{0};
    UErrorCode st = U_ZERO_ERROR;
    UText* ut =
        it ? utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &st) : nullptr;
    if (ut && U_SUCCESS(st)) {
        ubrk_setUText(it, ut, &st);
        if (U_SUCCESS(st))
            for (int32_t p = ubrk_next(it); p != UBRK_DONE; p = ubrk_next(it))
                out.push_back(static_cast<std::size_t>(p));
    }
    if (ut) utext_close(ut);
    if (out.back() != text.size()) out.push_back(text.size());
    return out;
}

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

template <class F>
void for_each_paragraph(std::string_view text, F&& f) {
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = text.find('\n', start);
        f(text.substr(start, nl == std::string_view::npos ? text.npos : nl - start));
        if (nl == std::string_view::npos) return;
        start = nl + 1;
    }
}

}  // namespace

std::vector<std::string> TextMeasurer::wrap(std::string_view text, const ResolvedText& style,
                                            double max_width) {
    std::vector<std::string> lines;
    constexpr double slack = 0.01;
    for_each_paragraph(text, [&](std::string_view para) {
        std::string line;
        double full_w = 0;  // width of `line`, its trailing spaces included
        auto flush = [&] {
            lines.emplace_back(trim_spaces(line));
            line.clear();
            full_w = 0;
        };
        auto bounds = breaks(breakers().line, para);
        for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
            std::string_view piece = para.substr(bounds[i], bounds[i + 1] - bounds[i]);
            std::string_view word = trim_spaces(piece);
            double word_w = word.empty() ? 0 : width(word, style);
            double space_w =
                word.size() == piece.size() ? 0 : width(piece.substr(word.size()), style);
            if (!line.empty() && full_w + word_w > max_width + slack) flush();
            if (line.empty() && word_w > max_width + slack) {
                // A word wider than the line: as many characters as fit on each line.
                auto chars = breaks(breakers().character, word);
                std::size_t from = 0;
                double w = 0;
                for (std::size_t k = 0; k + 1 < chars.size(); ++k) {
                    std::string_view ch = word.substr(chars[k], chars[k + 1] - chars[k]);
                    double cw = width(ch, style);
                    if (chars[k] > from && w + cw > max_width + slack) {
                        lines.emplace_back(word.substr(from, chars[k] - from));
                        from = chars[k];
                        w = 0;
                    }
                    w += cw;
                }
                line = std::string(word.substr(from));
                line += piece.substr(word.size());
                full_w = w + space_w;
                continue;
            }
            line += piece;
            full_w += word_w + space_w;
        }
        flush();
    });
    return lines;
}

double TextMeasurer::min_content_width(std::string_view text, const ResolvedText& style) {
    double widest = 0;
    for_each_paragraph(text, [&](std::string_view para) {
        auto bounds = breaks(breakers().line, para);
        for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
            std::string_view word = trim_spaces(para.substr(bounds[i], bounds[i + 1] - bounds[i]));
            if (!word.empty()) widest = std::max(widest, width(word, style));
        }
    });
    return widest;
}

}  // namespace zevadev::ui
