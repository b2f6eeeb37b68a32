/*
 * Checks the input of Blitz calls, builds their bodies and reshapes their answers. The filters of
 * a search are described once as a tree of Node values: schema_of turns the tree into the JSON
 * Schema given out by ai_input_schema, and passes checks real input against the same tree, so a
 * change to it reaches both. blitz_request_body picks by method between a filter search and a body
 * that holds one LinkedIn URL. Lookup answers are flattened to top-level keys, and the remaining
 * methods keep the declared mapping. The two trees are built on first use and only read
 * afterwards.
 */
#include "blitz/blitz.hpp"

#include <algorithm>
#include <charconv>

#include "providers.hpp"

namespace zevadev::connectors::blitz {

namespace json = platform::json;
using json::Value;

namespace {

// linkedin_body compares this with a lowered host, so it has to stay in lower case.
constexpr std::string_view linkedin_domain = "linkedin.com";
// Up to this value a double holds every whole number exactly, so a JSON reader that keeps numbers
// as doubles does not round them.
constexpr std::uint64_t largest_whole = 9007199254740991ull;  // 2^53 - 1

// The included file is pasted into the initializer, so it may hold only list elements and no
// statements.
constexpr std::string_view mail_providers[] = {
#include "blitz/mail_providers.inc"
};

// One node of a search's filter description.
struct Node {
    // The kind decides which of the fields below have a meaning. schema_of and passes both switch
    // over it, so a new kind needs a case in each.
    enum class Kind : std::uint8_t { Object, TextList, Whole, Switch, Cursor };
    Kind kind = Kind::Object;
    // A vector keeps the order in which the properties are listed, and schema_of writes them in
    // that order.
    std::vector<std::pair<std::string, Node>> properties;  // Object
    std::size_t max_items = 50;                            // TextList
    std::vector<std::string> choices;                      // TextList
    std::uint64_t low = 0, high = 0;                       // Whole
};

Node object(std::vector<std::pair<std::string, Node>> properties) {
    Node n;
    n.properties = std::move(properties);
    return n;
}
// An empty list of choices means free text; otherwise an entry has to equal one of the choices
// exactly.
Node texts(std::size_t max = 50, std::vector<std::string> choices = {}) {
    Node n;
    n.kind = Node::Kind::TextList;
    n.max_items = max;
    n.choices = std::move(choices);
    return n;
}
Node whole(std::uint64_t low, std::uint64_t high) {
    Node n;
    n.kind = Node::Kind::Whole;
    n.low = low;
    n.high = high;
    return n;
}
Node switch_node() {
    Node n;
    n.kind = Node::Kind::Switch;
    return n;
}
Node cursor_node() {
    Node n;
    n.kind = Node::Kind::Cursor;
    return n;
}
Node include_exclude() { return object({{"include", texts()}, {"exclude", texts()}}); }
// Either end may be left out. When both are given, passes also refuses a max below the min.
Node range() { return object({{"min", whole(0, largest_whole)}, {"max", whole(0, largest_whole)}}); }

const std::vector<std::string> continents{"Africa", "Antarctica", "Asia", "Europe",
                                          "North America", "Oceania", "South America"};
const std::vector<std::string> regions{"NORAM", "LATAM", "EMEA", "APAC"};

// Both searches share this part of the tree except for two filters: the people search asks for
// linkedin_url and goes without hq.state, and the company search does the reverse.
Node company_node(bool with_linkedin, bool hq_state) {
    std::vector<std::pair<std::string, Node>> p;
    if (with_linkedin) p.emplace_back("linkedin_url", texts());
    p.emplace_back("name", include_exclude());
    p.emplace_back("industry", include_exclude());
    p.emplace_back("type", include_exclude());
    p.emplace_back("employee_range", texts(50, {"1-10", "11-50", "51-200", "201-500", "501-1000",
                                                "1001-5000", "5001-10000", "10001+"}));
    p.emplace_back("employee_count", range());
    p.emplace_back("revenue", range());
    p.emplace_back("min_linkedin_followers", whole(0, largest_whole));
    p.emplace_back("naics_code", include_exclude());
    p.emplace_back("sic_code", include_exclude());
    for (const char* r : {"web_traffic", "ad_spend", "total_funding", "last_funding_amount", "last_funding_year"})
        p.emplace_back(r, range());
    for (const char* r : {"last_funding_type", "lead_investors", "keywords"}) p.emplace_back(r, include_exclude());
    p.emplace_back("founded_year", range());
    std::vector<std::string> mail(std::begin(mail_providers), std::end(mail_providers));
    p.emplace_back("mx", object({{"provider", object({{"include", texts(50, mail)}, {"exclude", texts(50, mail)}})}}));
    std::vector<std::pair<std::string, Node>> hq{{"city", include_exclude()}};
    if (hq_state) hq.emplace_back("state", include_exclude());
    hq.emplace_back("country_code", texts());
    hq.emplace_back("continent", texts(50, continents));
    hq.emplace_back("sales_region", texts(50, regions));
    p.emplace_back("hq", object(std::move(hq)));
    return object(std::move(p));
}

// The tree is built on the first call and handed out by reference. The language runs the
// initializer of a local static once even when several threads arrive together.
const Node& people_search() {
    static const Node root = [] {
        Node people = object({
            {"job_title", object({{"include", texts()}, {"exclude", texts()}, {"include_linkedin_headline", switch_node()}})},
            {"job_function", texts()},
            {"job_level", texts(50, {"C-Team", "VP", "Director", "Manager", "Staff", "Other"})},
            {"min_connections", whole(0, 500)},
            {"location", object({{"city", include_exclude()}, {"country_code", texts()},
                                 {"continent", texts(50, continents)}, {"sales_region", texts(50, regions)}})},
            {"education", object({{"include", texts()}, {"exclude", texts()},
                                  {"start_year", object({{"min", whole(0, 2100)}, {"max", whole(0, 2100)}})},
                                  {"end_year", object({{"min", whole(0, 2100)}, {"max", whole(0, 2100)}})}})},
            {"include_active_jobs", switch_node()},
            {"include_past_jobs", switch_node()},
            {"is_recent_hire", switch_node()},
            {"job_description", object({{"include", texts(50)}, {"exclude", texts(20)}})},
        });
        return object({{"people", std::move(people)}, {"company", company_node(true, false)},
                       {"max_results", whole(1, 50)}, {"cursor", cursor_node()}});
    }();
    return root;
}

const Node& company_search() {
    static const Node root = object(
        {{"company", company_node(false, true)}, {"max_results", whole(1, 50)}, {"cursor", cursor_node()}});
    return root;
}

// Walks the tree recursively. minProperties and additionalProperties state what passes enforces
// for objects: no empty object and no unknown key. Some rules live in passes alone and do not show
// in the schema, such as those on blank text, control characters and a max below its min.
Value schema_of(const Node& n) {
    Value out = Value::object();
    switch (n.kind) {
        case Node::Kind::Object: {
            out.append("type", Value::string("object"));
            Value props = Value::object();
            for (const auto& [name, child] : n.properties) props.append(name, schema_of(child));
            out.append("properties", std::move(props));
            out.append("minProperties", Value::from_u64(1));
            out.append("additionalProperties", Value::boolean(false));
            break;
        }
        case Node::Kind::TextList: {
            out.append("type", Value::string("array"));
            Value items = Value::object();
            items.append("type", Value::string("string"));
            items.append("minLength", Value::from_u64(1));
            items.append("maxLength", Value::from_u64(256));
            if (!n.choices.empty()) {
                json::Array choices;
                for (const std::string& c : n.choices) choices.push_back(Value::string(c));
                items.append("enum", Value::array(std::move(choices)));
            }
            out.append("items", std::move(items));
            out.append("minItems", Value::from_u64(1));
            out.append("maxItems", Value::from_u64(n.max_items));
            break;
        }
        case Node::Kind::Whole:
            out.append("type", Value::string("integer"));
            out.append("minimum", Value::from_u64(n.low));
            out.append("maximum", Value::from_u64(n.high));
            break;
        case Node::Kind::Switch:
            out.append("type", Value::string("boolean"));
            break;
        case Node::Kind::Cursor:
            // In JSON Schema the length limits apply to strings only, so null still fits.
            out.append("type", Value::array({Value::string("string"), Value::string("null")}));
            out.append("minLength", Value::from_u64(1));
            out.append("maxLength", Value::from_u64(1024));
            break;
    }
    return out;
}

// Reads the digits of the number's text instead of going through a double, so large values lose
// nothing. The texts 5 and +5 both give 5, while -5, 5.0 and 1e3 give nothing.
std::optional<std::uint64_t> whole_value(const Value& v) {
    if (!v.is_number()) return std::nullopt;
    std::string_view t = v.number_text();
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t n = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // A run of digits too long for 64 bits, such as 18446744073709551616, sets ec and gives
    // nothing instead of wrapping round.
    if (ec != std::errc{} || p != t.data() + t.size()) return std::nullopt;
    return n;
}

// Answers only yes or no, so the caller reports one general message for the whole input. One
// failing member fails every object above it.
bool passes(const Node& n, const Value& v) {
    switch (n.kind) {
        case Node::Kind::Object: {
            // An empty object is refused at every level, so a filter that is not wanted has to be
            // left out rather than sent as {}.
            if (!v.is_object() || v.size() == 0) return false;
            for (const json::Member& m : v.members()) {
                const auto p = std::find_if(n.properties.begin(), n.properties.end(),
                                            [&](const auto& prop) { return prop.first == m.key; });
                if (p == n.properties.end() || !passes(p->second, m.value)) return false;
            }
            // This runs for every object, but only ranges have properties named min and max;
            // elsewhere the loop above has already refused such keys. A min of 50 with a max of 10
            // fails, and equal ends pass.
            const Value* lo = v.find("min");
            const Value* hi = v.find("max");
            if (lo && hi) {
                const auto a = whole_value(*lo), b = whole_value(*hi);
                if (a && b && *b < *a) return false;
            }
            return true;
        }
        case Node::Kind::TextList: {
            if (!v.is_array() || v.size() == 0 || v.size() > n.max_items) return false;
            for (const Value& e : v.items()) {
                // Trimming serves only the blank test. A free text such as " Austin " passes and
                // is sent with its spaces, while " VP " fails because the choices are compared
                // untrimmed.
                if (!e.is_string() || trim_text(e.as_string()).empty() || has_control_character(e.as_string()))
                    return false;
                // Counts characters and not bytes: UTF-8 continuation bytes have the form 10xxxxxx
                // and are skipped, so "São Paulo" counts as 9 although it takes 10 bytes.
                std::size_t chars = 0;
                for (const char c : e.as_string())
                    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
                if (chars > 256) return false;
                if (!n.choices.empty() &&
                    std::find(n.choices.begin(), n.choices.end(), e.as_string()) == n.choices.end())
                    return false;
            }
            return true;
        }
        case Node::Kind::Whole: {
            const auto w = whole_value(v);
            return w && *w >= n.low && *w <= n.high;
        }
        case Node::Kind::Switch:
            return v.is_bool();
        case Node::Kind::Cursor: {
            // Null is valid input for a cursor, and blitz_request_body then leaves the key out of
            // the body.
            if (v.is_null()) return true;
            if (!v.is_string()) return false;
            const std::string_view t = trim_text(v.as_string());
            // Trimming must change nothing, so a cursor with spaces around it is refused rather
            // than repaired. Its length is counted in bytes, unlike that of the texts in a list.
            return !t.empty() && t.size() <= 1024 && t == v.as_string() &&
                   std::none_of(t.begin(), t.end(), [](char c) {
                       return static_cast<unsigned char>(c) < 32 || c == 127;
                   });
        }
    }
    return false;
}

// Returns a body whose single member is the LinkedIn URL found under `key`, or an error labelled
// with that key. Scheme, host and port are checked; the path after them is not looked at.
Result<Value> linkedin_body(const Value& input, const char* key) {
    const auto refuse = [&] { return std::unexpected(StorageError::invalid_value(key)); };
    const Value* v = input_value(input, key);
    if (!v || !v->is_string()) return refuse();
    const std::string_view trimmed = trim_text(v->as_string());
    if (trimmed.empty() || trimmed.size() > 2048 || has_control_character(trimmed)) return refuse();
    // The lowered copy serves the checks only. The body gets the trimmed original, so upper case
    // in the path survives.
    std::string lower(trimmed);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view rest = lower;
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        const std::string_view name = rest.substr(0, scheme);
        if (name != "http" && name != "https") return refuse();
        rest.remove_prefix(scheme + 3);
    }
    // The authority ends at the first `/`, `?` or `#`. Without one, find_first_of gives npos and
    // substr takes the whole rest.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The host is cut at the first colon below, which is right only when no user part stands
    // before it, so user:pw@host is refused here.
    if (authority.find('@') != std::string_view::npos) return refuse();
    std::string_view host = authority;
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        std::string_view port = authority.substr(colon + 1);
        if (!port.empty() && port.front() == '+') port.remove_prefix(1);
        unsigned n = 0;
        const auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
        // The digit test is needed besides from_chars, which would stop quietly at the first other
        // character. Port 443 passes, while an empty port after the colon and 99999 are refused.
        if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            ec != std::errc{} || p != port.data() + port.size() || n > 65535)
            return refuse();
    }
    // The host has to be the domain itself or end in it right after a dot: uk.linkedin.com passes,
    // and notlinkedin.com fails because a `t` stands before the domain. The size test comes first
    // so that the index of that character cannot fall below zero.
    if (host != linkedin_domain && !(host.size() > linkedin_domain.size() && host.ends_with(linkedin_domain) &&
                                     host[host.size() - linkedin_domain.size() - 1] == '.'))
        return refuse();
    Value body = Value::object();
    body.append(key, Value::string(std::string(trimmed)));
    return body;
}

