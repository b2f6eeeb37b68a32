/*
 * Builds the option lists behind the pickers, searches them and writes a pick into the filter and
 * sort rows. field_pick_options and filter_row_operator_options supply the choices, and
 * make_field_picks wraps them with every option matched. search_field_picks then ranks labels
 * against the typed text and refills matches, whose entries are option indexes, together with the
 * selection. The pick functions change the table state and keep a filter row's operator and value
 * consistent with its field. Text is compared lowercased and by code point.
 */
#include "shell/table/controls/fields.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "shell/table/view_query/view_query.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::app {

namespace {

using Op = query::FilterOperator;

constexpr std::string_view kTextIcon = "type";
constexpr std::string_view kDateIcon = "calendar";

// next_code_point moves pos forward, which is what ends the loop. Working on code points lets the
// chain cut a word between characters, not inside a multi-byte one.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < text.size()) out.push_back(model::next_code_point(text, pos));
    return out;
}

bool is_word_char(char32_t c) {
    return (c < 0x80 &&
            ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) ||
           model::is_alphabetic(c) || model::is_numeric(c);
}

// Splits at every character that is not a letter or digit, and runs of separators give no empty
// words: "due-date (utc)" becomes due, date, utc.
std::vector<std::u32string> words_of(const std::u32string& text) {
    std::vector<std::u32string> words;
    std::u32string word;
    for (char32_t c : text) {
        if (is_word_char(c)) {
            word.push_back(c);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has no promised content, so it is cleared before the next word
            // is collected.
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool starts_with(std::u32string_view text, std::u32string_view prefix) {
    // substr stops at the end of a shorter text, and an empty prefix matches everything, which is
    // how an empty search keeps all options.
    return text.substr(0, prefix.size()) == prefix;
}

// The chain from (query offset, word), each pair decided at most once, and likewise whether the
// rest chains from some word after a given one. Without the memo a query of like words tries
// every split again from every later word, exponential in the query's length.
class PrefixChain {
public:
    // The query and words are only viewed, so both must outlive the object. stride_ is declared
    // before the two tables because their sizes are computed from it.
    PrefixChain(std::u32string_view query, std::span<const std::u32string> words)
        : query_(query),
          words_(words),
          stride_(words.size() + 1),
          holds_((query.size() + 1) * stride_, kUnknown),
          later_((query.size() + 1) * stride_, kUnknown) {}

    bool holds(std::size_t offset, std::size_t word) {
        if (word >= words_.size()) return false;
        // The reference stays valid through the recursion in decide, as the tables never change
        // size after construction.
        auto& known = holds_[offset * stride_ + word];
        if (known == kUnknown) known = decide(offset, word) ? kHolds : kFails;
        return known == kHolds;
    }

private:
    static constexpr std::uint8_t kUnknown = 0, kHolds = 1, kFails = 2;

    // The rest from `offset` chains from some word after `word`.
    bool later(std::size_t offset, std::size_t word) {
        if (word + 1 >= words_.size()) return false;
        auto& known = later_[offset * stride_ + word];
        // Either the very next word takes up the query or a later one does, so a chain may skip
        // words.
        if (known == kUnknown)
            known = holds(offset, word + 1) || later(offset, word + 1) ? kHolds : kFails;
        return known == kHolds;
    }

    // Finds how many characters the word shares with the query at offset, then tries the longest
    // piece first and shorter ones after it. For "laste" over last, team, the piece "last" leaves
    // "e", which team does not start with; "las" leaves "te", which it does.
    bool decide(std::size_t offset, std::size_t word) {
        const std::u32string& w = words_[word];
        std::size_t common = 0;
        while (offset + common < query_.size() && common < w.size() &&
               query_[offset + common] == w[common])
            ++common;
        for (std::size_t cut = common; cut >= 1; --cut) {
            if (offset + cut == query_.size() || later(offset + cut, word)) return true;
        }
        // Taking no character at all is not tried, so each word used in a chain gives at least
        // one.
        return false;
    }

    std::u32string_view query_;
    std::span<const std::u32string> words_;
    std::size_t stride_;
    std::vector<std::uint8_t> holds_;  // [offset * stride + word]
    std::vector<std::uint8_t> later_;
};

// A chain takes its pieces from the words in order, so the query's characters must appear in
// that order within the words: a cheap test that spares most labels the chain's table.
bool in_order_within(std::u32string_view query, std::span<const std::u32string> words) {
    std::size_t at = 0;
    for (const auto& w : words)
        for (char32_t c : w)
            if (at < query.size() && query[at] == c) ++at;
    // Passing is necessary but not enough: "at" is found in order within last, team, yet no word
    // starts with "a", so the chain still fails.
    return at == query.size();
}

std::shared_ptr<const PreparedLabels> prepare_labels(
    std::shared_ptr<const std::vector<std::string>> labels) {
    auto out = std::make_shared<PreparedLabels>();
    // Holding the source list lets search_field_picks tell by pointer whether this preparation
    // still fits.
    out->source = labels;
    for (const auto& label : *labels) {
        out->lowered.push_back(code_points(model::unicode_lower(label)));
        out->words.push_back(words_of(out->lowered.back()));
    }
    return out;
}

std::vector<Op> offered_operators(const TableToolsState& state, std::size_t field_index,
                                  const std::optional<std::string>& path, Op op) {
    // A throwaway row asks which operators a field would offer before the real row is changed.
    FilterRow probe;
    probe.field_index = field_index;
    probe.path = path;
    probe.op = op;
    return operators_for_condition(state, probe);
}

}  // namespace

FieldPicks make_field_picks(FieldPickOptions options, PickerKind kind) {
    FieldPicks picks;
    // Counted before options is moved away; null labels count as an empty list.
    const std::size_t count = options.labels ? options.labels->size() : 0;
    picks.options = std::move(options);
    picks.matches.resize(count);
    for (std::size_t i = 0; i < count; ++i) picks.matches[i] = i;
    picks.element_id_name = kind == PickerKind::FilterOperator ? "operator-option" : "field-option";
    return picks;
}

FieldPickOptions field_pick_options(const std::vector<model::Field>& fields,
                                    const std::vector<std::string>& icons,
                                    const TableToolsState& state) {
    std::vector<std::string> labels, option_icons;
    std::vector<FieldPickValue> values;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string icon = i < icons.size() ? icons[i] : std::string(kTextIcon);
        const auto* entries =
            i < state.json_path_entries.size() ? &state.json_path_entries[i] : nullptr;
        // A field with path entries is offered once per path and not by itself. One plain field
        // and one with three paths give four options, so an option's index is not its field's
        // index.
        if (entries && !entries->empty()) {
            for (const auto& entry : *entries) {
                labels.push_back(fields[i].label + " \u203a " + entry.label);
                option_icons.push_back(icon);
                values.push_back({i, entry.path});
            }
            continue;
        }
        labels.push_back(fields[i].label);
        option_icons.push_back(icon);
        values.push_back({i, std::nullopt});
    }
    labels.emplace_back("Created time");
    option_icons.emplace_back(kDateIcon);
    // The two time options belong to no entry of fields and are told apart by path alone.
    values.push_back({no_field, std::string("_created_at")});
    labels.emplace_back("Last modified time");
    option_icons.emplace_back(kDateIcon);
    values.push_back({no_field, std::string("_modified_at")});
    return {std::make_shared<const std::vector<std::string>>(std::move(labels)),
            std::make_shared<const std::vector<std::string>>(std::move(option_icons)),
            std::make_shared<const std::vector<FieldPickValue>>(std::move(values))};
}

float field_picker_popup_width(std::span<const std::string> labels) {
    std::size_t longest = 0;
    for (const auto& label : labels) longest = std::max(longest, model::count_code_points(label));
    // Clamped to 200 to 320: 18 characters want 199 and get 200, 20 get 214, and 35 want 327 and
    // get 320.
    const double wanted = std::ceil(static_cast<double>(longest) * 7.5 + 64.0);
    return static_cast<float>(std::min(320.0, std::max(200.0, wanted)));
}

std::string_view operator_label(query::FilterOperator op) {
    // Indexed by the operator's numeric value, so the order must follow the enum. A label left out
    // would shift those after it and leave the last one blank without a compile error.
    static constexpr std::array<std::string_view, query::kFilterOperatorCount> kLabels = {
        "Is empty",
        "Is not empty",
        "Is",
        "Is not",
        "Contains",
        "Does not contain",
        "Starts with",
        "Ends with",
        "Domain is",
        "Is one of",
        "Is none of",
        "Equals",
        "Does not equal",
        "Less than",
        "Less than or equal",
        "Greater than",
        "Greater than or equal",
        "Is checked",
        "Is not checked",
        "Is before",
        "Is after",
        "Is on or before",
        "Is on or after",
        "Is between",
        "Has any of",
        "Has all of",
        "Has none of",
        "Is exactly",
        "Found by"};
    const auto index = static_cast<std::size_t>(op);
    return index < kLabels.size() ? kLabels[index] : std::string_view();
}

OperatorOptions filter_row_operator_options(const TableToolsState& state, std::size_t row) {
    OperatorOptions out;
    if (row >= state.filter_rows.size()) return out;
    const auto& r = state.filter_rows[row];
    out.operators = operators_for_condition(state, r);
    for (std::size_t i = 0; i < out.operators.size(); ++i) {
        out.labels.emplace_back(operator_label(out.operators[i]));
        // The position is set only if the row's operator is among those offered.
        if (out.operators[i] == r.op) out.position = i;
    }
    return out;
}

// Prefers the exact field and path, then the first option of the same field. With values (0,
// none), (1, a), (1, b), field 1 with path b gives 2, and with an unlisted path c gives 1.
std::optional<std::size_t> current_field_option(std::span<const FieldPickValue> values,
                                                std::size_t field_index,
                                                const std::optional<std::string>& path) {
    std::optional<std::size_t> same_field;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i].field_index != field_index) continue;
        if (values[i].path == path) return i;
        if (!same_field) same_field = i;
    }
    if (same_field) return same_field;
    if (field_index < values.size()) return field_index;
    return std::nullopt;
}

