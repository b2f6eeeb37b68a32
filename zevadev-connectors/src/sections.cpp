// Results, error rules, object listings, method catalog entries, request sides, outputs and
// pages.

#include <algorithm>

#include "reading.hpp"

namespace zevadev::connectors::detail {

namespace {

// Tables like this one are tied to an enum by position: into_name casts the index of the name it
// finds, so `record`, at index 3, becomes the enumerator with value 3. Reordering a table without
// its enum changes the meaning of definitions and gives no compile error.
constexpr std::string_view capability_names[] = {"email_finder", "email_validation", "phone_finder",
                                                 "record",       "action",           "list_import"};
// read_rule relies on these positions twice: the index becomes a RuleTest, and indexes 0 and 1 are
// the two tests that carry a value. A new test with a value also needs a branch there.
constexpr std::string_view test_names[] = {"equals", "is",   "blank", "present",
                                           "filled", "zero", "any"};
// The order also draws a line. read_error_rules accepts a class up to and including
// `provider_error`, at index 6, and refuses the names after it, so a name inserted on the wrong
// side changes what an error rule may say.
constexpr std::string_view problem_names[] = {"auth_failed",
                                              "forbidden",
                                              "payment_required",
                                              "invalid_input",
                                              "rate_limited",
                                              "provider_unavailable",
                                              "provider_error",
                                              "provider_circuit_open",
                                              "provider_response_lost",
                                              "response_too_large",
                                              "stopped",
                                              "no_credits",
                                              "credential_unavailable",
                                              "answer_mismatch",
                                              "internal"};

// The cast has no range check of its own; it relies on read_name returning an index into `names`
// and on the table being no longer than the enum. When the read fails, `out` keeps its old value.
template <class E>
json::ReadResult into_name(const Reader& v, Names names, E& out) {
    auto n = read_name(v, names);
    if (!n) return std::unexpected(std::move(n.error()));
    out = static_cast<E>(*n);
    return {};
}
// Gives the array readers here one expected-type text and a fixed callback result, so `f` may be a
// lambda whose own return type is deduced.
template <class F>
json::ReadResult each_item(const Reader& v, F&& f) {
    return v.read_array("a sequence", [&](std::size_t i, const Reader& item) -> json::ReadResult {
        return f(i, item);
    });
}

// The same flags serve both forms, so a rule must give its four values as an object and as an
// array alike. The callback's index follows the order of `fields`; a new key needs its flag and
// its case at the same position.
json::ReadResult read_rule(const Reader& r, ResultRule& rule) {
    static constexpr std::string_view fields[] = {"at", "test", "class", "billable"};
    static constexpr bool required[] = {true, true, true, true};
    return read_record(
        r, {"struct RuleFile", fields}, required, required,
        [&](std::size_t i, const Reader& v) -> json::ReadResult {
            switch (i) {
                case 0:
                    return into(v, rule.at);
                case 1: {
                    const json::VariantForm form{test_names, "a string or map"};
                    // A test is written as a bare name or as an object with the name as its key.
                    // `payload` is null for the bare name: `"blank"` passes that way, while
                    // `"equals"` alone fails because there is nothing to compare with.
                    auto t = v.read_variant(
                        form, [&](std::size_t index, const Reader* payload) -> json::ReadResult {
                            if (index == 0) {
                                if (!payload)
                                    return std::unexpected(
                                        json::invalid_type("unit variant", "newtype variant"));
                                return into(*payload, rule.equals);
                            }
                            if (index == 1) {
                                if (!payload)
                                    return std::unexpected(
                                        json::invalid_type("unit variant", "newtype variant"));
                                return into(*payload, rule.is);
                            }
                            // The tests from index 2 on take no value. If one was written as an
                            // object, what it holds must still read as a unit.
                            if (payload) return payload->read_unit();
                            return {};
                        });
                    if (!t) return std::unexpected(std::move(t.error()));
                    rule.test = static_cast<RuleTest>(*t);
                    return {};
                }
                case 2:
                    return into_name(v, outcome_class_names, rule.outcome);
                default:
                    return into(v, rule.billable);
            }
        });
}

}  // namespace

// Works in two passes. The record is read whole first, and a fault of shape is reported at the
// declaration's own path; the value checks follow in a fixed order and name the exact member. A
// declaration with a malformed settled entry and an empty rules list therefore reports the
// malformed entry.
Result<ResultDeclaration> read_result_declaration(std::string_view name, const Value& value) {
    const std::string p = "/results/" + std::string(name);
    static constexpr std::string_view fields[] = {"capability", "fields", "rules", "settled",
                                                  "source"};
    static constexpr bool required[] = {true, false, true, false, true};
    // The object form may leave out `fields` and `settled`. The array form can't, since `source`
    // comes after them and a value is known there by its position alone.
    static constexpr bool array_required[] = {true, true, true, true, true};
    ResultDeclaration d;
    auto read = read_record(
        tree(value), {"struct ResultFile", fields}, required, array_required,
        [&](std::size_t i, const Reader& v) -> json::ReadResult {
            switch (i) {
                case 0:
                    return into_name(v, capability_names, d.capability);
                case 1:
                    return each_item(v, [&](std::size_t, const Reader& item) -> json::ReadResult {
                        static constexpr std::string_view pair_fields[] = {"to", "from"};
                        static constexpr bool pair_required[] = {true, true};
                        // The slot is added first and filled in place. The reference stays valid
                        // because nothing is appended to `d.fields` until this pair has been read.
                        d.fields.emplace_back();
                        auto& pair = d.fields.back();
                        return read_record(item, {"struct PairFile", pair_fields}, pair_required,
                                           pair_required, [&](std::size_t k, const Reader& f) {
                                               return into(f, k == 0 ? pair.first : pair.second);
                                           });
                    });
                case 2:
                    return each_item(v, [&](std::size_t, const Reader& item) {
                        d.rules.emplace_back();
                        return read_rule(item, d.rules.back());
                    });
                case 3:
                    return each_item(v, [&](std::size_t, const Reader& item) -> json::ReadResult {
                        static constexpr std::string_view settled_fields[] = {"status", "code",
                                                                              "class"};
                        static constexpr bool settled_required[] = {true, false, true};
                        // `code` may be missing from an object but needs its slot in an array,
                        // where null stands for no code: `[404, null, "not_found"]` gives status
                        // 404 without a match on the body.
                        static constexpr bool settled_array[] = {true, true, true};
                        d.settled.emplace_back();
                        SettledRule& s = d.settled.back();
                        return read_record(item, {"struct SettledFile", settled_fields},
                                           settled_required, settled_array,
                                           [&](std::size_t k, const Reader& f) -> json::ReadResult {
                                               if (k == 0) {
                                                   auto n = read_u16(f);
                                                   if (!n)
                                                       return std::unexpected(std::move(n.error()));
                                                   s.status = *n;
                                                   return {};
                                               }
                                               if (k == 1) {
                                                   // This return has to come before the emplace.
                                                   // Otherwise a null would leave an engaged match
                                                   // behind, which would count as a given code and
                                                   // reach the pointer check below.
                                                   if (f.value().is_null()) return {};
                                                   s.code.emplace();
                                                   return read_match_file(f, *s.code);
                                               }
                                               return into_name(f, outcome_class_names, s.outcome);
                                           });
                    });
                default:
                    return into(v, d.source);
            }
        });
    if (!read) return fail(p, read.error());
    if (d.rules.empty()) return fail(p + "/rules", "at least one rule");
    // `second` is the pair's `from`. The `to` side is taken as written and has no check here.
    for (std::size_t i = 0; i < d.fields.size(); ++i)
        if (!is_pointer(d.fields[i].second))
            return fail(p + "/fields/" + std::to_string(i) + "/from",
                        "a JSON pointer starts with `/`");
    for (std::size_t i = 0; i < d.rules.size(); ++i)
        if (!is_pointer(d.rules[i].at))
            return fail(p + "/rules/" + std::to_string(i) + "/at",
                        "a JSON pointer starts with `/`");
    // Status and code are checked entry by entry, so a bad code in the first entry is reported
    // before a bad status in the second.
    for (std::size_t i = 0; i < d.settled.size(); ++i) {
        const std::string s = p + "/settled/" + std::to_string(i);
        // The range starts lower than the one for error rules: 302 and 404 pass here, 200 and 600
        // fail.
        if (d.settled[i].status < 300 || d.settled[i].status > 599)
            return fail(s + "/status", "a 3xx, 4xx or 5xx status");
        if (d.settled[i].code && !is_pointer(d.settled[i].code->at))
            return fail(s + "/code/at", "a JSON pointer starts with `/`");
    }
    return d;
}

// Finishes the checks of one item before reading the next, so the fault returned belongs to the
// first bad rule. Within a rule the order is shape, status, class, then the body match. Empty
// `items` give an empty list.
Result<std::vector<ErrorRule>> read_error_rules(std::span<const Value> items,
                                                const std::string& path) {
    static constexpr std::string_view fields[] = {"status", "body", "class", "note"};
    static constexpr bool required[] = {true, false, true, false};
    static constexpr bool array_required[] = {true, true, true, true};
    std::vector<ErrorRule> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string e = path + "/" + std::to_string(i);
        ErrorRule rule;
        const Value* body = nullptr;
        auto read =
            read_record(tree(items[i]), {"struct ErrorFile", fields}, required, array_required,
                        [&](std::size_t k, const Reader& v) -> json::ReadResult {
                            switch (k) {
                                case 0: {
                                    auto n = read_u16(v);
                                    if (!n) return std::unexpected(std::move(n.error()));
                                    rule.status = *n;
                                    return {};
                                }
                                // The first of two reads of the body match. A broken shape is
                                // reported here as part of the record, at the rule's own path,
                                // ahead of a bad status or class. The second read, by read_match,
                                // runs after those two checks and reports under `/body`. Without
                                // this first read, a status fault would hide a shape fault.
                                case 1:
                                    if (v.value().is_null()) return {};
                                    {
                                        Match m;  // shape only; the match is read in its turn below
                                        if (auto r = read_match_file(v, m); !r) return r;
                                    }
                                    // The pointer is used after the callback has returned, so it
                                    // must refer to the parsed tree, which `items` keeps
                                    // reachable, and not to anything owned by the Reader.
                                    body = &v.value();
                                    return {};
                                case 2:
                                    return into_name(v, problem_names, rule.problem);
                                // The note must have the right type, but its text is dropped.
                                default: {
                                    std::optional<std::string> note;
                                    return read_optional_string(v, note);
                                }
                            }
                        });
        if (!read) return fail(e, read.error());
        if (rule.status < 400 || rule.status > 599)
            return fail(e + "/status", "a 4xx or 5xx status");
        // Compares enum values, so it leans on ProblemClass having the order of problem_names:
        // `provider_error` itself passes, and `provider_circuit_open`, one place further, is
        // refused. The message looks the name up by the same number.
        if (static_cast<int>(rule.problem) > static_cast<int>(ProblemClass::provider_error))
            return fail(e + "/class", fill("`{}` is not a vendor answer",
                                           problem_names[static_cast<int>(rule.problem)]));
        if (body) {
            auto m = read_match(*body, e + "/body");
            if (!m) return std::unexpected(std::move(m.error()));
            rule.body = std::move(*m);
        }
        out.push_back(std::move(rule));
    }
    return out;
}

