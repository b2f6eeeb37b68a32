/*
 * Checks the brace tokens in email templates against the syntax of the vendor that will read them,
 * and collects the variable names they use. A method's arguments are walked along the catalog's
 * input declarations; each string declared as an email template goes through a recursive parser
 * that tells variables from spintax blocks. The first error ends the check and is reported with
 * the path of the argument. The names found can then be compared with the variables that are
 * listed or known.
 */
#include "zevadev/connector_kit/integration/spintax.hpp"

#include <array>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::connector_kit {

namespace json = platform::json;

namespace {

// The rows are built on the first call and live until the program ends, so callers may keep
// pointers into them.
const std::array<TemplateSyntax, 3>& built_in_rows() {
    static const std::array<TemplateSyntax, 3> rows = [] {
        // Filled in place: copying the rows into the array makes GCC 12 warn of its strings.
        std::array<TemplateSyntax, 3> out;
        TemplateSyntax& emailbison = out[0];
        emailbison.name = "emailbison";
        emailbison.variable_open = "{";
        emailbison.variable_close = "}";
        // Variables and spintax share the same braces here, so the parser decides by content:
        // `{FIRST_NAME}` has one part and is a variable, `{Hi|Hello}` has two and is spintax.
        emailbison.spintax = SpintaxSyntax{"{", "}", '|'};
        emailbison.variable_upper = true;
        emailbison.variables = {"FIRST_NAME", "LAST_NAME", "EMAIL",           "TITLE",
                                "COMPANY",    "NOTES",     "SENDER_FULL_NAME"};
        emailbison.list_method = "custom_variables_list";
        emailbison.create_method = "custom_variables_create";
        TemplateSyntax& instantly = out[1];
        instantly.name = "instantly";
        instantly.variable_open = "{{";
        instantly.variable_close = "}}";
        // This opening contains the variable opening `{{`, so the parser has to prefer the longer
        // match. It also ends in a letter, which means that a separator must come before the first
        // option: `{{RANDOM | Hi | Hello}}`.
        instantly.spintax = SpintaxSyntax{"{{RANDOM", "}}", '|'};
        instantly.fallback_separator = '|';
        instantly.bulk_push_max = 1000;
        TemplateSyntax& smartlead = out[2];
        smartlead.name = "smartlead";
        smartlead.variable_open = "{{";
        smartlead.variable_close = "}}";
        smartlead.spintax = SpintaxSyntax{"{", "}", '|'};
        smartlead.bulk_push_max = 400;
        return out;
    }();
    return rows;
}

// Tells whether a spintax opening is a word, as in `{{RANDOM`, and not only braces. Empty text
// gives false.
bool ends_in_letter(std::string_view text) {
    if (text.empty()) return false;
    // The last code point.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // UTF-8 continuation bytes have the form 10xxxxxx; stepping back over them lands on the lead
    // byte, where decoding must start.
    std::size_t pos = start;
    return model::is_alphabetic(model::next_code_point(text, pos));
}

bool has_lower(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = model::next_code_point(text, pos);
        if ((c >= U'a' && c <= U'z') || model::is_lowercase(c)) return true;
    }
    return false;
}

// `undecided` means that both openings match and the spintax one is not longer; the choice then
// waits until the content has been split.
enum class BlockKind { spintax, variable, undecided };

// State of one validation run. `names` grows in the order in which variables close and keeps
// duplicates. `syntax` and `text` are borrowed and must outlive the parser.
struct Parser {
    const TemplateSyntax& syntax;
    std::string_view text;
    std::vector<std::string> names;

