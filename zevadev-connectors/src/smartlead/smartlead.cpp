/*
 * Checks Smartlead inputs, builds the JSON bodies, maps the provider's answers to a flat result
 * and decides whether that result is a miss. build_request refuses removed methods, runs
 * smartlead_check_input and only then hands over to the base class, with request_body as the hook
 * that supplies the body. For most methods with a body the check builds that body and throws it
 * away, so each body rule is written once. map_answer writes the keys that answer_is_miss later
 * reads, so the two have to change together. The helpers share no state; errors carry the label of
 * the refused input.
 */
#include "smartlead/smartlead.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "answer_copies.hpp"
#include "providers.hpp"

namespace zevadev::connectors::smartlead {

namespace json = platform::json;
using json::Value;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// Empty text fails, so callers need no separate test for it. Signs, dots and exponents fail too:
// "12" passes, while "-1", "1.0" and "1e3" do not.
bool digits_only(std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Missing, null and whitespace-only text all count as not given. False, 0 and an empty array are
// not blank, so they go on to the type checks of the caller.
bool blank(const Value* v) {
    return !v || v->is_null() || (v->is_string() && trim_text(v->as_string()).empty());
}

// 1 to 32 ASCII digits, as a number's own text or a trimmed text.
Result<std::string> id_rule(const Value* v, const char* label) {
    // Stays empty for a missing value or another type, which the digit test below then refuses
    // along with malformed text.
    std::string_view t;
    if (v && v->is_number())
        t = v->number_text();
    else if (v && v->is_string())
        t = trim_text(v->as_string());
    // The limit is on length, not on value: a 30-digit id passes although it would not fit 64
    // bits. The digits are returned as written, so "007" keeps its zeros.
    if (!digits_only(t) || t.size() > 32) return invalid(label);
    return std::string(t);
}

// An optional count with three outcomes: an empty optional when the input is blank, the number
// when it parses, and an error labelled with the key otherwise. The text " +5 " and the number 5
// both give 5; true or an array is refused.
Result<std::optional<std::uint64_t>> count_rule(const Value& input, const char* key) {
    const Value* v = input_value(input, key);
    if (blank(v)) return std::optional<std::uint64_t>{};
    std::string_view t;
    if (v->is_number())
        t = v->number_text();
    else if (v->is_string())
        t = trim_text(v->as_string());
    else
        return invalid(key);
    // from_chars does not accept a leading plus, so one is taken off first. "++5" still fails,
    // because the second plus is left for the digit test.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // The digit test refuses signs and empty text, and ec catches overflow: 18446744073709551616
    // is all digits but one more than 64 bits can hold.
    if (!digits_only(t) || ec != std::errc{} || p != t.data() + t.size()) return invalid(key);
    return std::optional<std::uint64_t>(n);
}

// The limit counts bytes of the trimmed text, not characters. Blank input gives an empty optional
// so that callers can leave the key out, and a number is refused rather than turned into text.
Result<std::optional<std::string>> text_rule(const Value& source, const char* key, std::size_t most) {
    const Value* v = input_value(source, key);
    if (blank(v)) return std::optional<std::string>{};
    if (!v->is_string()) return invalid(key);
    const std::string_view t = trim_text(v->as_string());
    if (t.size() > most || has_control_character(t)) return invalid(key);
    return std::optional<std::string>(std::string(t));
}

// Email is required, so there is no empty outcome here. This is a shape test only: 1 to 320 bytes
// after trimming, an @ somewhere and no white space or control characters. What stands on either
// side of the @ is not examined.
Result<std::string> email_rule(const Value& source) {
    const Value* v = input_value(source, "email");
    if (!v || !v->is_string()) return invalid("email");
    const std::string_view t = trim_text(v->as_string());
    if (t.empty() || t.size() > 320 || t.find('@') == std::string_view::npos ||
        has_white_space_inside(t) || has_control_character(t))
        return invalid("email");
    return std::string(t);
}

// Keeps "not given" apart from false: a missing or null setting gives an empty optional, while an
// explicit false is returned and ends up in the body. The text "true" is refused.
Result<std::optional<bool>> setting_rule(const Value& input, const char* key) {
    const Value* v = input_value(input, key);
    if (!v || v->is_null()) return std::optional<bool>{};
    if (!v->is_bool()) return invalid(key);
    return std::optional<bool>(v->as_bool());
}

// Accepts a flat object of up to 200 members whose values are text, numbers, booleans or null; one
// nested object or array refuses the whole set. An empty object passes and is sent as it is.
Result<std::optional<Value>> custom_fields_rule(const Value& source) {
    const Value* v = input_value(source, "custom_fields");
    if (!v) return std::optional<Value>{};
    if (!v->is_object() || v->size() > 200) return invalid("custom_fields");
    for (const json::Member& m : v->members())
        if (!(m.value.is_string() || m.value.is_number() || m.value.is_bool() || m.value.is_null()))
            return invalid("custom_fields");
    return std::optional<Value>(*v);
}

// The array order is the order in which the members are appended. single_lead_input names the same
// keys in a list of its own, so a new lead text has to be added there too or single-row adds will
// drop it.
constexpr std::array<const char*, 8> lead_texts{"first_name",  "last_name",        "company_name",
                                                 "phone_number", "website",         "location",
                                                 "linkedin_profile", "company_url"};
// Callers give these at the top level of the input, and bulk_add_body moves them under "settings".
constexpr std::array<const char*, 5> add_settings{
    "ignore_global_block_list", "ignore_unsubscribe_list",
    "ignore_duplicate_leads_in_other_campaign", "ignore_community_bounce_list", "return_lead_ids"};

// Appends straight into out, so after an error out may hold some of the members and the caller
// must discard it. Bulk adds and lead_update share this, which is why an update needs an email as
// well.
Result<void> lead_members(Value& out, const Value& source) {
    auto email = email_rule(source);
    if (!email) return std::unexpected(email.error());
    out.append("email", Value::string(std::move(*email)));
    for (const char* key : lead_texts) {
        auto text = text_rule(source, key, 1024);
        if (!text) return std::unexpected(text.error());
        // The Result has been checked above, so the first star reaches the optional and the second
        // its text. Keys that were not given are left out instead of being sent empty.
        if (*text) out.append(key, Value::string(std::move(**text)));
    }
    auto custom = custom_fields_rule(source);
    if (!custom) return std::unexpected(custom.error());
    if (*custom) out.append("custom_fields", std::move(**custom));
    return {};
}

// Takes 1 to 400 leads, all or nothing: the first lead that breaks a rule fails the whole call,
// and no shortened list is built.
Result<Value> bulk_add_body(const Value& input) {
    const Value* leads = input_value(input, "lead_list");
    if (!leads || !leads->is_array() || leads->size() == 0 || leads->size() > 400)
        return invalid("lead_list");
    json::Array built;
    for (const Value& lead : leads->items()) {
        if (!lead.is_object()) return invalid("lead_list");
        Value out = Value::object();
        if (auto ok = lead_members(out, lead); !ok) return std::unexpected(ok.error());
        built.push_back(std::move(out));
    }
    Value body = Value::object();
    body.append("lead_list", Value::array(std::move(built)));
    // Optional, and null counts as not given. An empty array is accepted and sent as an empty
    // array.
    if (const Value* ids = input_value(input, "lead_list_ids"); ids && !ids->is_null()) {
        if (!ids->is_array() || ids->size() > 100) return invalid("lead_list_ids");
        json::Array numbers;
        for (const Value& id : ids->items()) {
            auto digits = id_rule(&id, "id");
            if (!digits) return std::unexpected(digits.error());
            // The shape rule allows 32 digits, so the value is narrowed to 64 bits here. A
            // 25-digit id passes id_rule and is refused at this step, while the text "12" goes out
            // as the number 12.
            auto number = Value::number(*digits);
            if (!number || !number->as_u64()) return invalid("lead_list_ids");
            numbers.push_back(Value::from_u64(*number->as_u64()));
        }
        body.append("lead_list_ids", Value::array(std::move(numbers)));
    }
    auto type = text_rule(input, "type", 64);
    if (!type) return std::unexpected(type.error());
    if (*type) body.append("type", Value::string(std::move(**type)));
    Value settings = Value::object();
    for (const char* key : add_settings) {
        auto on = setting_rule(input, key);
        if (!on) return std::unexpected(on.error());
        if (*on) settings.append(key, Value::boolean(**on));
    }
    // The object is left out when no setting was given; a single false setting is enough to
    // include it.
    if (settings.size() > 0) body.append("settings", std::move(settings));
    return body;
}

// One lead from the row's members, the settings kept beside it.
Value single_lead_input(const Value& input) {
    Value lead = Value::object();
    Value out = Value::object();
    // The result then has no "lead_list", so bulk_add_body refuses it under that label and no
    // separate error is needed here.
    if (!input.is_object()) return out;
    // Copies values unchecked, since bulk_add_body applies the rules afterwards. Only these keys
    // and the add settings are carried over; other members of the row do not reach the body.
    for (const char* key : {"email", "first_name", "last_name", "company_name", "phone_number",
                            "website", "location", "linkedin_profile", "company_url", "custom_fields"})
        if (const Value* v = input.find(key)) lead.append(key, *v);
    out.append("lead_list", Value::array({std::move(lead)}));
    for (const char* key : add_settings)
        if (const Value* v = input.find(key)) out.append(key, *v);
    return out;
}

// Matches without regard to case and folds two spellings into one: "active" and "Start" both give
// "START", and " paused " gives "PAUSED". Other text is refused.
Result<std::string> status_body_value(const Value& input) {
    const Value* v = input_value(input, "status");
    if (!v || !v->is_string()) return invalid("status");
    std::string t(trim_text(v->as_string()));
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 have where char is signed.
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t == "START" || t == "ACTIVE") return std::string("START");
    if (t == "PAUSED") return std::string("PAUSED");
    return invalid("status");
}

// Only judges the value and returns no cleaned form. Missing, null and blank pass as no filter,
// and numbers must be whole.
Result<void> filter_value(const Value& input, const char* key) {
    const Value* v = input_value(input, key);
    if (!v || v->is_null()) return {};
    if (v->is_number()) {
        if (v->as_i64() || v->as_u64()) return {};
        return invalid(key);
    }
    if (!v->is_string()) return invalid(key);
    const std::string_view t = trim_text(v->as_string());
    if (t.empty()) return {};
    // The allowed set fits plain words and time stamps: "10:30:00+02:00" passes, while "a b" and
    // "a&b" are refused. The 64 bytes are counted after trimming.
    const bool ok = t.size() <= 64 && std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.' || c == ':' || c == '_';
    });
    if (!ok) return invalid(key);
    return {};
}