// Reads the shape only. Pointers, input names and the page rules are judged by check_object, which
// needs the method catalog, so a caller has to run both before relying on a listing.
Result<ObjectListing> read_object(const Value& value, std::size_t index) {
    static constexpr std::string_view fields[] = {"name",   "read",      "items",   "id",
                                                  "label",  "page_size", "cursor",  "page",
                                                  "params", "fixed",     "property"};
    // `id` may be left out, but check_object tests it as a pointer regardless. The default in
    // ObjectListing therefore has to start with `/` for such a listing to pass.
    static constexpr bool required[] = {true,  true,  true,  false, true, false,
                                        false, false, false, false, false};
    static constexpr bool array_required[] = {true, true, true,  true,  true, true,
                                              true, true, false, false, true};
    ObjectListing o;
    // Params and fixed values share a shape and differ in the name of the second key, `from` or
    // `value`, which is passed in. That is why `pf` is built per item and isn't static like the
    // other field lists.
    auto pairs = [](const Reader& v, std::string_view name, std::string_view second,
                    std::vector<std::pair<std::string, std::string>>& out) {
        return each_item(v, [&, name, second](std::size_t, const Reader& item) -> json::ReadResult {
            const std::string_view pf[] = {"input", second};
            static constexpr bool pr[] = {true, true};
            out.emplace_back();
            auto& pair = out.back();
            return read_record(item, {name, pf}, pr, pr, [&](std::size_t k, const Reader& f) {
                return into(f, k == 0 ? pair.first : pair.second);
            });
        });
    };
    auto read = read_record(
        tree(value), {"struct ObjectFile", fields}, required, array_required,
        [&](std::size_t i, const Reader& v) -> json::ReadResult {
            switch (i) {
                case 0:
                    return into(v, o.name);
                case 1:
                    return into(v, o.read);
                case 2:
                    return into(v, o.items);
                case 3:
                    return into(v, o.id);
                case 4:
                    return into(v, o.label);
                case 5: {
                    // Null counts as absent for page_size, cursor and page. The test comes before
                    // the emplace because check_object takes an engaged optional as a paging rule
                    // that has to be checked.
                    if (v.value().is_null()) return {};
                    static constexpr std::string_view f[] = {"input", "size"};
                    static constexpr bool r[] = {true, true};
                    o.page_size.emplace();
                    return read_record(v, {"struct PageSizeFile", f}, r, r,
                                       [&](std::size_t k, const Reader& x) {
                                           return k == 0 ? into(x, o.page_size->input)
                                                         : into(x, o.page_size->size);
                                       });
                }
                case 6: {
                    if (v.value().is_null()) return {};
                    static constexpr std::string_view f[] = {"input", "next"};
                    static constexpr bool r[] = {true, true};
                    o.cursor.emplace();
                    return read_record(
                        v, {"struct CursorFile", f}, r, r, [&](std::size_t k, const Reader& x) {
                            return into(x, k == 0 ? o.cursor->input : o.cursor->next);
                        });
                }
                case 7: {
                    if (v.value().is_null()) return {};
                    static constexpr std::string_view f[] = {"input", "current", "size"};
                    static constexpr bool r[] = {true, true, true};
                    o.page.emplace();
                    return read_record(
                        v, {"struct PageFile", f}, r, r, [&](std::size_t k, const Reader& x) {
                            // `size` is a number and goes to the u64 overload, so it can't share a
                            // conditional with the two strings. Zero is stored without a fault
                            // here and refused in check_object.
                            return k == 2 ? into(x, o.page->size)
                                          : into(x, k == 0 ? o.page->input : o.page->current);
                        });
                }
                case 8:
                    return pairs(v, "struct ParamFile", "from", o.params);
                case 9:
                    return pairs(v, "struct FixedFile", "value", o.fixed);
                default:
                    return read_optional_string(v, o.property);
            }
        });
    if (!read) return fail("/objects/" + std::to_string(index), read.error());
    return o;
}

