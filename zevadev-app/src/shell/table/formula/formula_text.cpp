/*
 * Converts a formula's text between its stored form and its display form. Both directions walk the
 * tokenizer's field references in order, carry over what lies between them and rewrite the names
 * that match a source. Going to display form first replaces the sources' special stored forms by
 * plain text search; going to stored form also gathers the fields that the formula reads.
 */
#include "shell/table/formula/formula_text.hpp"

#include <algorithm>

#include "zevadev/formula/token.hpp"

namespace zevadev::app {

namespace {

// The names of the tokenizer's field reference spans "{name}" (name not empty), in order.
struct RefSpan {
    std::size_t start, end;
    std::string_view name;
};

// The names are views into `text`, so the spans must not outlive it or be used after it changes.
std::vector<RefSpan> reference_spans(std::string_view text) {
    std::vector<RefSpan> out;
    for (const auto& span : formula::tokenize_formula(text)) {
        if (span.kind != formula::FormulaSpanKind::FieldRef) continue;
        // The shortest span kept is three bytes, such as "{a}". An end past the text is dropped,
        // so the callers can cut by these offsets.
        if (span.end < span.start + 3 || span.end > text.size()) continue;
        if (text[span.start] != '{' || text[span.end - 1] != '}') continue;
        out.push_back(
            {span.start, span.end, text.substr(span.start + 1, span.end - span.start - 2)});
    }
    return out;
}

const FormulaSource* source_named(std::string_view name,
                                  const std::vector<FormulaSource>& sources) {
    // Ids are tried over the whole list before any label: with sources (id "a", label "b") and (id
    // "b", label "c"), "{b}" means the second.
    for (const auto& s : sources)
        if (s.id == name) return &s;
    const FormulaSource* found = nullptr;
    for (const auto& s : sources) {
        if (s.label != name) continue;
        if (found) return nullptr;  // two sources share the label: neither is meant
        found = &s;
    }
    return found;
}

}  // namespace

std::string source_reference_name(const FormulaSource& source) {
    const bool braces = source.label.find_first_of("{}") != std::string::npos;
    return braces || source.label.empty() ? source.id : source.label;
}

// With a source of id "f1" and label "Price" and no special forms, "{Price} * 2" becomes "{f1} *
// 2" and the referenced ids are just "f1".
StoredFormula formula_stored_text(std::string_view display,
                                  const std::vector<FormulaSource>& sources) {
    StoredFormula out;
    std::size_t at = 0;
    for (const auto& span : reference_spans(display)) {
        out.text.append(display.substr(at, span.start - at));
        at = span.end;
        const FormulaSource* source = source_named(span.name, sources);
        if (!source) {
            out.text.append(display.substr(span.start, span.end - span.start));
            continue;
        }
        const std::string& field = source->reference_id ? *source->reference_id : source->id;
        if (std::find(out.referenced_field_ids.begin(), out.referenced_field_ids.end(), field) ==
            out.referenced_field_ids.end())
            out.referenced_field_ids.push_back(field);
        out.text.append(source->stored_form ? *source->stored_form : "{" + source->id + "}");
    }
    out.text.append(display.substr(std::min(at, display.size())));
    return out;
}

std::string formula_display_text(std::string_view stored,
                                 const std::vector<FormulaSource>& sources) {
    std::string text(stored);
    for (const auto& s : sources) {
        // An empty stored form would match at every position, so it is skipped.
        if (!s.stored_form || s.stored_form->empty()) continue;
        const std::string shown = "{" + source_reference_name(s) + "}";
        // The search goes on after the inserted text; a label that itself contains the stored form
        // would otherwise be replaced again without end.
        for (std::size_t pos = text.find(*s.stored_form); pos != std::string::npos;
             pos = text.find(*s.stored_form, pos + shown.size()))
            text.replace(pos, s.stored_form->size(), shown);
    }
    std::string out;
    std::size_t at = 0;
    for (const auto& span : reference_spans(text)) {
        out.append(text, at, span.start - at);
        at = span.end;
        auto it = std::find_if(sources.begin(), sources.end(),
                               [&](const FormulaSource& s) { return s.id == span.name; });
        if (it == sources.end())
            out.append(text, span.start, span.end - span.start);
        else
            out.append("{" + source_reference_name(*it) + "}");
    }
    out.append(text, std::min(at, text.size()));
    return out;
}

}  // namespace zevadev::app
