/*
 * Compiles a find and replace request into an RE2 pattern and applies it to text.
 * compile_find_replace checks sizes, escapes plain text, adds anchors for whole-cell search, and
 * limits nesting and program size before it builds a FindPattern. That object owns the compiled
 * expression, which matches and replace_all then use without changing it. A request for empty
 * cells only gets no pattern at all.
 */
#include "zevadev/model/find_replace.hpp"

#include <re2/re2.h>

namespace zevadev::model {
namespace {

constexpr std::int64_t kMaxProgramSize = 65'536;
constexpr int kMaxNesting = 50;

// RE2 reads a backslash before ASCII punctuation as that literal character, so escaping a
// character that has no special meaning, such as '&', does no harm.
bool needs_escape(char c) {
    for (const char special : std::string_view("#$&()*+-.?[\\]^{|}~")) {
        if (c == special) return true;
    }
    return false;
}

// RE2 has no nesting limit of its own beyond its parser's; count the depth of groups and
// classes before handing it the pattern.
int nesting_depth(std::string_view pattern) {
    // Only parentheses add depth. Classes are tracked so that a '(' inside one is not counted:
    // "((a)[(])" gives 2.
    int depth = 0;
    int deepest = 0;
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            // Skips the escaped character too, so "\(" opens no group and "\[" opens no class.
            ++i;
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
            continue;
        }
        if (c == '[') {
            in_class = true;
            // A leading ']' (or '^]') is a literal inside the class.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') ++i;
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') ++i;
        } else if (c == '(') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ')') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

struct FindPattern::Impl {
    std::unique_ptr<RE2> re;
};

// The constructor, destructor and moves are defined here because unique_ptr needs the complete
// Impl to destroy it. Moving leaves the source with a null impl_, so it must not be used for
// matching afterwards.
FindPattern::FindPattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FindPattern::~FindPattern() = default;
FindPattern::FindPattern(FindPattern&&) noexcept = default;
FindPattern& FindPattern::operator=(FindPattern&&) noexcept = default;

bool FindPattern::matches(std::string_view text) const {
    return RE2::PartialMatch(text, *impl_->re);
}

// Returns nothing when there was no match, which lets a caller tell that apart from a replacement
// that produced identical text. For example, "b*" on "abc" with "-" gives "-a--c-": empty matches
// at 0, 2 and 3, and "b" at 1.
std::optional<std::string> FindPattern::replace_all(std::string_view text,
                                                    std::string_view replacement,
                                                    bool expand_groups) const {
    const RE2& re = *impl_->re;
    const int groups = re.NumberOfCapturingGroups();
    // Slot 0 holds the whole match, so "$0" in an expanded replacement inserts it.
    std::vector<re2::StringPiece> match(static_cast<std::size_t>(groups) + 1);
    std::string out;
    std::size_t pos = 0;
    bool any = false;
    // Position text.size() is still tried, because a pattern may match the empty string at the
    // very end.
    while (pos <= text.size()) {
        if (!re.Match(text, pos, text.size(), RE2::UNANCHORED, match.data(),
                      static_cast<int>(match.size()))) {
            break;
        }
        any = true;
        // The match points into text, so subtracting the two pointers gives a byte offset.
        const auto begin = static_cast<std::size_t>(match[0].data() - text.data());
        const std::size_t end = begin + match[0].size();
        out.append(text.substr(pos, begin - pos));
        if (!expand_groups) {
            out.append(replacement);
        } else {
            for (std::size_t i = 0; i < replacement.size(); ++i) {
                const char c = replacement[i];
                if (c != '$' || i + 1 >= replacement.size()) {
                    out += c;
                    continue;
                }
                if (replacement[i + 1] == '$') {
                    out += '$';
                    ++i;
                    continue;
                }
                // The longest run of digits that names an existing group.
                std::size_t j = i + 1;
                int group = -1;
                std::size_t used = 0;
                int value = 0;
                // Reads at most three digits and remembers the last value that named a group. With
                // one group, "$12" becomes group 1 followed by a literal "2"; if no digits name a
                // group, the '$' is copied as it is.
                while (j < replacement.size() && replacement[j] >= '0' && replacement[j] <= '9' &&
                       j - i <= 3) {
                    value = value * 10 + (replacement[j] - '0');
                    if (value <= groups) {
                        group = value;
                        used = j - i;
                    }
                    ++j;
                }
                if (group < 0) {
                    out += c;
                    continue;
                }
                const auto& piece = match[static_cast<std::size_t>(group)];
                // A group that took no part in the match, such as the second in "(a)|(b)" on "a",
                // has null data and adds nothing.
                if (piece.data() != nullptr) out.append(piece.data(), piece.size());
                i += used;
            }
        }
        if (end == begin) {
            // An empty match: copy one character and move on so the scan always advances.
            if (begin < text.size()) {
                // Steps over UTF-8 continuation bytes, so that the next replacement is not
                // inserted in the middle of a character.
                std::size_t next = begin + 1;
                while (next < text.size() &&
                       (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
                    ++next;
                }
                out.append(text.substr(begin, next - begin));
                pos = next;
            } else {
                // One past the end stops the loop; staying at text.size() would find the same
                // empty match forever.
                pos = text.size() + 1;
            }
        } else {
            pos = end;
        }
    }
    if (!any) return std::nullopt;
    if (pos < text.size()) out.append(text.substr(pos));
    return out;
}

std::expected<CompiledFindReplace, StorageError> compile_find_replace(const FindReplaceSpec& spec) {
    if (spec.replacement.size() > kMaxReplacementBytes) {
        return std::unexpected(StorageError::invalid_value("replacement"));
    }
    // Returns before find is checked, so an empty-cell request may leave it empty.
    if (spec.only_empty) return CompiledFindReplace{spec.replacement, std::nullopt, false};
    if (spec.find.empty() || spec.find.size() > kMaxFindBytes) {
        return std::unexpected(StorageError::invalid_value("find"));
    }
    std::string source;
    if (spec.regex) {
        source = spec.find;
    } else {
        for (const char c : spec.find) {
            if (needs_escape(c)) source += '\\';
            source += c;
        }
    }
    // The group keeps both anchors around the whole pattern: without it "a|b" would become
    // "^a|b$", which also accepts "ax". Being non-capturing, it leaves group numbers unchanged,
    // but it uses one nesting level, so 49 remain for the pattern itself.
    if (spec.whole_cell) source = "^(?:" + source + ")$";
    if (nesting_depth(source) > kMaxNesting) {
        return std::unexpected(StorageError::invalid_value("find pattern"));
    }
    RE2::Options options;
    options.set_case_sensitive(!spec.case_insensitive);
    // 65,536 × 64 is a 4 MiB memory budget for RE2. The instruction count is checked separately
    // after compiling.
    options.set_max_mem(kMaxProgramSize * 64);
    options.set_log_errors(false);
    auto re = std::make_unique<RE2>(source, options);
    if (!re->ok() || re->ProgramSize() > kMaxProgramSize) {
        return std::unexpected(StorageError::invalid_value("find pattern"));
    }
    auto impl = std::make_unique<FindPattern::Impl>();
    impl->re = std::move(re);
    return CompiledFindReplace{spec.replacement, FindPattern(std::move(impl)), spec.regex};
}

}  // namespace zevadev::model