// Returns the first failure. The `read` method is looked up first because the input checks search
// its inputs; the pointers and the page and cursor rules come last. The two query lists may hold
// inputs of other methods, so a match needs both the method id and the input name.
Check check_object(const ObjectListing& o, const std::string& path,
                   std::span<const MethodCatalogEntry> methods,
                   std::span<const QueryInput> query_inputs,
                   std::span<const QueryInput> numeric_query_inputs) {
    // Id and verb are matched together, so an id that exists as a POST gives the same fault as an
    // id that doesn't exist.
    const auto method = std::find_if(
        methods.begin(), methods.end(),
        [&](const MethodCatalogEntry& m) { return m.id == o.read && m.verb == Verb::GET; });
    if (method == methods.end())
        return fail(path + "/read", fill("`{}` is not a GET method of this file", o.read));
    auto listed = [&](std::span<const QueryInput> list, std::string_view input) {
        return std::any_of(list.begin(), list.end(), [&](const QueryInput& q) {
            return q.method == o.read && q.input == input;
        });
    };
    // An input counts when it is in the query list for this method or when the catalog entry
    // declares it at the top level. Nested children are not searched.
    auto is_input = [&](std::string_view input) {
        return listed(query_inputs, input) ||
               std::any_of(method->inputs.begin(), method->inputs.end(),
                           [&](const CatalogInput& c) { return c.key == input; });
    };
    // Gathers the input names with the sub-path they came from, so one loop can test them and
    // still point at the exact member: an unknown input in the second param is reported at
    // `params/1/input`. The order of the pushes decides which fault is found first.
    std::vector<std::pair<std::string, std::string>> named;  // (sub-path, input)
    if (o.page_size) named.emplace_back("page_size/input", o.page_size->input);
    if (o.cursor) named.emplace_back("cursor/input", o.cursor->input);
    if (o.page) named.emplace_back("page/input", o.page->input);
    for (std::size_t j = 0; j < o.params.size(); ++j)
        named.emplace_back("params/" + std::to_string(j) + "/input", o.params[j].first);
    for (std::size_t j = 0; j < o.fixed.size(); ++j)
        named.emplace_back("fixed/" + std::to_string(j) + "/input", o.fixed[j].first);
    for (const auto& [sub, input] : named)
        if (!is_input(input))
            return fail(path + "/" + sub, fill("`{}` is not an input of `{}`", input, o.read));
    // Stricter than the loop above: an input that is known from the catalog but missing from the
    // numeric query list passes there and stops here.
    if (o.page && !listed(numeric_query_inputs, o.page->input))
        return fail(
            path + "/page/input",
            fill("`{}` is not a query field of `{}` that carries a number", o.page->input, o.read));
    if (!is_pointer(o.items)) return fail(path + "/items", "a JSON pointer starts with `/`");
    if (!is_pointer(o.label)) return fail(path + "/label", "a JSON pointer starts with `/`");
    if (!is_pointer(o.id)) return fail(path + "/id", "a JSON pointer starts with `/`");
    if (o.page) {
        // Two rules share one fault: a page size of 0 is refused, and so is a page beside a
        // cursor. A page_size beside either of them is not refused.
        if (o.page->size == 0 || o.cursor)
            return fail(path + "/page", "a page of at least one item, and no cursor beside it");
        if (!is_pointer(o.page->current))
            return fail(path + "/page/current", "a JSON pointer starts with `/`");
    }
    if (o.cursor && !is_pointer(o.cursor->next))
        return fail(path + "/cursor/next", "a JSON pointer starts with `/`");
    return {};
}