bool word_prefix_chain(std::u32string_view query, std::span<const std::u32string> words,
                       std::size_t first) {
    if (query.empty() || first >= words.size()) return false;
    // Builds fresh tables for one question; the search keeps one PrefixChain per label instead, so
    // that all starting words share its answers.
    return PrefixChain(query, words).holds(0, first);
}

void search_field_picks(FieldPicks& picks, std::string_view query) {
    const std::u32string q = code_points(model::unicode_lower(query));
    const auto& labels = picks.options.labels;
    // Compares pointers, not contents, so typing into an open list reuses the lowered words until
    // the label list itself is replaced.
    if (labels && (!picks.prepared || picks.prepared->source != labels))
        picks.prepared = prepare_labels(labels);
    std::vector<std::pair<int, std::size_t>> ranked;
    for (std::size_t i = 0; labels && i < labels->size(); ++i) {
        const std::u32string& label = picks.prepared->lowered[i];
        const auto& words = picks.prepared->words[i];
        // The lower the rank the better: the label starts with the text, then one of its words
        // does, then the text occurs anywhere, then it chains over word beginnings. An empty text
        // gives every label rank 0.
        int rank = -1;
        if (starts_with(label, q)) {
            rank = 0;
        } else if (std::any_of(words.begin(), words.end(),
                               [&](const std::u32string& w) { return starts_with(w, q); })) {
            rank = 1;
        } else if (label.find(q) != std::u32string::npos) {
            // Words hold no separators, so a text containing a space can match through the whole
            // label but never through the chain.
            rank = 2;
        } else if (!q.empty() && !words.empty() && in_order_within(q, words)) {
            PrefixChain chain(q, words);
            for (std::size_t k = 0; k < words.size() && rank < 0; ++k)
                if (chain.holds(0, k)) rank = 3;
        }
        if (rank >= 0) ranked.emplace_back(rank, i);
    }
    // Pairs sort by rank and then by option index, so equally good matches keep their original
    // order.
    std::sort(ranked.begin(), ranked.end());
    picks.matches.clear();
    for (const auto& [rank, index] : ranked) picks.matches.push_back(index);
    picks.query = std::string(query);
    picks.selected.reset();
    // Typed text selects the best match, so Enter takes it. With empty text the row's present
    // choice is selected instead, and nothing if there is none.
    if (!q.empty()) {
        if (!picks.matches.empty()) picks.selected = 0;
    } else if (picks.current) {
        const auto at = std::find(picks.matches.begin(), picks.matches.end(), *picks.current);
        if (at != picks.matches.end())
            picks.selected = static_cast<std::size_t>(at - picks.matches.begin());
    }
}