// A schema fragment that demands one key, made to be listed under anyOf.
Value J_required(const char* key) {
    Value v = Value::object();
    v.append("required", Value::array({Value::string(key)}));
    return v;
}

// Replaces the value in place when the key exists, so a key is not written twice into the same
// object.
void set_member(Value& out, std::string_view key, Value v) {
    if (Value* existing = out.find(key))
        *existing = std::move(v);
    else
        out.append(std::string(key), std::move(v));
}

// Copies one plain value to the top level of `out`. A missing, null, blank or nested value is
// skipped and leaves what `out` already holds, while false and 0 are copied.
void lift(Value& out, const Value& from, std::string_view key, std::string_view pointer) {
    const Value* v = kit::value_at_pointer(from, pointer);
    if (!v) return;
    if (v->is_bool() || v->is_number() || (v->is_string() && !trim_text(v->as_string()).empty()))
        set_member(out, key, *v);
}

}  // namespace

std::optional<Value> blitz_search_schema(std::string_view method) {
    if (method == "find_people") {
        Value schema = schema_of(people_search());
        // anyOf asks for at least one of the two keys and also accepts both, the same rule
        // blitz_request_body applies to find_people.
        Value any = Value::array({J_required("people"), J_required("company")});
        schema.append("anyOf", std::move(any));
        schema.append("description", Value::string(
            "Translate the user's criteria into these fields. Titles and cities accept arbitrary text, "
            "including non-English text. people.location is where the person is based; company.hq is "
            "company headquarters. Use employee_count.min/max for exact numeric headcounts, or "
            "employee_range for listed size bands. All filters combine with AND; values within include "
            "combine with OR. Omit unspecified filters. max_results is the page size, not the total; "
            "the import follows the cursor across pages until its row limit."));
        return schema;
    }
    if (method == "company_search") {
        Value schema = schema_of(company_search());
        schema.append("required", Value::array({Value::string("company")}));
        schema.append("description", Value::string(
            "Translate the user's criteria into company filters. company.hq is headquarters (city, "
            "state, country_code). Use employee_count.min/max for exact numeric headcounts, or "
            "employee_range for listed size bands. All filters combine with AND; values within include "
            "combine with OR. Omit unspecified filters. max_results is the page size, not the total; "
            "the import follows the cursor across pages until its row limit."));
        return schema;
    }
    return std::nullopt;
}