namespace {

// Used in both directions: reading casts an index to the enum, and method_kind_name indexes this
// table with the enum. A new kind therefore needs its name here at the same position, or the
// lookup would run past the end.
constexpr std::string_view method_kind_names[] = {"row_enrich", "row_action", "list_import",
                                                  "provider_action"};
constexpr std::string_view pagination_names[] = {"none", "cursor", "page", "offset"};
constexpr std::string_view input_type_names[] = {
    "string", "email", "domain", "url",      "integer",       "number", "boolean",
    "enum",   "array", "object", "template", "output_schema", "group"};
// Position 1, `value_only`, and position 2, `template`, are the two that check_catalog_inputs
// compares with by enumerator, so the order here decides how an input may be filled.
constexpr std::string_view accepts_names[] = {"field_or_value", "value_only", "template"};

// Holds an input as written until check_catalog_inputs can judge it; `accepts`, `row_value` and
// `object` are then folded into the members of CatalogInput. `accepts` is optional because leaving
// it out differs from writing `field_or_value`: without it, the type decides whether the input is
// a template.
struct InputFile {
    CatalogInput input;
    std::optional<InputAccepts> accepts;
    bool row_value = false;
    std::optional<std::string> object;
    std::vector<InputFile> children;
};

// Reads one input and, by calling itself, the inputs nested in `children`. Plain values go
// straight into `in.input`, and those that need judging stay beside it. The case numbers follow
// `fields`, so a key can move only together with both flag lists and its case.
json::ReadResult read_input_file(const Reader& r, InputFile& in) {
    static constexpr std::string_view fields[] = {
        "key",       "type",   "description", "example",         "required",
        "label",     "format", "choices",     "default",         "accepts",
        "row_value", "object", "depends_on",  "properties_from", "children"};
    static constexpr bool required[] = {true,  true,  true,  false, false, false, false, false,
                                        false, false, false, false, false, false, false};
    // In the array form the nullable slots, such as `example`, `label` and `default`, must be
    // present, with null for no value. The slots marked false hold a flag or a list.
    static constexpr bool array_required[] = {true, true, true,  true, false, true, true, false,
                                              true, true, false, true, false, true, false};
    CatalogInput& c = in.input;
    return read_record(r, {"struct InputFile", fields}, required, array_required,
                       [&](std::size_t i, const Reader& v) -> json::ReadResult {
                           switch (i) {
                               case 0:
                                   return into(v, c.key);
                               case 1:
                                   return into_name(v, input_type_names, c.type);
                               case 2:
                                   return into(v, c.description);
                               case 3:
                                   // The example is kept as JSON text and not as a value, so one
                                   // member can hold a number, a string or an object. A null
                                   // example can't be told from a missing one; `default` below
                                   // works the same way.
                                   if (!v.value().is_null())
                                       c.example = json::to_compact(v.value());
                                   return {};
                               case 4:
                                   return into(v, c.required);
                               case 5:
                                   return read_optional_string(v, c.label);
                               case 6:
                                   return read_optional_string(v, c.format);
                               case 7:
                                   return read_strings(v, c.choices);
                               case 8:
                                   if (!v.value().is_null())
                                       c.default_value = json::to_compact(v.value());
                                   return {};
                               case 9: {
                                   if (v.value().is_null()) return {};
                                   // into_name casts to the type of its target, so it needs a
                                   // plain InputAccepts and can't write to the optional. The
                                   // optional is set once the name is known to be valid.
                                   InputAccepts a{};
                                   if (auto x = into_name(v, accepts_names, a); !x) return x;
                                   in.accepts = a;
                                   return {};
                               }
                               case 10:
                                   return into(v, in.row_value);
                               case 11:
                                   return read_optional_string(v, in.object);
                               case 12:
                                   return read_strings(v, c.depends_on);
                               case 13:
                                   return read_optional_string(v, c.properties_from);
                               default:
                                   return each_item(v, [&](std::size_t, const Reader& item) {
                                       // The nested call appends only to the children of the new
                                       // element, so the reference from `back()` holds until it
                                       // returns.
                                       in.children.emplace_back();
                                       return read_input_file(item, in.children.back());
                                   });
                           }
                       });
}

// Turns the inputs as read into catalog inputs and moves their contents out, so `inputs` isn't
// usable afterwards. Children are checked before their parent, which means a fault at
// `/0/children/1` is returned ahead of one in `/0` itself. An empty list returns at once, which
// ends the recursion.
Result<std::vector<CatalogInput>> check_catalog_inputs(std::vector<InputFile>& inputs,
                                                       const std::string& path,
                                                       std::span<const std::string> object_names) {
    auto is_object = [&](const std::string& name) {
        return std::find(object_names.begin(), object_names.end(), name) != object_names.end();
    };
    std::vector<CatalogInput> out;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        InputFile& in = inputs[k];
        const std::string i = path + "/" + std::to_string(k);
        auto children = check_catalog_inputs(in.children, i + "/children", object_names);
        if (!children) return std::unexpected(std::move(children.error()));
        // Moves out just the CatalogInput part; `in.row_value`, `in.object` and `in.accepts` are
        // still read below. The children have to be set separately because read_input_file
        // collects them in `in.children`.
        CatalogInput c = std::move(in.input);
        c.children = std::move(*children);
        if (c.properties_from && !is_object(*c.properties_from))
            return fail(i + "/properties_from",
                        fill("`{}` is not an object of this file", *c.properties_from));
        // The sources exclude one another. This test catches row_value beside an object, and the
        // later branch catches depends_on without an object, with or without row_value. An object
        // without depends_on is accepted.
        if (in.row_value && in.object)
            return fail(i, "an input is a value, a row_value, or an object with its depends_on");
        if (in.object) {
            if (!is_object(*in.object))
                return fail(i + "/object", fill("`{}` is not an object of this file", *in.object));
            c.source = CatalogInput::SourceKind::Object;
            c.object = *in.object;
        } else if (!c.depends_on.empty()) {
            return fail(i, "an input is a value, a row_value, or an object with its depends_on");
        } else {
            c.source =
                in.row_value ? CatalogInput::SourceKind::RowValue : CatalogInput::SourceKind::Value;
        }
        // An empty optional compares unequal to `value_only`, so leaving out `accepts` yields
        // true, just as `field_or_value` and `template` do.
        c.accepts_field = in.accepts != InputAccepts::value_only;
        // A written `accepts` overrides the type: type `template` with accepts `value_only` gives
        // false, and type `string` with accepts `template` gives true.
        c.is_template =
            in.accepts ? *in.accepts == InputAccepts::template_ : c.type == InputType::template_;
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

// The whole array is read before the checks start. A fault of shape in a late item therefore wins
// over a bad object name in an early one; the first is reported at `path`, the second at the
// input's own index.
Result<std::vector<CatalogInput>> read_catalog_inputs(const Value& inputs, const std::string& path,
                                                      std::span<const std::string> object_names) {
    std::vector<InputFile> files;
    auto read = each_item(tree(inputs), [&](std::size_t, const Reader& item) {
        files.emplace_back();
        return read_input_file(item, files.back());
    });
    if (!read) return fail(path, read.error());
    return check_catalog_inputs(files, path, object_names);
}

// The id comes apart from `catalog` and is tested first, so a duplicate is reported before the
// catalog is read. Uniqueness rests on the caller passing the entries accepted so far in
// `earlier`. After the read come the result key, path, result path, rate limit, inputs and output
// paths, in that order.
Result<MethodCatalogEntry> check_method_catalog(
    std::size_t, const std::optional<std::string>& id, const Value& catalog, const std::string& p,
    std::span<const MethodCatalogEntry> earlier,
    const std::map<std::string, std::shared_ptr<const ResultDeclaration>>& results,
    std::span<const std::string> object_names) {
    if (!id) return fail(p, "missing field `id`");
    if (std::any_of(earlier.begin(), earlier.end(),
                    [&](const MethodCatalogEntry& m) { return m.id == *id; }))
        return fail(p + "/id", fill("`{}` is declared twice", *id));
    static constexpr std::string_view fields[] = {
        "label",       "description", "kind",   "verb",   "path",          "pagination",
        "result_path", "rate_limit",  "inputs", "one_of", "output_fields", "output_paths",
        "example",     "logo",        "result", "success"};
    static constexpr bool required[] = {true,  true,  true,  true,  true,  false, false, false,
                                        false, false, false, false, false, false, false, false};
    MethodCatalogEntry m;
    m.id = *id;
    // Collected outside `m` because the inputs may enter the entry only after check_catalog_inputs
    // has compared them with the object names.
    std::vector<InputFile> inputs;
    auto read = read_record(
        tree(catalog), {"struct MethodCatalog", fields, json::UnknownFields::Refuse, false},
        required, required, [&](std::size_t i, const Reader& v) -> json::ReadResult {
            // For pagination, rate_limit, example and success, null leaves the member as it was,
            // the same as a missing key.
            const bool null = v.value().is_null();
            switch (i) {
                case 0:
                    return into(v, m.label);
                case 1:
                    return into(v, m.description);
                case 2:
                    return into_name(v, method_kind_names, m.kind);
                case 3:
                    return into_name(v, verb_names, m.verb);
                case 4:
                    return into(v, m.path);
                case 5:
                    // Both arms of the conditional must have one type, hence the explicit empty
                    // ReadResult.
                    return null ? json::ReadResult{} : into_name(v, pagination_names, m.pagination);
                case 6:
                    return read_optional_string(v, m.result_path);
                case 7:
                    if (null) return {};
                    m.rate_limit.emplace();
                    return read_rate_file(v, *m.rate_limit);
                case 8:
                    return each_item(v, [&](std::size_t, const Reader& item) {
                        inputs.emplace_back();
                        return read_input_file(item, inputs.back());
                    });
                case 9:
                    return each_item(v, [&](std::size_t, const Reader& item) {
                        // An item of one_of is itself a list of strings and becomes one group, so
                        // `[["a", "b"], ["c"]]` gives two groups.
                        m.one_of.emplace_back();
                        return read_strings(item, m.one_of.back());
                    });
                case 10:
                    return read_strings(v, m.output_fields);
                case 11:
                    return read_strings(v, m.output_paths);
                case 12:
                    if (!null) m.example = json::to_compact(v.value());
                    return {};
                case 13:
                    return read_optional_string(v, m.logo);
                case 14:
                    return read_optional_string(v, m.result);
                default: {
                    if (null) return {};
                    static constexpr std::string_view sf[] = {"class", "text"};
                    static constexpr bool sr[] = {true, true};
                    m.success.emplace();
                    return read_record(
                        v, {"struct SuccessFile", sf}, sr, sr, [&](std::size_t k, const Reader& x) {
                            // `success` is a pair: `first` takes the outcome class and `second`
                            // the text, in the order of `sf`.
                            return k == 0 ? into_name(x, outcome_class_names, m.success->first)
                                          : into(x, m.success->second);
                        });
                }
            }
        });
    if (!read) return fail(p, read.error());
    if (m.result) {
        const auto found = results.find(*m.result);
        if (found == results.end())
            return fail(p + "/result", fill("`{}` is not a key of results", *m.result));
        // Shares the declaration and doesn't copy it: methods that name the same result key point
        // to one object, which lives as long as one of them or the map holds it.
        m.result_declaration = found->second;
    }
    if (!is_request_path(m.path))
        return fail(p + "/path", "a path starts with `/` and has no query or fragment");
    if (m.result_path && !is_pointer(*m.result_path))
        return fail(p + "/result_path", "a JSON pointer starts with `/`");
    if (m.rate_limit)
        if (auto r = check_rate_limit(*m.rate_limit, p + "/rate_limit"); !r)
            return std::unexpected(std::move(r.error()));
    // The prefix is added here and the index by the checker, so a fault in the third input is
    // reported under `/inputs/2`.
    auto checked = check_catalog_inputs(inputs, p + "/inputs", object_names);
    if (!checked) return std::unexpected(std::move(checked.error()));
    m.inputs = std::move(*checked);
    for (std::size_t j = 0; j < m.output_paths.size(); ++j)
        if (!is_pointer(m.output_paths[j]))
            return fail(p + "/output_paths/" + std::to_string(j), "a JSON pointer starts with `/`");
    return m;
}

namespace {

constexpr std::string_view location_names[] = {"body", "query", "path"};
// The order here serves reading and is not that of FieldKind: `list` is at index 5 here but last
// in field_kind_name. read_method_request therefore maps an index through a table where other
// readers cast it.
constexpr std::string_view field_kind_file_names[] = {
    "text", "integer", "number", "bool", "id", "list", "fixed", "choice", "flag", "bool_or"};
// Has to stay in step with OutputKind, since read_outputs casts the index and output_kind_name
// looks the name up. read_outputs also treats index 6, `join`, and index 7, `bool_text`, as the
// kinds with a payload.
constexpr std::string_view output_kind_names[] = {"text", "number", "bool", "array",
                                                  "id",   "any",    "join", "bool_text"};

}  // namespace

// `kind` is set aside during the record read and decoded afterwards, so a bad kind is reported at
// the output's `/kind` and not at the output as a whole. The `from` checks run between the two, so
// an empty `from` is reported ahead of a bad kind.
Result<std::vector<OutputDeclaration>> read_outputs(std::span<const Value> items,
                                                    const std::string& base) {
    static constexpr std::string_view fields[] = {"to", "from", "kind", "note"};
    static constexpr bool required[] = {true, true, true, false};
    static constexpr bool array_required[] = {true, true, true, true};
    std::vector<OutputDeclaration> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string o = base + "/" + std::to_string(i);
        OutputDeclaration d;
        const Value* kind = nullptr;
        auto read =
            read_record(tree(items[i]), {"struct OutputFile", fields}, required, array_required,
                        [&](std::size_t k, const Reader& v) -> json::ReadResult {
                            if (k == 0) return into(v, d.to);
                            if (k == 1) return read_strings(v, d.from);
                            if (k == 2) {
                                kind = &v.value();
                                return {};
                            }
                            std::optional<std::string> note;
                            return read_optional_string(v, note);
                        });
        if (!read) return fail(o, read.error());
        if (d.from.empty()) return fail(o + "/from", "at least one pointer");
        // Looser than is_pointer: an empty string passes, which in the JSON Pointer standard
        // refers to the whole document.
        for (std::size_t j = 0; j < d.from.size(); ++j)
            if (!d.from[j].empty() && d.from[j].front() != '/')
                return fail(o + "/from/" + std::to_string(j), "a JSON pointer starts with `/`");
        const json::VariantForm form{output_kind_names, "a string or map"};
        // Dereferencing `kind` relies on the record read: the key is marked as required, so a read
        // that succeeded has set the pointer.
        auto k = tree(*kind).read_variant(
            form, [&](std::size_t index, const Reader* payload) -> json::ReadResult {
                if (index == 6) {
                    if (!payload)
                        return std::unexpected(
                            json::invalid_type("unit variant", "newtype variant"));
                    return into(*payload, d.join);
                }
                if (index == 7) {
                    if (!payload)
                        return std::unexpected(json::invalid_type("unit variant", "tuple variant"));
                    // The payload must be an array of exactly two, filling `first` and `second` in
                    // order. Type and length are tested before the items are indexed, so a list of
                    // one or three gives a fault and no access past the end.
                    const Value& pv = payload->value();
                    if (!pv.is_array())
                        return std::unexpected(
                            payload->invalid_type("tuple variant OutputKindFile::BoolText"));
                    if (pv.items().size() != 2)
                        return std::unexpected(json::invalid_length(
                            pv.items().size(),
                            "tuple variant OutputKindFile::BoolText with 2 elements"));
                    if (auto r = into(payload->child(pv.items()[0]), d.bool_text.first); !r)
                        return r;
                    return into(payload->child(pv.items()[1]), d.bool_text.second);
                }
                if (payload) return payload->read_unit();
                return {};
            });
        if (!k) return fail(o + "/kind", k.error());
        d.kind = static_cast<OutputKind>(*k);
        // `d.kind` is compared by enumerator here, while the payload was chosen by index 6 above;
        // the two agree only while the name table follows the enum. An empty join passes, as an
        // empty `from` pointer does.
        if (d.kind == OutputKind::join && !d.join.empty() && d.join.front() != '/')
            return fail(o + "/kind/join", "a JSON pointer starts with `/`");
        out.push_back(std::move(d));
    }
    return out;
}

// Joins a request to its catalog entry by id. An id without an entry is not a fault here: the
// checks that need the entry, on bodies and path placeholders, are skipped. `entry->auth` must be
// settled before this call, because its placements may fill placeholders.
Result<RequestDeclaration> read_method_request(const Value& value, const std::string& p,
                                               std::span<const MethodCatalogEntry> methods) {
    static constexpr std::string_view fields[] = {"id",   "unmet",  "within",
                                                  "note", "fields", "outputs"};
    static constexpr bool required[] = {true, false, false, false, false, false};
    static constexpr bool array_required[] = {true, true, true, true, false, false};
    RequestDeclaration d;
    std::optional<std::string> unmet;
    const Value* field_items = nullptr;
    const Value* output_items = nullptr;
    auto read = read_record(tree(value), {"struct MethodFile", fields}, required, array_required,
                            [&](std::size_t i, const Reader& v) -> json::ReadResult {
                                switch (i) {
                                    case 0:
                                        return into(v, d.id);
                                    case 1:
                                        return read_optional_string(v, unmet);
                                    case 2:
                                        return read_optional_string(v, d.within);
                                    case 3: {
                                        std::optional<std::string> note;
                                        return read_optional_string(v, note);
                                    }
                                    default:
                                        // `fields` and `outputs` are only tested for being arrays
                                        // at this point. Their items are read after the record, so
                                        // that a fault carries a path such as `/fields/2/kind`. A
                                        // key that is left out leaves its pointer null, which
                                        // later counts as an empty list.
                                        if (!v.value().is_array())
                                            return std::unexpected(v.invalid_type("a sequence"));
                                        (i == 4 ? field_items : output_items) = &v.value();
                                        return {};
                                }
                            });
    if (!read) return fail(p, read.error());
    const auto entry = std::find_if(methods.begin(), methods.end(),
                                    [&](const MethodCatalogEntry& m) { return m.id == d.id; });
    const bool has_entry = entry != methods.end();
    // True only when there is an entry, which is what makes the use of `entry->verb` in the fault
    // below valid.
    const bool bodiless = has_entry && (entry->verb == Verb::GET || entry->verb == Verb::DELETE);
    if (field_items) {
        const auto& items = field_items->items();
        for (std::size_t j = 0; j < items.size(); ++j) {
            const std::string f = p + "/fields/" + std::to_string(j);
            static constexpr std::string_view ff[] = {"input", "wire", "in", "kind", "note"};
            static constexpr bool fr[] = {true, false, true, true, false};
            static constexpr bool fa[] = {true, true, true, true, true};
            RequestField field;
            std::optional<std::string> wire;
            const Value* kind = nullptr;
            auto fread =
                read_record(tree(items[j]), {"struct FieldFile", ff}, fr, fa,
                            [&](std::size_t k, const Reader& v) -> json::ReadResult {
                                switch (k) {
                                    case 0:
                                        return into(v, field.input);
                                    case 1:
                                        return read_optional_string(v, wire);
                                    case 2:
                                        return into_name(v, location_names, field.location);
                                    case 3:
                                        kind = &v.value();
                                        return {};
                                    default: {
                                        std::optional<std::string> note;
                                        return read_optional_string(v, note);
                                    }
                                }
                            });
            if (!fread) return fail(f, fread.error());
            if (field.location == FieldLocation::body && bodiless)
                return fail(f, fill("a {} request has no body", verb_name(entry->verb)));
            const json::VariantForm form{field_kind_file_names, "a string or map"};
            std::size_t file_kind = 0;
            // The numbers are positions in field_kind_file_names. Indexes 0 to 5, `text` to
            // `list`, take no payload; 6, `fixed`, and 8, `flag`, keep one value in `field.value`;
            // 7, `choice`, keeps a list; 9, `bool_or`, has a member of its own.
            auto k = tree(*kind).read_variant(
                form, [&](std::size_t index, const Reader* payload) -> json::ReadResult {
                    if (index < 6) {
                        if (payload) return payload->read_unit();
                        return {};
                    }
                    if (!payload)
                        return std::unexpected(
                            json::invalid_type("unit variant", "newtype variant"));
                    if (index == 6 || index == 8) return into(*payload, field.value);
                    if (index == 7) return read_strings(*payload, field.choices);
                    return into(*payload, field.bool_or);
                });
            if (!k) return fail(f + "/kind", k.error());
            file_kind = *k;
            // Translates a position in field_kind_file_names to the enum, whose order differs:
            // `fixed` is index 6 here but stands at 5 in field_kind_name. A new kind has to be put
            // at the same position in this table and in the file names.
            static constexpr FieldKind kinds[] = {
                FieldKind::text, FieldKind::integer, FieldKind::number, FieldKind::bool_,
                FieldKind::id,   FieldKind::list,    FieldKind::fixed,  FieldKind::choice,
                FieldKind::flag, FieldKind::bool_or};
            field.kind = kinds[file_kind];
            // A choice with no payload has already failed above; this covers one whose list is
            // empty.
            if (field.kind == FieldKind::choice && field.choices.empty())
                return fail(f + "/kind", "a choice needs at least one value");
            // Only a missing or null `wire` falls back to the input's name. It has to be final
            // before the field is stored, since the path checks below compare `wire` and not
            // `input`.
            field.wire = wire.value_or(field.input);
            d.fields.push_back(std::move(field));
        }
    }
    // Compares path fields and placeholders in both directions. For the path `/leads/{id}`, a path
    // field with wire name `id` satisfies both loops, and one named `lead` fails the first. With
    // no path field at all the second loop fails, unless an auth placement fills `{id}`.
    if (has_entry) {
        for (const RequestField& f : d.fields)
            if (f.location == FieldLocation::path &&
                entry->path.find("{" + f.wire + "}") == std::string::npos)
                return fail(p + "/fields", fill("the path names no {}", "{" + f.wire + "}"));
        for (const std::string& name : placeholders(entry->path)) {
            const bool by_field =
                std::any_of(d.fields.begin(), d.fields.end(), [&](const RequestField& f) {
                    return f.location == FieldLocation::path && f.wire == name;
                });
            // Placements count only when the auth kind is Fields and the placement itself goes
            // into the path. They match by `second`, and a placeholder filled this way needs no
            // request field.
            const bool by_auth =
                entry->auth.kind == ProviderAuth::Kind::Fields &&
                std::any_of(entry->auth.placements.begin(), entry->auth.placements.end(),
                            [&](const Placement& pl) {
                                return pl.kind == PlacementKind::path && pl.second == name;
                            });
            if (!by_field && !by_auth)
                return fail(p + "/fields", fill("no path field fills {}", "{" + name + "}"));
        }
    }
    // The default is applied after the read, so a null and a missing `unmet` both become `inputs`.
    d.unmet = unmet.value_or("inputs");
    if (d.within && !is_pointer(*d.within))
        return fail(p + "/within", "a JSON pointer starts with `/`");
    // A missing `outputs` is handed on as an empty span, so it gives the same result as an empty
    // array.
    auto outputs = read_outputs(
        output_items ? std::span<const Value>(output_items->items()) : std::span<const Value>(),
        p + "/outputs");
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    d.outputs = std::move(*outputs);
    return d;
}

// Ties the section to the catalog in both directions: it is refused when no method paginates and
// required when one does, so `methods` must be complete before the call. Absence is a null pointer
// on the way in and an empty optional inside a successful result on the way out.
Result<std::optional<PagesDeclaration>> read_pages(const Value* pages,
                                                   std::span<const MethodCatalogEntry> methods) {
    // The first paginating method also serves as the name given in the fault when the section is
    // missing.
    const auto first =
        std::find_if(methods.begin(), methods.end(),
                     [](const MethodCatalogEntry& m) { return m.pagination != Pagination::none; });
    if (first == methods.end()) {
        if (pages) return fail("/pages", "no catalog method paginates");
        return std::optional<PagesDeclaration>();
    }
    if (!pages) return fail("/pages", fill("required: `{}` paginates", first->id));
    static constexpr std::string_view fields[] = {"items", "cursor"};
    static constexpr bool required[] = {true, false};
    static constexpr bool array_required[] = {true, true};
    PagesDeclaration d;
    auto read = read_record(tree(*pages), {"struct PagesFile", fields}, required, array_required,
                            [&](std::size_t i, const Reader& v) {
                                return i == 0 ? read_strings(v, d.items)
                                              : read_optional_string(v, d.cursor);
                            });
    if (!read) return fail("/pages", read.error());
    if (d.items.empty()) return fail("/pages/items", "at least one pointer");
    for (std::size_t i = 0; i < d.items.size(); ++i)
        if (!is_pointer(d.items[i]))
            return fail("/pages/items/" + std::to_string(i), "a JSON pointer starts with `/`");
    // A cursor pointer is demanded only if some method pages by cursor; with `page` or `offset`
    // pagination alone it may be left out. One that is given is checked as a pointer whatever the
    // pagination.
    if (!d.cursor) {
        const auto by_cursor = std::find_if(
            methods.begin(), methods.end(),
            [](const MethodCatalogEntry& m) { return m.pagination == Pagination::cursor; });
        if (by_cursor != methods.end())
            return fail("/pages/cursor", fill("required: `{}` pages by cursor", by_cursor->id));
    } else if (!is_pointer(*d.cursor)) {
        return fail("/pages/cursor", "a JSON pointer starts with `/`");
    }
    return std::optional<PagesDeclaration>(std::move(d));
}

}  // namespace zevadev::connectors::detail

namespace zevadev::connectors {

// The view refers to a table with static storage, so the caller may keep it. The enum value is
// used as the index without a range check, so `kind` must be one of the enumerators.
std::string_view method_kind_name(MethodKind kind) noexcept {
    return detail::method_kind_names[static_cast<int>(kind)];
}
// Shares the table that read_input_file reads with, so a type comes back under the name it was
// written with.
std::string_view input_type_name(InputType type) noexcept {
    return detail::input_type_names[static_cast<int>(type)];
}
// Keeps its own list because field_kind_file_names is in another order: with that one,
// `FieldKind::fixed`, index 5, would come back as `list`. The names here follow the enum.
std::string_view field_kind_name(FieldKind kind) noexcept {
    static constexpr std::string_view names[] = {"text",  "integer", "number", "bool",    "id",
                                                 "fixed", "choice",  "flag",   "bool_or", "list"};
    return names[static_cast<int>(kind)];
}
// Gives the bare kind; the payloads of `join` and `bool_text` are not part of the name.
std::string_view output_kind_name(OutputKind kind) noexcept {
    return detail::output_kind_names[static_cast<int>(kind)];
}

}  // namespace zevadev::connectors