void pick_filter_field(TableToolsState& state, std::size_t row, std::size_t field_index,
                       std::optional<std::string> path) {
    if (row >= state.filter_rows.size()) return;
    auto& r = state.filter_rows[row];
    // Asked before path is moved into the row below.
    const auto offered = offered_operators(state, field_index, path, r.op);
    r.field_index = field_index;
    r.path = std::move(path);
    // The old operator survives if the new field offers it too, else the first offered one
    // replaces it. When nothing is offered the operator is left alone.
    if (!offered.empty() && std::find(offered.begin(), offered.end(), r.op) == offered.end())
        r.op = offered.front();
    if (is_no_value_operator(r.op)) r.value_text.clear();
}

bool pick_filter_operator(TableToolsState& state, std::size_t row, std::size_t position) {
    if (row >= state.filter_rows.size()) return false;
    auto& r = state.filter_rows[row];
    // The list is worked out again from the row, so position is right only while the row's field
    // and path are those the picker was opened with.
    const auto offered = operators_for_condition(state, r);
    if (position >= offered.size()) return false;
    r.op = offered[position];
    // True is returned only for an operator that takes no value, whose leftover text is then
    // cleared; a refused pick also returns false.
    if (!is_no_value_operator(r.op)) return false;
    r.value_text.clear();
    return true;
}

void pick_sort_field(TableToolsState& state, std::size_t row, std::size_t field_index,
                     std::optional<std::string> path) {
    if (row >= state.sort_rows.size()) return;
    // Only the field and path are replaced; whatever else the sort row holds stays.
    state.sort_rows[row].field_index = field_index;
    state.sort_rows[row].path = std::move(path);
}

}  // namespace zevadev::app