Result<std::optional<Value>> blitz_request_body(std::string_view method, const Value& input) {
    if (method == "find_people" || method == "company_search") {
        const bool people = method == "find_people";
        const auto refuse = [&] {
            return std::unexpected(StorageError::invalid_value(
                people ? "blitz find_people input; use the published input_schema"
                       : "blitz company_search input; use the published input_schema"));
        };
        // The size is taken from the compact form, so spacing in the caller's JSON does not count.
        // Testing it here also spares the tree walk for oversized input.
        if (json::to_compact(input).size() > 8192) return refuse();
        if (!passes(people ? people_search() : company_search(), input)) return refuse();
        const bool has_people = input.find("people"), has_company = input.find("company");
        // passes shows that the keys present are well formed, not that a needed one is there:
        // {"max_results": 10} passes the tree and is refused here.
        if (people ? !(has_people || has_company) : !has_company) return refuse();
        // The body is put together key by key instead of copying the input, which fixes the order
        // of the keys and drops a null cursor.
        Value body = Value::object();
        for (const char* key : {"people", "company"})
            if (const Value* v = input.find(key); v && v->is_object() && v->size() > 0) body.append(key, *v);
        if (const Value* m = input.find("max_results"); m && !m->is_null()) body.append("max_results", *m);
        if (const Value* c = input.find("cursor"); c && c->is_string() && !trim_text(c->as_string()).empty())
            body.append("cursor", *c);
        return std::optional<Value>(std::move(body));
    }
    // These three methods look a person up by URL alone, so nothing else from the input reaches
    // the body.
    if (method == "find_work_email" || method == "find_phone" || method == "person_enrichment") {
        auto body = linkedin_body(input, "person_linkedin_url");
        if (!body) return std::unexpected(body.error());
        return std::optional<Value>(std::move(*body));
    }
    if (method == "company_enrichment") {
        auto body = linkedin_body(input, "company_linkedin_url");
        if (!body) return std::unexpected(body.error());
        return std::optional<Value>(std::move(*body));
    }
    // For other methods this is a success without a value, not an error.
    return std::optional<Value>{};
}