    // Parses from `pos` until `closer` (or the end without one); returns the position of the
    // closer, or the message.
    std::expected<std::size_t, std::string> parse(std::size_t pos, std::optional<std::string_view> closer,
                                                  int depth) {
        while (true) {
            // Only braces matter to the parser; plain text between them is skipped, and there is
            // no escape for a literal brace.
            const std::size_t at = text.find_first_of("{}", pos);
            if (at == std::string_view::npos) {
                if (closer) return std::unexpected(std::string("a brace block is never closed"));
                return text.size();
            }
            const std::string_view rest = text.substr(at);
            if (rest.front() == '}') {
                // The whole closer must match, so with `}}` expected a single `}` is an error. At
                // the top level there is no closer and a closing brace is refused.
                if (closer && rest.starts_with(*closer)) return at;
                return std::unexpected(std::string("a closing brace closes nothing"));
            }
            const bool may_spin = syntax.spintax && rest.starts_with(syntax.spintax->open);
            const bool may_var = rest.starts_with(syntax.variable_open);
            if (!may_spin && !may_var) {
                return std::unexpected(
                    std::string("this vendor reads no brace token here; check its variable and spintax syntax"));
            }
            BlockKind kind = BlockKind::variable;
            std::string_view open = syntax.variable_open;
            std::string_view close = syntax.variable_close;
            // With both openings matching, the longer spintax one wins: `{{RANDOM` beats `{{`.
            // Were variables tried first, the block would be read as a variable named RANDOM with
            // a fallback.
            if (may_spin && (!may_var || syntax.spintax->open.size() > syntax.variable_open.size())) {
                kind = BlockKind::spintax;
                open = syntax.spintax->open;
                close = syntax.spintax->close;
            } else if (may_spin && may_var) {
                kind = BlockKind::undecided;
            }
            // Bounds the recursion. The top level has depth 0, so 16 nested blocks pass and the
            // 17th is refused.
            if (depth > 15) return std::unexpected(std::string("brace blocks nest too deeply"));
            const std::size_t inside_start = at + open.size();
            // The content is parsed before the block itself is classified, so variables inside
            // spintax options are already in `names` when the options are checked.
            auto end = parse(inside_start, close, depth + 1);
            if (!end) return end;
            const std::string_view inside = text.substr(inside_start, *end - inside_start);
            pos = *end + close.size();

            bool spin = kind == BlockKind::spintax;
            std::vector<std::string> parts;
            if (kind != BlockKind::variable && syntax.spintax) {
                parts = split_spintax_options(inside, syntax.spintax->separator);
                if (kind == BlockKind::undecided) {
                    // When the variable opening is the longer one, as with `{{` against `{`, the
                    // block stays a variable. Only identical openings let the number of options
                    // decide.
                    spin = syntax.spintax->open == syntax.variable_open && parts.size() >= 2;
                }
            }
            if (spin) {
                // After a word opening the text before the first separator is not an option. In
                // `{{RANDOM | Hi | Hello}}` the parts are a blank, Hi and Hello; the blank is
                // dropped and two options remain. The split returns at least one part, so front()
                // exists.
                if (ends_in_letter(syntax.spintax->open)) {
                    if (!model::is_blank(parts.front())) {
                        return std::unexpected(std::string("spintax options start after a separator"));
                    }
                    parts.erase(parts.begin());
                }
                // Reached by `{Hi}` where variables need double braces, and by `{{RANDOM | Hi}}`
                // once its leading blank is gone.
                if (parts.size() < 2) return std::unexpected(std::string("spintax needs at least two options"));
                for (const auto& part : parts) {
                    if (model::is_blank(part)) return std::unexpected(std::string("spintax has an empty option"));
                }
                continue;
            }
            // Nested blocks are allowed in spintax only. `{a{FIRST_NAME}}` parses inside, but its
            // outer block has a single part, counts as a variable and is refused here.
            if (inside.find_first_of("{}") != std::string_view::npos) {
                return std::unexpected(
                    std::string("a variable holds another brace token: wrong brace family for this vendor"));
            }
            std::string_view name = inside;
            // Cuts off the fallback, so `{{first_name | there}}` gives first_name after trimming.
            // Without a separator find() returns npos and substr keeps the whole text.
            if (syntax.fallback_separator) name = name.substr(0, name.find(*syntax.fallback_separator));
            name = model::trim_white_space(name);
            if (name.empty()) return std::unexpected(std::string("a variable has no name"));
            if (syntax.variable_upper && has_lower(name)) {
                return std::unexpected(std::string("variable names must be UPPERCASE for this vendor"));
            }
            names.emplace_back(name);
        }
    }
};

