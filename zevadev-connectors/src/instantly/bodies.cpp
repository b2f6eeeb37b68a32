// Instantly's input check and request bodies.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "instantly/instantly.hpp"

namespace zevadev::connectors::instantly {

namespace json = platform::json;
using json::Value;

namespace {

// A plain std::unexpected converts to a Result of whatever value type the caller returns, so one
// helper serves them all. The label is usually the input key at fault.
std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// The included file supplies the elements of this array. schedule() compares against them exactly,
// so case and spelling of a zone must match an entry.
constexpr std::string_view time_zones[] = {
#include "instantly/time_zones.inc"
};

const Value* at(const Value& input, std::string_view key) { return input_value(input, key); }

// Absent, not a string, and blank after trimming all give nullopt, so a caller cannot tell a wrong
// type from a missing key. " abc " gives "abc".
std::optional<std::string> optional_text(const Value& input, std::string_view key) {
    const Value* v = at(input, key);
    if (!v || !v->is_string()) return std::nullopt;
    const std::string_view t = trim_text(v->as_string());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Turns the nullopt of optional_text into an error labelled with the key, so a number given where
// text is needed is reported just like a missing key.
Result<std::string> required_text(const Value& input, const char* key) {
    if (auto t = optional_text(input, key)) return std::move(*t);
    return invalid(key);
}

// Accepts 1 to 128 bytes of ASCII letters, digits, '-' and '_'. The ranges are spelled out, so the
// locale plays no part. "camp_01-a" passes; "a/b" and "a b" do not.
bool identifier_text(std::string_view t) {
    return !t.empty() && t.size() <= 128 && std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

// The character test runs on trimmed text, so outer blanks are forgiven and inner ones are not.
Result<std::string> identifier(const Value& input, const char* key) {
    auto t = required_text(input, key);
    if (!t) return t;
    if (!identifier_text(*t)) return invalid(key);
    return t;
}

// Has three outcomes: an error, an empty optional for an absent key, or the value. Strings are
// trimmed but compared exactly, so " true " passes while "True", "1" and a blank string are
// errors.
Result<std::optional<bool>> flag(const Value& input, const char* key) {
    const Value* v = at(input, key);
    if (!v) return std::optional<bool>{};
    if (v->is_bool()) return std::optional<bool>(v->as_bool());
    if (v->is_string()) {
        const std::string_view t = trim_text(v->as_string());
        if (t == "true") return std::optional<bool>(true);
        if (t == "false") return std::optional<bool>(false);
    }
    return invalid(key);
}

// Gives an integer from 1 to 100, taken from a number or a string. Other types, such as a boolean,
// count as no limit at all, but a blank string is an error.
Result<std::optional<Value>> limit_rule(const Value& input) {
    const Value* v = at(input, "limit");
    if (!v || !(v->is_number() || v->is_string())) return std::optional<Value>{};
    std::string_view t = v->is_number() ? std::string_view(v->number_text()) : trim_text(v->as_string());
    // std::from_chars does not take a leading plus, so one is removed first: "+25" gives 25. In
    // "++5" the second plus remains and fails the digit test.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // Demanding digits throughout rejects signs, fractions and exponents, so "1e2" fails although
    // it equals 100. Text too large for 64 bits is caught by ec, and the range test then refuses 0
    // and 101. "007" passes as 7.
    const bool digits = !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || ec != std::errc{} || p != t.data() + t.size() || n < 1 || n > 100)
        return invalid("limit");
    return std::optional<Value>(Value::from_u64(n));
}

// "cursor" takes precedence and "starting_after" is read only when it is missing or blank. The
// list methods also demand that the two agree; lead_find does not, so there "cursor" simply wins.
std::optional<std::string> cursor_rule(const Value& input) {
    if (auto c = optional_text(input, "cursor")) return c;
    return optional_text(input, "starting_after");
}

// A signed integer that must be one of `codes`.
Result<std::optional<Value>> code_rule(const Value& input, const char* key,
                                       std::initializer_list<std::int64_t> codes) {
    const Value* v = at(input, key);
    if (!v || v->is_null()) return std::optional<Value>{};
    // Stays empty for a wrong type or a failed conversion, so the single test below covers those
    // cases together with a code outside the set. With codes {1, -1, 11, -2}, the string "-2"
    // becomes the number -2 and 5 is an error.
    std::optional<std::int64_t> n;
    if (v->is_number()) {
        n = v->as_i64();
    } else if (v->is_string()) {
        n = integer_text_value(trim_text(v->as_string()));
    }
    if (!n || std::find(codes.begin(), codes.end(), *n) == codes.end()) return invalid(key);
    return std::optional<Value>(Value::from_i64(*n));
}

// An absent key is an error here, so callers for which the field is optional look for the key
// first. The accepted range is -4 to 4 inclusive, and the string "3" comes out as the number 3.
Result<Value> interest_status(const Value& input) {
    const Value* v = at(input, "lt_interest_status");
    std::optional<std::int64_t> n;
    if (v && v->is_number()) {
        n = v->as_i64();
    } else if (v && v->is_string()) {
        n = integer_text_value(trim_text(v->as_string()));
    }
    if (!n || *n < -4 || *n > 4) return invalid("lt_interest_status");
    return Value::from_i64(*n);
}

// Accepts a flat object of at most 100 members, including an empty one. Nested objects and arrays
// are refused because they match none of the permitted value kinds. As with interest_status, an
// absent key is an error, so callers check for it beforehand.
Result<Value> custom_variables(const Value& input) {
    const Value* v = at(input, "custom_variables");
    if (!v || !v->is_object() || v->size() > 100) return invalid("custom_variables");
    for (const json::Member& m : v->members()) {
        // The size limits on keys and on string values count bytes, not characters.
        if (m.key.empty() || m.key.size() > 64 || has_control_character(m.key)) return invalid("custom_variables");
        const bool ok = m.value.is_null() || m.value.is_bool() || m.value.is_number() ||
                        (m.value.is_string() && m.value.as_string().size() <= 4096);
        if (!ok) return invalid("custom_variables");
    }
    return *v;
}

// Null counts as absent, and the length must lie between least and most inclusive. With least at 0
// an empty array passes and is returned as an empty array, not as absent.
Result<std::optional<Value>> text_list(const Value& input, const char* key, std::size_t least,
                                       std::size_t most) {
    const Value* v = at(input, key);
    if (!v || v->is_null()) return std::optional<Value>{};
    if (!v->is_array() || v->size() < least || v->size() > most) return invalid(key);
    json::Array out;
    for (const Value& e : v->items()) {
        // One blank or non-string entry fails the whole list; entries are not skipped. The
        // accepted ones are stored trimmed.
        if (!e.is_string() || trim_text(e.as_string()).empty()) return invalid(key);
        out.push_back(Value::string(std::string(trim_text(e.as_string()))));
    }
    return std::optional<Value>(Value::array(std::move(out)));
}

// Reads a number or numeric text and returns it written as a real number, with a decimal point or
// an exponent.
Result<std::optional<Value>> real_number(const Value& input, const char* key) {
    const Value* v = at(input, key);
    if (!v) return std::optional<Value>{};
    std::optional<double> d;
    if (v->is_number()) {
        d = v->as_finite_double();
    } else if (v->is_string()) {
        const std::string t(trim_text(v->as_string()));
        auto parsed = Value::number(t);
        if (parsed) d = parsed->as_finite_double();
    }
    // d is empty after a wrong type, unparsable text or a value with no finite double, so this one
    // test reports all three.
    if (!d) return invalid(key);
    // Text without '.', 'e' or 'E' gets ".0" added: "30" becomes "30.0", while "2.5" stays as it
    // is. The outer dereference relies on the text of a finite double being a valid number.
    return std::optional<Value>(*Value::number(json::double_text(*d).find_first_of(".eE") ==
                                                       std::string::npos
                                                   ? json::double_text(*d) + ".0"
                                                   : json::double_text(*d)));
}

// Accepts HH:MM from 00:00 to 23:59. "23:59" gives 2*10+3 = 23 and 5*10+9 = 59, both at their
// limits; "24:00" fails on the hour and "9:30" on its length.
bool clock(std::string_view t) {
    const auto digit = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
    // The length test must stay first: digit() indexes without a bounds check and depends on the
    // short circuit.
    if (t.size() != 5 || !digit(0) || !digit(1) || t[2] != ':' || !digit(3) || !digit(4)) return false;
    return (t[0] - '0') * 10 + (t[1] - '0') <= 23 && (t[3] - '0') * 10 + (t[4] - '0') <= 59;
}

// Tests only the shape, four digits, two and two with dashes at positions 4 and 7. No range is
// applied to the month or the day.
bool date_text(std::string_view t) {
    if (t.size() != 10) return false;
    for (std::size_t i = 0; i < 10; ++i) {
        if (i == 4 || i == 7) {
            if (t[i] != '-') return false;
        } else if (t[i] < '0' || t[i] > '9') {
            return false;
        }
    }
    return true;
}

// Keeps the error and discards the value. This lets instantly_check_input run the functions that
// build bodies purely as checks, so a rule need not be written twice.
template <class T>
Result<void> drop(const Result<T>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

// Stops at the first bad flag, leaving the earlier ones already in body, so a caller must give up
// the body on error.
Result<void> add_flags(Value& body, const Value& input, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        auto f = flag(input, key);
        if (!f) return std::unexpected(f.error());
        // *f asks whether the flag was given and **f is its value, so an explicit false is written
        // and only an absent flag is left out.
        if (*f) body.append(key, Value::boolean(**f));
    }
    return {};
}

// Cannot fail: a blank or non-string value is left out of the body without an error.
void add_texts(Value& body, const Value& input, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (auto t = optional_text(input, key)) body.append(key, Value::string(std::move(*t)));
}

// The lead rule over a source object.
Result<Value> lead_object(const Value& source) {
    Value lead = Value::object();
    // Unlike add_texts, this loop refuses a present value that is not a string and copies text
    // exactly as given, untrimmed. The error label is "leads" even when the source is the input of
    // lead_add_to_campaign.
    for (const char* key : {"email", "first_name", "last_name", "company_name", "job_title", "phone",
                            "website", "personalization", "pl_value_lead", "assigned_to"}) {
        const Value* v = at(source, key);
        if (!v) continue;
        if (!v->is_string()) return invalid("leads");
        lead.append(key, *v);
    }
    // Presence is tested first because interest_status and custom_variables both treat a missing
    // key as an error, while a lead may omit them.
    if (at(source, "lt_interest_status")) {
        auto s = interest_status(source);
        if (!s) return std::unexpected(s.error());
        lead.append("lt_interest_status", std::move(*s));
    }
    if (at(source, "custom_variables")) {
        auto c = custom_variables(source);
        if (!c) return std::unexpected(c.error());
        lead.append("custom_variables", std::move(*c));
    }
    return lead;
}

// Takes 1 to 1000 leads, and one bad lead fails the whole batch. The email is mandatory here
// because lead_object itself treats it as optional; it is trimmed only for the blank test and goes
// out as given.
Result<Value> bulk_leads(const Value& input) {
    const Value* leads = at(input, "leads");
    if (!leads || !leads->is_array() || leads->size() == 0 || leads->size() > 1000)
        return invalid("leads");
    json::Array out;
    for (const Value& l : leads->items()) {
        const Value* email = at(l, "email");
        if (!l.is_object() || !email || !email->is_string() || trim_text(email->as_string()).empty())
            return invalid("leads");
        auto lead = lead_object(l);
        if (!lead) return lead;
        out.push_back(std::move(*lead));
    }
    return Value::array(std::move(out));
}

// Accepts a null pointer, so the result of a find can be passed straight in. The match is exact,
// without trimming or case folding, which lets callers copy the original value into the body
// afterwards.
template <std::size_t N>
bool exactly_one_of(const Value* v, const std::array<std::string_view, N>& words) {
    return v && v->is_string() &&
           std::find(words.begin(), words.end(), v->as_string()) != words.end();
}

// Rebuilds the schedule from the keys it knows, so unknown keys are left behind. At least one
// entry in "schedules" is required.
Result<Value> schedule(const Value& input) {
    const Value* s = at(input, "campaign_schedule");
    // list can only be non-null when s is an object, so the test on list below also covers the
    // later uses of s.
    const Value* list = s && s->is_object() ? s->find("schedules") : nullptr;
    if (!list || !list->is_array() || list->size() == 0) return invalid("campaign_schedule");
    Value out = Value::object();
    // Both dates are optional, but one that is present must be text of the right shape. The error
    // names the date key itself, not "campaign_schedule".
    for (const char* key : {"start_date", "end_date"})
        if (const Value* d = s->find(key)) {
            if (!d->is_string() || !date_text(trim_text(d->as_string()))) return invalid(key);
            out.append(key, Value::string(std::string(trim_text(d->as_string()))));
        }
    json::Array rebuilt;
    for (const Value& e : list->items()) {
        if (!e.is_object()) return invalid("campaign_schedule");
        Value one = Value::object();
        auto name = required_text(e, "name");
        if (!name) return std::unexpected(name.error());
        one.append("name", Value::string(std::move(*name)));
        const Value* timing = e.find("timing");
        if (!timing || !timing->is_object()) return invalid("timing");
        Value t = Value::object();
        // Both times are required, and nothing here compares them with each other.
        for (const char* key : {"from", "to"}) {
            const Value* v = timing->find(key);
            if (!v || !v->is_string() || !clock(trim_text(v->as_string()))) return invalid("timing");
            t.append(key, Value::string(std::string(trim_text(v->as_string()))));
        }
        one.append("timing", std::move(t));
        const Value* days = e.find("days");
        if (!days || !days->is_object() || days->size() == 0) return invalid("days");
        // Keys are the single characters '0' to '6' with boolean values: {"1": true, "5": false}
        // passes, "7" or "mon" fails. The size test comes before m.key[0] is read. Since the
        // members have all been checked, the object can be copied whole below.
        for (const json::Member& m : days->members())
            if (m.key.size() != 1 || m.key[0] < '0' || m.key[0] > '6' || !m.value.is_bool())
                return invalid("days");
        one.append("days", *days);
        auto zone = required_text(e, "timezone");
        if (!zone) return std::unexpected(zone.error());
        if (std::find(std::begin(time_zones), std::end(time_zones), *zone) == std::end(time_zones))
            return invalid("timezone");
        one.append("timezone", Value::string(std::move(*zone)));
        rebuilt.push_back(std::move(one));
    }
    out.append("schedules", Value::array(std::move(rebuilt)));
    return out;
}

// Takes the value itself rather than the input. It must be an array holding exactly one object
// with 1 to 50 steps, and failures at whatever depth carry the one label "sequences".
Result<Value> sequences(const Value& v) {
    const auto fail = [] { return invalid("sequences"); };
    if (!v.is_array() || v.size() != 1 || !v.items()[0].is_object()) return fail();
    const Value* steps = v.items()[0].find("steps");
    if (!steps || !steps->is_array() || steps->size() == 0 || steps->size() > 50) return fail();
    json::Array built;
    for (const Value& s : steps->items()) {
        if (!s.is_object()) return fail();
        Value step = Value::object();
        const Value* type = s.find("type");
        if (!type || !type->is_string() || type->as_string() != "email") return fail();
        step.append("type", *type);
        const Value* delay = s.find("delay");
        // Only a real JSON number will do; numeric text is not converted as it is in real_number.
        // The bounds 0 and 527040 apply whatever delay_unit says, and the value is appended as
        // given rather than rebuilt from d.
        const auto d = delay && delay->is_number() ? delay->as_finite_double() : std::nullopt;
        if (!d || *d < 0 || *d > 527040) return fail();
        step.append("delay", *delay);
        if (const Value* unit = s.find("delay_unit")) {
            if (!exactly_one_of(unit, std::array<std::string_view, 3>{"minutes", "hours", "days"}))
                return fail();
            step.append("delay_unit", *unit);
        }
        const Value* variants = s.find("variants");
        if (!variants || !variants->is_array() || variants->size() == 0 || variants->size() > 26)
            return fail();
        json::Array vs;
        for (const Value& var : variants->items()) {
            if (!var.is_object()) return fail();
            Value out = Value::object();
            // Subject and body must both hold more than blanks, yet the untrimmed text is what is
            // sent, so leading and trailing whitespace survives.
            for (const char* key : {"subject", "body"}) {
                const Value* t = var.find(key);
                if (!t || !t->is_string() || trim_text(t->as_string()).empty()) return fail();
                out.append(key, *t);
            }
            // A v_disabled that is not a boolean is left out rather than refused.
            if (const Value* off = var.find("v_disabled"); off && off->is_bool()) out.append("v_disabled", *off);
            vs.push_back(std::move(out));
        }
        step.append("variants", Value::array(std::move(vs)));
        built.push_back(std::move(step));
    }
    Value one = Value::object();
    one.append("steps", Value::array(std::move(built)));
    return Value::array({std::move(one)});
}

// Checks and builds in one pass, and instantly_check_input runs it too, dropping the result. A
// rule changed here therefore changes both paths. The order of the blocks sets the order of keys
// in the body and which error is reported first.
Result<Value> campaign_body(const Value& input) {
    Value body = Value::object();
    auto name = required_text(input, "name");
    if (!name) return std::unexpected(name.error());
    body.append("name", Value::string(std::move(*name)));
    // These are optional and pass through real_number, so a daily_limit of 30 is sent as 30.0.
    for (const char* key : {"pl_value", "email_gap", "random_wait_max", "daily_limit", "daily_max_leads"}) {
        auto n = real_number(input, key);
        if (!n) return std::unexpected(n.error());
        if (*n) body.append(key, std::move(**n));
    }
    if (auto ok = add_flags(body, input,
                            {"is_evergreen", "text_only", "first_email_text_only", "stop_on_reply",
                             "link_tracking", "open_tracking", "stop_on_auto_reply",
                             "prioritize_new_leads", "match_lead_esp", "stop_for_company",
                             "insert_unsubscribe_header", "allow_risky_contacts",
                             "disable_bounce_protect"});
        !ok)
        return std::unexpected(ok.error());
    // The schedule is mandatory, like the name; the remaining blocks of this function are
    // optional.
    auto sched = schedule(input);
    if (!sched) return std::unexpected(sched.error());
    body.append("campaign_schedule", std::move(*sched));
    for (const char* key : {"email_list", "email_tag_list", "cc_list", "bcc_list"}) {
        // The minimum of 0 lets a caller send an explicit empty list, while an absent or null one
        // is left out of the body.
        auto list = text_list(input, key, 0, 1000);
        if (!list) return std::unexpected(list.error());
        if (*list) body.append(key, std::move(**list));
    }
    add_texts(body, input, {"owned_by", "ai_sdr_id"});
    if (const Value* s = at(input, "sequences"); s && !s->is_null()) {
        auto built = sequences(*s);
        if (!built) return std::unexpected(built.error());
        body.append("sequences", std::move(*built));
    }
    // Null counts as absent. Otherwise an object with a known trigger is required, and only the
    // trigger is carried over.
    if (const Value* a = at(input, "auto_variant_select"); a && !a->is_null()) {
        const Value* trigger = a->is_object() ? a->find("trigger") : nullptr;
        if (!exactly_one_of(trigger, std::array<std::string_view, 3>{"reply_rate", "click_rate", "open_rate"}))
            return invalid("auto_variant_select");
        Value out = Value::object();
        out.append("trigger", *trigger);
        body.append("auto_variant_select", std::move(out));
    }
    if (const Value* l = at(input, "limit_emails_per_company_override"); l && !l->is_null()) {
        const char* label = "limit_emails_per_company_override";
        const Value* mode = l->is_object() ? l->find("mode") : nullptr;
        if (!exactly_one_of(mode, std::array<std::string_view, 2>{"custom", "disabled"})) return invalid(label);
        Value out = Value::object();
        out.append("mode", *mode);
        // daily_limit must be a number of at least 1; a fraction such as 1.5 passes and there is
        // no upper bound. It is accepted with either mode.
        if (const Value* daily = l->find("daily_limit")) {
            const auto d = daily->is_number() ? daily->as_finite_double() : std::nullopt;
            if (!d || *d < 1) return invalid(label);
            out.append("daily_limit", *daily);
        }
        if (const Value* scope = l->find("scope")) {
            if (!exactly_one_of(scope, std::array<std::string_view, 2>{"per_campaign", "across_workspace"}))
                return invalid(label);
            out.append("scope", *scope);
        }
        body.append(label, std::move(out));
    }
    if (const Value* r = at(input, "provider_routing_rules"); r && !r->is_null()) {
        const char* label = "provider_routing_rules";
        // An empty array passes and is sent as an empty array; more than 50 rules is an error.
        if (!r->is_array() || r->size() > 50) return invalid(label);
        json::Array rules;
        for (const Value& rule : r->items()) {
            const Value* action = rule.is_object() ? rule.find("action") : nullptr;
            if (!exactly_one_of(action, std::array<std::string_view, 2>{"send", "do_not_send"}))
                return invalid(label);
            Value out = Value::object();
            out.append("action", *action);
            // Either list may be missing. One that is present must be an array, and its entries
            // are checked one by one before the array is copied whole; an empty array passes.
            for (const char* key : {"recipient_esp", "sender_esp"})
                if (const Value* esp = rule.find(key)) {
                    if (!esp->is_array()) return invalid(label);
                    for (const Value& e : esp->items())
                        if (!exactly_one_of(&e, std::array<std::string_view, 4>{"all", "google", "outlook", "other"}))
                            return invalid(label);
                    out.append(key, *esp);
                }
            rules.push_back(std::move(out));
        }
        body.append(label, Value::array(std::move(rules)));
    }
    return body;
}

// Every filter is optional, so an input with none of them gives an empty object. This function
// also serves as the input check for lead_find.
Result<Value> lead_find_body(const Value& input) {
    Value body = Value::object();
    add_texts(body, input, {"search", "filter", "campaign", "list_id", "smart_view_id"});
    if (auto ok = add_flags(body, input, {"in_campaign", "in_list", "is_website_visitor", "distinct_contacts"}); !ok)
        return std::unexpected(ok.error());
    for (const char* key : {"ids", "excluded_ids", "contacts", "organization_user_ids"}) {
        // With a minimum of 1, an empty list is an error here, whereas campaign_body accepts one.
        auto list = text_list(input, key, 1, 100);
        if (!list) return std::unexpected(list.error());
        if (*list) body.append(key, std::move(**list));
    }
    auto enrichment = code_rule(input, "enrichment_status", {1, -1, 11, -2});
    if (!enrichment) return std::unexpected(enrichment.error());
    if (*enrichment) body.append("enrichment_status", std::move(**enrichment));
    // Only text is read, so the string "3" is checked and sent, while the number 3 counts as
    // absent and is left out.
    if (auto esg = optional_text(input, "esg_code")) {
        static constexpr std::array<std::string_view, 7> codes{"0", "1", "2", "3", "4", "all", "none"};
        if (std::find(codes.begin(), codes.end(), *esg) == codes.end()) return invalid("esg_code");
        body.append("esg_code", Value::string(std::move(*esg)));
    }
    auto limit = limit_rule(input);
    if (!limit) return std::unexpected(limit.error());
    if (*limit) body.append("limit", std::move(**limit));
    // Whichever input key supplied the cursor, it is sent as "starting_after". It is not put
    // through identifier_text here, as it is for the list methods.
    if (auto cursor = cursor_rule(input)) body.append("starting_after", Value::string(std::move(*cursor)));
    return body;
}

// A blank or non-string campaign_id falls through to "campaign". The body key is chosen by the
// caller, because the two methods that use this write different ones.
std::optional<std::string> campaign_reference(const Value& input) {
    if (auto c = optional_text(input, "campaign_id")) return c;
    return optional_text(input, "campaign");
}

// These methods share one set of input checks and have no request body. A method added here gets
// both behaviours.
bool is_list_method(std::string_view method) {
    return method == "campaign_list" || method == "lead_lists_list" || method == "tag_list";
}

}  // namespace

// Picks the checks by method name, and a name without a branch ends in the final error. A new
// method needs a branch here and, unless it is a list method, one in instantly_request_body.
Result<void> instantly_check_input(std::string_view method, const Value& input) {
    if (method == "verify_email") return drop(required_text(input, "email"));
    if (method == "lead_find") return drop(lead_find_body(input));
    if (method == "lead_update") {
        // lead_id is looked at twice. This first test reports a missing id ahead of the other
        // fields; the character test at the end reports a malformed one only after they have
        // passed.
        if (auto ok = drop(required_text(input, "lead_id")); !ok) return ok;
        if (at(input, "lt_interest_status"))
            if (auto ok = drop(interest_status(input)); !ok) return ok;
        if (at(input, "custom_variables"))
            if (auto ok = drop(custom_variables(input)); !ok) return ok;
        return drop(identifier(input, "lead_id"));
    }
    if (is_list_method(method)) {
        const auto cursor = optional_text(input, "cursor");
        const auto after = optional_text(input, "starting_after");
        // Both keys may be given if they agree after trimming; otherwise it would be unclear which
        // page is meant.
        if (cursor && after && *cursor != *after) return invalid("starting_after");
        if (auto ok = drop(limit_rule(input)); !ok) return ok;
        if (auto c = cursor_rule(input); c && !identifier_text(*c) && !c->empty())
            return invalid("starting_after");
        for (const char* key : {"status", "exclude_status"})
            if (auto ok = drop(code_rule(input, key, {-99, -1, -2, 0, 1, 2, 3, 4})); !ok) return ok;
        return drop(flag(input, "include_ai_sales_agent_campaigns"));
    }
    if (method == "leads_bulk_add") {
        // Comparing the two presences requires exactly one target: both given is true == true and
        // neither is false == false, and each of those is an error.
        if (campaign_reference(input).has_value() == optional_text(input, "list_id").has_value())
            return invalid("campaign_id");
        return drop(bulk_leads(input));
    }
    if (method == "campaign_create") return drop(campaign_body(input));
    if (method == "campaign_activate" || method == "campaign_pause")
        return drop(identifier(input, "campaign_id"));
    if (method == "lead_add_to_campaign") {
        // At least one target is needed, and here both together pass, unlike in leads_bulk_add.
        if (!campaign_reference(input) && !optional_text(input, "list_id")) return invalid("campaign_id");
        if (auto ok = drop(required_text(input, "email")); !ok) return ok;
        if (at(input, "lt_interest_status"))
            if (auto ok = drop(interest_status(input)); !ok) return ok;
        if (at(input, "custom_variables"))
            if (auto ok = drop(custom_variables(input)); !ok) return ok;
        return {};
    }
    return invalid("instantly operation");
}

Result<Value> instantly_request_body(std::string_view method, const Value& input) {
    if (method == "verify_email") {
        auto email = required_text(input, "email");
        if (!email) return std::unexpected(email.error());
        Value body = Value::object();
        body.append("email", Value::string(std::move(*email)));
        return body;
    }
    if (method == "lead_find") return lead_find_body(input);
    if (method == "lead_update") {
        Value body = Value::object();
        // lead_id is deliberately absent from the body. Values of the wrong type are left out
        // here, whereas lead_object would refuse them.
        add_texts(body, input, {"first_name", "last_name", "company_name", "job_title", "phone",
                                "website", "personalization", "pl_value_lead", "assigned_to"});
        if (at(input, "lt_interest_status")) {
            auto s = interest_status(input);
            if (!s) return std::unexpected(s.error());
            body.append("lt_interest_status", std::move(*s));
        }
        if (at(input, "custom_variables")) {
            auto c = custom_variables(input);
            if (!c) return std::unexpected(c.error());
            body.append("custom_variables", std::move(*c));
        }
        return body;
    }
    if (method == "leads_bulk_add") {
        // The rule of exactly one target lives only in the check, so it is run here for callers
        // that come directly to this function. The leads are then built a second time below,
        // because the check discards its result.
        if (auto ok = instantly_check_input(method, input); !ok) return std::unexpected(ok.error());
        Value body = Value::object();
        if (auto c = campaign_reference(input)) body.append("campaign_id", Value::string(std::move(*c)));
        add_texts(body, input, {"list_id", "blocklist_id", "assigned_to"});
        if (auto ok = add_flags(body, input, {"verify_leads_on_import", "skip_if_in_workspace",
                                              "skip_if_in_campaign", "skip_if_in_list"});
            !ok)
            return std::unexpected(ok.error());
        auto leads = bulk_leads(input);
        if (!leads) return std::unexpected(leads.error());
        body.append("leads", std::move(*leads));
        return body;
    }
    if (method == "lead_add_to_campaign") {
        if (!input.is_object()) return invalid("provider input");
        if (auto ok = instantly_check_input(method, input); !ok) return std::unexpected(ok.error());
        Value body = Value::object();
        // The key is "campaign" here but "campaign_id" in leads_bulk_add; the two are not
        // interchangeable.
        if (auto c = campaign_reference(input)) body.append("campaign", Value::string(std::move(*c)));
        add_texts(body, input, {"list_id"});
        // The lead's fields sit at the top level of this input, so the input itself is the source.
        // Its members are then moved into the body one by one, not nested under a key.
        auto lead = lead_object(input);
        if (!lead) return std::unexpected(lead.error());
        for (json::Member& m : lead->members()) body.append(m.key, std::move(m.value));
        add_texts(body, input, {"blocklist_id"});
        if (auto ok = add_flags(body, input, {"skip_if_in_workspace", "skip_if_in_campaign",
                                              "skip_if_in_list", "verify_leads_for_lead_finder",
                                              "verify_leads_on_import"});
            !ok)
            return std::unexpected(ok.error());
        return body;
    }
    // An empty object is still a body, which differs from the empty optional that request_body
    // gives for the list methods.
    if (method == "campaign_activate" || method == "campaign_pause") return Value::object();
    if (method == "campaign_create") return campaign_body(input);
    return invalid("instantly operation");
}

Result<void> InstantlyIntegration::check_input(std::string_view method, const Value& input) const {
    return instantly_check_input(method, input);
}

// An empty optional means the request has no body; it is not an error. The list methods must be
// caught before the call below, which would answer them with an error.
Result<std::optional<Value>> InstantlyIntegration::request_body(std::string_view method,
                                                                const Value& input) const {
    if (is_list_method(method)) return std::optional<Value>{};
    auto body = instantly_request_body(method, input);
    if (!body) return std::unexpected(body.error());
    return std::optional<Value>(std::move(*body));
}

// The order decides which error the caller sees: a method refused by check_method_not_removed is
// reported first, then bad input, and only then does the base class build the request.
Result<ProviderHttpRequest> InstantlyIntegration::build_request(std::string_view method,
                                                                const Value& input) const {
    auto m = check_method_not_removed(method);
    if (!m) return std::unexpected(m.error());
    if (auto ok = instantly_check_input(method, input); !ok) return std::unexpected(ok.error());
    return DeclaredIntegration::build_request(method, input);
}

}  // namespace zevadev::connectors::instantly