// Turns a Result with a value into pass or fail, so that the check can run the rule and body
// functions for their errors alone.
template <class T>
Result<void> drop(const Result<T>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace

// Three outcomes: a body, an error for refused input, or an empty optional for a method that has
// no body. Path ids such as campaign_id are not looked at here; smartlead_check_input covers them.
Result<std::optional<Value>> smartlead_request_body(std::string_view method, const Value& input) {
    using Body = std::optional<Value>;
    if (method == "campaign_create") {
        const Value* name = input_value(input, "name");
        if (!name || !name->is_string()) return invalid("name");
        const std::string_view t = trim_text(name->as_string());
        std::size_t chars = 0;
        // Counts characters by skipping UTF-8 continuation bytes, whose top bits are 10. "é" is
        // the two bytes C3 A9 and counts once, so a name of 200 accented letters fits although it
        // takes 400 bytes.
        for (const char c : t)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
        if (t.empty() || chars > 200) return invalid("name");
        Value body = Value::object();
        body.append("name", Value::string(std::string(t)));
        auto client = count_rule(input, "client_id");
        if (!client) return std::unexpected(client.error());
        if (*client) body.append("client_id", Value::from_u64(**client));
        return Body(std::move(body));
    }
    if (method == "campaign_set_status") {
        auto status = status_body_value(input);
        if (!status) return std::unexpected(status.error());
        Value body = Value::object();
        body.append("status", Value::string(std::move(*status)));
        return Body(std::move(body));
    }
    if (method == "lead_update") {
        Value body = Value::object();
        if (auto ok = lead_members(body, input); !ok) return std::unexpected(ok.error());
        return Body(std::move(body));
    }
    if (method == "lead_update_category") {
        Value body = Value::object();
        // Null and missing differ: an explicit null is sent as null, while a missing key is left
        // out. A number must be whole and is copied; text is parsed, so " +7 " becomes 7 and "-3"
        // becomes -3.
        if (const Value* c = input_value(input, "category_id")) {
            if (c->is_null()) {
                body.append("category_id", Value());
            } else if (c->is_number() && c->as_i64()) {
                body.append("category_id", *c);
            } else if (c->is_string()) {
                const std::string_view t = trim_text(c->as_string());
                std::int64_t n = 0;
                const std::string_view parse = !t.empty() && t.front() == '+' ? t.substr(1) : t;
                const auto [p, ec] = std::from_chars(parse.data(), parse.data() + parse.size(), n);
                // Comparing p with the end refuses trailing characters: "7x" parses as 7 but stops
                // early. A lone "+" leaves nothing to parse and is refused as well.
                if (parse.empty() || ec != std::errc{} || p != parse.data() + parse.size())
                    return invalid("category_id");
                body.append("category_id", Value::from_i64(n));
            } else {
                return invalid("category_id");
            }
        }
        auto pause = setting_rule(input, "pause_lead");
        if (!pause) return std::unexpected(pause.error());
        if (*pause) body.append("pause_lead", Value::boolean(**pause));
        // At least one of the two members has to be given; pause_lead alone is enough.
        if (body.size() == 0) return invalid("category_id");
        return Body(std::move(body));
    }
    if (method == "leads_add_to_campaign") {
        auto body = bulk_add_body(input);
        if (!body) return std::unexpected(body.error());
        return Body(std::move(*body));
    }
    // The row is reshaped into a list of one, so single and bulk adds obey the same rules and give
    // the same body shape.
    if (method == "lead_add_to_campaign") {
        auto body = bulk_add_body(single_lead_input(input));
        if (!body) return std::unexpected(body.error());
        return Body(std::move(*body));
    }
    return Body{};
}

// Each branch stops at the first failure, so the order of the tests decides which label the caller
// sees. A new method needs a branch here, because names that match none are refused at the end and
// build_request would never get past this check.
Result<void> smartlead_check_input(std::string_view method, const Value& input) {
    // Checks that an id is present and well formed, then discards its text.
    const auto id = [&](const char* key) { return drop(id_rule(input_value(input, key), key)); };
    if (method == "lead_lookup") return drop(email_rule(input));
    if (method == "lead_status_in_campaign") {
        if (auto ok = id("campaign_id"); !ok) return ok;
        if (auto ok = drop(count_rule(input, "offset")); !ok) return ok;
        auto limit = count_rule(input, "limit");
        if (!limit) return std::unexpected(limit.error());
        // A missing limit passes; a given one must be 1 to 100, so 0 and 101 are refused. The
        // offset above has no upper bound beyond fitting 64 bits.
        if (*limit && (**limit < 1 || **limit > 100)) return invalid("limit");
        for (const char* key : {"status", "email_status", "lead_category_id", "created_at_gt",
                                "last_sent_time_gt", "event_time_gt"})
            if (auto ok = filter_value(input, key); !ok) return ok;
        return {};
    }
    if (method == "campaign_list") {
        if (auto ok = drop(count_rule(input, "client_id")); !ok) return ok;
        const Value* tags = input_value(input, "include_tags");
        if (tags && !tags->is_null() && !tags->is_bool()) return invalid("include_tags");
        return {};
    }
    // The body is built only for its errors and dropped, so check and request cannot disagree
    // about what is accepted.
    if (method == "campaign_create") return drop(smartlead_request_body(method, input));
    if (method == "campaign_set_status") {
        if (auto ok = id("campaign_id"); !ok) return ok;
        return drop(status_body_value(input));
    }
    if (method == "leads_add_to_campaign" || method == "lead_add_to_campaign") {
        if (auto ok = id("campaign_id"); !ok) return ok;
        return drop(smartlead_request_body(method, input));
    }
    if (method == "lead_update" || method == "lead_update_category") {
        if (auto ok = id("campaign_id"); !ok) return ok;
        if (auto ok = id("lead_id"); !ok) return ok;
        return drop(smartlead_request_body(method, input));
    }
    if (method == "lead_remove") {
        if (auto ok = id("campaign_id"); !ok) return ok;
        return id("lead_id");
    }
    // These take no input, so whatever the caller passes is ignored by the check.
    if (method == "client_list" || method == "lead_category_list") return {};
    return invalid("smartlead operation");
}

Result<void> SmartleadIntegration::check_input(std::string_view method, const Value& input) const {
    return smartlead_check_input(method, input);
}

Result<std::optional<Value>> SmartleadIntegration::request_body(std::string_view method,
                                                                const Value& input) const {
    return smartlead_request_body(method, input);
}

// The removed-method test comes first so that such a method reports that error and not an input
// error. The base class runs last, on input that has already passed.
Result<ProviderHttpRequest> SmartleadIntegration::build_request(std::string_view method,
                                                                const Value& input) const {
    auto m = check_method_not_removed(method);
    if (!m) return std::unexpected(m.error());
    if (auto ok = smartlead_check_input(method, input); !ok) return std::unexpected(ok.error());
    return DeclaredIntegration::build_request(method, input);
}

// Neither the HTTP status nor the input affects the mapping. Each result starts with provider and
// operation, so it is never empty and a miss has to be told from the other keys.
Result<Value> SmartleadIntegration::map_answer(std::string_view method, std::uint16_t,
                                               const Value& answer, const Value&) const {
    if (auto m = declared_method(method); !m) return std::unexpected(m.error());
    Value out = Value::object();
    out.append("provider", Value::string("smartlead"));
    out.append("operation", Value::string(std::string(method)));
    // A list may arrive as a bare array or inside an object under source_key. Both forms end up
    // under target, so callers see one shape.
    const auto list_of = [&](const char* source_key, const char* target) {
        if (answer.is_array())
            out.append(target, answer);
        else
            copy_answer_array(answer, source_key, out, target);
    };
    if (method == "lead_lookup") {
        copy_answer_id(answer, "id", out, "lead_id");
        for (const char* key : {"email", "first_name", "last_name", "company_name", "phone_number",
                                "website", "location", "linkedin_profile", "company_url", "created_at"})
            copy_answer_text(answer, key, out);
        copy_answer_bool(answer, "is_unsubscribed", out);
        // Both an object and an array are accepted here; other types are left out.
        if (const Value* c = answer.is_object() ? answer.find("custom_fields") : nullptr;
            c && (c->is_object() || c->is_array()))
            out.append("custom_fields", *c);
        copy_answer_array(answer, "lead_campaign_data", out, "lead_campaign_data");
    } else if (method == "lead_update") {
        copy_answer_id(answer, "id", out, "lead_id");
        copy_answer_text(answer, "email", out);
        copy_answer_bool(answer, "success", out);
        copy_answer_text(answer, "message", out);
        const auto is_true = [&](const char* key) {
            const Value* v = answer.is_object() ? answer.find(key) : nullptr;
            return v && v->is_bool() && v->as_bool();
        };
        // This status is made here, not copied, and answer_is_miss looks for exactly this word.
        // Only a boolean true counts, so the number 1 or the text "true" does not set it.
        if (is_true("ok") || is_true("success")) out.append("status", Value::string("updated"));
    } else if (method == "lead_remove") {
        copy_answer_bool(answer, "success", out);
        copy_ok_as_success(answer, out);
        copy_answer_text(answer, "message", out);
    } else if (method == "campaign_list") {
        list_of("campaigns", "campaigns");
    } else if (method == "client_list") {
        list_of("data", "clients");
    } else if (method == "lead_category_list") {
        list_of("data", "categories");
    } else if (method == "campaign_create") {
        // The campaign may be nested or be the answer itself, so both places are read, the nested
        // one first. The first entry is null when there is no nested campaign, hence the skip.
        for (const Value* from : {answer.is_object() ? answer.find("campaign") : nullptr, &answer}) {
            if (!from) continue;
            copy_answer_id(*from, "id", out, "campaign_id");
            copy_answer_text(*from, "name", out);
            copy_answer_text(*from, "status", out);
        }
        copy_answer_text(answer, "created_at", out);
    } else if (method == "campaign_set_status") {
        if (const Value* c = answer.is_object() ? answer.find("campaign") : nullptr) {
            copy_answer_id(*c, "id", out, "campaign_id");
            copy_answer_text(*c, "status", out);
        }
        copy_answer_text(answer, "status", out);
        copy_answer_bool(answer, "success", out);
        copy_answer_text(answer, "message", out);
    } else if (method == "lead_update_category") {
        copy_answer_bool(answer, "success", out);
        copy_answer_text(answer, "message", out);
        copy_answer_id(answer, "category_id", out, "category_id");
        copy_answer_bool(answer, "pause_lead", out);
    } else if (method == "leads_add_to_campaign" || method == "lead_add_to_campaign") {
        copy_answer_bool(answer, "success", out);
        copy_answer_number(answer, "added_count", out);
        copy_answer_number(answer, "skipped_count", out);
        copy_answer_array(answer, "lead_ids", out, "lead_ids");
    } else if (method == "lead_status_in_campaign") {
        // total_leads is read only when total is absent. Either one must be a number to be copied,
        // and both end up as "total".
        if (const Value* total = answer.is_object() ? answer.find("total") : nullptr) {
            if (total->is_number()) out.append("total", *total);
        } else if (const Value* leads = answer.is_object() ? answer.find("total_leads") : nullptr;
                   leads && leads->is_number()) {
            out.append("total", *leads);
        }
        // The rows may come under either name, and both are written to the same target, which is
        // what the miss rule reads.
        copy_answer_array(answer, "leads", out, "leads");
        copy_answer_array(answer, "data", out, "leads");
    }
    return out;
}

// Works on the output of map_answer, not on the raw answer, so the keys tested here are the
// renamed ones, such as lead_id for id.
bool SmartleadIntegration::answer_is_miss(std::string_view method, const Value& mapped) const {
    if (!mapped.is_object()) return true;
    const auto is_true = [&](const char* key) {
        const Value* v = mapped.find(key);
        return v && v->is_bool() && v->as_bool();
    };
    const auto nonempty_array = [&](const char* key) {
        const Value* v = mapped.find(key);
        return v && v->is_array() && v->size() > 0;
    };
    if (method == "lead_lookup") return !mapped.find("email") && !mapped.find("lead_id");
    if (method == "lead_update") {
        const Value* s = mapped.find("status");
        // Either sign is enough for a hit: the status set by map_answer, or a lead id in the
        // answer.
        return !(s && s->is_string() && s->as_string() == "updated") && !mapped.find("lead_id");
    }
    if (method == "lead_remove" || method == "lead_update_category") return !is_true("success");
    if (method == "campaign_set_status") return !mapped.find("status") && !is_true("success");
    if (method == "campaign_list") return !mapped.find("campaigns");
    if (method == "campaign_create") return !mapped.find("campaign_id");
    // An array of any length counts as a hit, so an account with no clients gives an empty list
    // and not a miss. campaign_list likewise tests only that its key is present.
    if (method == "client_list" || method == "lead_category_list")
        return std::none_of(mapped.members().begin(), mapped.members().end(),
                            [](const json::Member& m) { return m.value.is_array(); });
    // A reply without errors can still be a miss: with no positive added_count and no lead ids,
    // nothing shows that a lead was added.
    if (method == "leads_add_to_campaign" || method == "lead_add_to_campaign")
        return !positive_count(mapped.find("added_count")) && !nonempty_array("lead_ids");
    if (method == "lead_status_in_campaign")
        return !positive_count(mapped.find("total")) && !nonempty_array("leads");
    return DeclaredIntegration::answer_is_miss(method, mapped);
}

}  // namespace zevadev::connectors::smartlead

namespace zevadev::connectors::detail {

// The instance is shared as const, so whatever is called through the pointer has to be a const
// method.
IntegrationPtr make_smartlead_integration(Override base) {
    return std::make_shared<const smartlead::SmartleadIntegration>(std::move(base));
}

}  // namespace zevadev::connectors::detail