// Starts from the whole answer, so the nested data stays next to the keys lifted out of it. An
// answer that is not an object becomes an empty one and ends up with found set to false.
Value blitz_lookup_answer(std::string_view method, const Value& answer) {
    Value out = answer.is_object() ? answer : Value::object();
    set_member(out, "provider", Value::string("blitz"));
    set_member(out, "operation", Value::string(std::string(method)));
    const Value* found = answer.is_object() ? answer.find("found") : nullptr;
    // Only a JSON true counts as found; the text "true" or the number 1 gives false.
    set_member(out, "found", Value::boolean(found && found->is_bool() && found->as_bool()));
    // A phone that is null, blank or not a string is removed, so a caller that sees the key can
    // rely on it holding text.
    if (const Value* phone = out.find("phone");
        phone && !(phone->is_string() && !trim_text(phone->as_string()).empty()))
        out.take_member("phone");
    if (method == "person_enrichment") {
        const Value* person = answer.is_object() ? answer.find("person") : nullptr;
        if (person && person->is_object()) {
            for (const auto& [key, pointer] : std::initializer_list<std::pair<const char*, const char*>>{
                     {"full_name", "/full_name"}, {"first_name", "/first_name"}, {"last_name", "/last_name"},
                     {"headline", "/headline"}, {"linkedin_url", "/linkedin_url"}, {"city", "/location/city"},
                     {"state_code", "/location/state_code"}, {"country_code", "/location/country_code"}})
                lift(out, *person, key, pointer);
            if (const Value* jobs = person->find("experiences"); jobs && jobs->is_array() && jobs->size() > 0) {
                // The first entry is the fallback. The loop replaces it with the first one whose
                // job_is_current is true, so with a past job listed first and a current one
                // second, the second is used.
                const Value* job = &jobs->items().front();
                for (const Value& e : jobs->items())
                    if (const Value* current = e.is_object() ? e.find("job_is_current") : nullptr;
                        current && current->is_bool() && current->as_bool()) {
                        job = &e;
                        break;
                    }
                for (const char* key : {"job_title", "company_name", "company_domain", "company_linkedin_url"})
                    lift(out, *job, key, std::string("/") + key);
            }
        }
    } else if (method == "company_enrichment") {
        // The headquarters fields are lifted to city and country_code, the same keys that a
        // person's location gets above.
        const Value* company = answer.is_object() ? answer.find("company") : nullptr;
        if (company && company->is_object())
            for (const auto& [key, pointer] : std::initializer_list<std::pair<const char*, const char*>>{
                     {"name", "/name"}, {"domain", "/domain"}, {"website", "/website"},
                     {"linkedin_url", "/linkedin_url"}, {"industry", "/industry"}, {"size", "/size"},
                     {"type", "/type"}, {"employees_on_linkedin", "/employees_on_linkedin"},
                     {"founded_year", "/founded_year"}, {"city", "/hq/city"}, {"country_code", "/hq/country_code"}})
                lift(out, *company, key, pointer);
    }
    return out;
}