// Follows declared inputs only, so an undeclared argument is not looked at, and a value of another
// shape is passed over without an error. `names` may already hold earlier finds when a failure is
// returned.
std::expected<void, TemplateCheckFailure> walk(const TemplateSyntax& syntax, const std::vector<CatalogInput>& inputs,
                                               const json::Value& value, const std::string& prefix,
                                               std::set<std::string>& names) {
    if (!value.is_object()) return {};
    for (const CatalogInput& input : inputs) {
        const json::Value* member = value.find(input.key);
        if (member == nullptr) continue;
        const std::string path = prefix + input.key;
        if (input.format == std::optional<std::string>("email_template") && member->is_string()) {
            auto found = validate_template_text(syntax, member->as_string());
            if (!found) return std::unexpected(TemplateCheckFailure{path, found.error()});
            names.insert(found->begin(), found->end());
        }
        if (member->is_array()) {
            for (std::size_t i = 0; i < member->items().size(); ++i) {
                // The same item declarations apply to each element, and the index goes into the
                // path, giving for example `steps[0].body`. Elements that are not objects return
                // at once from the nested call.
                if (auto ok = walk(syntax, input.items, member->items()[i], path + "[" + std::to_string(i) + "].", names);
                    !ok) {
                    return ok;
                }
            }
        } else if (member->is_object()) {
            if (auto ok = walk(syntax, input.items, *member, path + ".", names); !ok) return ok;
        }
    }
    return {};
}

}  // namespace

// The id must match exactly, including case. A null result means that no syntax is known for this
// provider; otherwise the pointer refers to the static rows.
const TemplateSyntax* vendor_template_syntax(std::string_view provider_id) {
    for (const auto& row : built_in_rows()) {
        if (row.name == provider_id) return &row;
    }
    return nullptr;
}

// Splits only at separators outside nested braces and keeps those braces in the parts: `a|{b|c}|d`
// gives `a`, `{b|c}` and `d`. Empty parts are kept, and empty text gives one empty part, so the
// result has at least one element.
std::vector<std::string> split_spintax_options(std::string_view text, char separator) {
    std::vector<std::string> parts(1);
    std::size_t depth = 0;
    for (const char c : text) {
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            // A stray closing brace must not wrap the unsigned depth, which would hide the
            // separators that follow.
            if (depth > 0) --depth;
        } else if (c == separator && depth == 0) {
            parts.emplace_back();
            continue;
        }
        parts.back() += c;
    }
    return parts;
}

// Returns the names in parse order, repeats included, or the message of the first error. With no
// closer at the top level, the parse succeeds only by reaching the end of the text.
std::expected<std::vector<std::string>, std::string> validate_template_text(const TemplateSyntax& syntax,
                                                                            std::string_view text) {
    Parser parser{syntax, text, {}};
    if (auto done = parser.parse(0, std::nullopt, 0); !done) return std::unexpected(done.error());
    return std::move(parser.names);
}

// An unknown vendor, a vendor without syntax and an unknown method give an empty set, not an
// error, so an empty result does not prove that a template was checked.
std::expected<std::set<std::string>, TemplateCheckFailure> template_variables_of_method(
    std::string_view provider_id, std::string_view method_id, const json::Value& arguments,
    const ProviderCatalog& catalog) {
    std::set<std::string> names;
    const TemplateSyntax* syntax = vendor_template_syntax(provider_id);
    if (syntax == nullptr || !syntax->has_syntax) return names;
    const CatalogMethod* method = catalog.find_method(provider_id, method_id);
    if (method == nullptr) return names;
    if (auto ok = walk(*syntax, method->inputs, arguments, "", names); !ok) return std::unexpected(ok.error());
    return names;
}

// Compares without regard to ASCII case but returns the spelling used in the template, in set
// order. Two spellings of one missing name are therefore both returned.
std::vector<std::string> unlisted_template_variables(const std::set<std::string>& used,
                                                     const std::vector<std::string>& listed,
                                                     const std::set<std::string>& known) {
    std::vector<std::string> out;
    for (const std::string& name : used) {
        const auto same = [&](const std::string& other) { return model::ascii_iequals(name, other); };
        if (std::none_of(listed.begin(), listed.end(), same) && std::none_of(known.begin(), known.end(), same)) {
            out.push_back(name);
        }
    }
    return out;
}

}  // namespace zevadev::connector_kit