std::optional<Value> BlitzIntegration::ai_input_schema(std::string_view method) const {
    // A method that is not declared gets no schema, even if blitz_search_schema knows its name.
    if (!declared_method(method)) return std::nullopt;
    return blitz_search_schema(method);
}

Result<std::optional<Value>> BlitzIntegration::request_body(std::string_view method,
                                                            const Value& input) const {
    return blitz_request_body(method, input);
}

Result<Value> BlitzIntegration::map_answer(std::string_view method, std::uint16_t status,
                                           const Value& answer, const Value& input) const {
    if (auto m = declared_method(method); !m) return std::unexpected(m.error());
    // This answer is built from nothing, so only provider, operation, found and a non-blank email
    // get through. The lookups below keep everything the provider sent.
    if (method == "find_work_email") {
        Value out = Value::object();
        out.append("provider", Value::string("blitz"));
        out.append("operation", Value::string("find_work_email"));
        const Value* found = answer.is_object() ? answer.find("found") : nullptr;
        out.append("found", Value::boolean(found && found->is_bool() && found->as_bool()));
        if (const Value* email = answer.is_object() ? answer.find("email") : nullptr;
            email && email->is_string() && !trim_text(email->as_string()).empty())
            out.append("email", *email);
        return out;
    }
    if (method == "find_phone" || method == "person_enrichment" || method == "company_enrichment")
        return blitz_lookup_answer(method, answer);
    // The searches end up here; the status and the input matter only on this path.
    return DeclaredIntegration::map_answer(method, status, answer, input);
}

}  // namespace zevadev::connectors::blitz

namespace zevadev::connectors::detail {

IntegrationPtr make_blitz_integration(Override base) {
    return std::make_shared<const blitz::BlitzIntegration>(std::move(base));
}

}  // namespace zevadev::connectors::detail
