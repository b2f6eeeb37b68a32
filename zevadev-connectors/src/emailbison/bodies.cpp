// The request bodies that EmailBison methods build in code: recipient lists, id lists, campaign
// schedules, sequence steps and custom variables merged from several inputs.

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "emailbison/emailbison.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::connectors::emailbison {

namespace json = platform::json;
using json::Value;

namespace {

using Built = Result<std::optional<Value>>;

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// Counts the bytes that do not continue a UTF-8 sequence (those not of the form 10xxxxxx). "é" is
// the two bytes C3 A9, of which only C3 counts, giving 1.
std::size_t characters(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Empty text is not a number, hence the first test: all_of alone would return true for it.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}


// from_chars reports an error on overflow, so 18446744073709551615 passes and 18446744073709551616
// does not. The end pointer test makes sure no text is left over.
bool fits_u64(std::string_view digits) {
    std::uint64_t n = 0;
    const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return ec == std::errc{} && p == digits.data() + digits.size();
}

// A JSON number that is an integer: digits fitting 64 unsigned bits, or a signed 64-bit integer.
bool integer_number(const Value& v) {
    if (!v.is_number()) return false;
    const std::string& t = v.number_text();
    return (all_digits(t) && fits_u64(t)) || integer_text_value(t).has_value();
}

// Digits with an optional "+" fitting 64 unsigned bits, as plain digits.
std::optional<std::string> unsigned_digits(std::string_view t) {
    // Parsing and printing again drops leading zeros as well as the plus: "+007" becomes "7" and
    // "00" becomes "0". sequence_step relies on this when it compares an order with "0".
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (!all_digits(t) || !fits_u64(t)) return std::nullopt;
    std::uint64_t n = 0;
    std::from_chars(t.data(), t.data() + t.size(), n);
    return std::to_string(n);
}

const Value* member(const Value& input, std::string_view key) { return input_value(input, key); }

// A numeric id is passed on as it was written, while text is trimmed and turned into a JSON
// number, so " 42 " is sent as 42. Text must fit a signed 64-bit integer; a number may use the
// full unsigned range.
Result<Value> read_required_id(const Value& input, const char* key) {
    const Value* v = member(input, key);
    if (v && v->is_number() && integer_number(*v)) return *v;
    if (v && v->is_string())
        if (auto n = integer_text_value(trim_text(v->as_string()))) return Value::from_i64(*n);
    return invalid(key);
}

// Needs between one and `largest` entries, and a single bad entry fails the whole list. Order and
// duplicates are kept.
Result<Value> read_id_list(const Value& input, const char* key, std::size_t largest) {
    const Value* v = member(input, key);
    if (!v || !v->is_array() || v->size() == 0 || v->size() > largest) return invalid(key);
    json::Array ids;
    for (const Value& item : v->items()) {
        if (item.is_number()) {
            if (!integer_number(item)) return invalid(key);
            ids.push_back(item);
        } else if (item.is_string() && !item.as_string().empty()) {
            // Unlike read_required_id, text that is not an integer is kept as it stands instead of
            // being refused. ["7", "abc"] becomes [7, "abc"].
            if (auto n = integer_text_value(trim_text(item.as_string())))
                ids.push_back(Value::from_i64(*n));
            else
                ids.push_back(item);
        } else {
            return invalid(key);
        }
    }
    return Value::array(std::move(ids));
}

// Absent, non-text and blank values are all left out without an error, so an optional field cannot
// be sent as an empty string. A caller that needs a limit or a format checked must do that itself.
void copy_optional_text(Value& body, const Value& input, const char* key) {
    const Value* v = member(input, key);
    if (!v || !v->is_string()) return;
    const std::string_view t = trim_text(v->as_string());
    if (!t.empty()) body.set(key, Value::string(std::string(t)));
}

// Only real booleans are copied; the text "true" or the number 1 is dropped without an error.
void copy_optional_flags(Value& body, const Value& input, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (const Value* v = member(input, key); v && v->is_bool()) body.set(key, *v);
}

// A required list must have 1 to 50 entries. An optional one may be absent or empty, and in both
// cases the key is left out of the body.
Result<void> copy_recipient_list(Value& body, const Value& input, const char* key, bool required) {
    const Value* v = member(input, key);
    if (!v) {
        if (required) return invalid(key);
        return {};
    }
    if (!v->is_array() || v->size() > 50 || (required && v->size() == 0)) return invalid(key);
    for (const Value& r : v->items()) {
        // Only the presence of an "@" is checked, not the full form of an address. The list is
        // later copied whole, so other keys of an entry, which are not checked, go along with it.
        const Value* address = r.is_object() ? r.find("email_address") : nullptr;
        if (!address || !address->is_string() ||
            address->as_string().find('@') == std::string::npos)
            return invalid(key);
    }
    if (v->size() > 0) body.set(key, *v);
    return {};
}

// The limit is in bytes of the trimmed text, the same text copy_optional_text later puts in the
// body. Accented letters therefore use up more than one unit each, unlike in the subject limit.
Result<void> check_message(const Value& input) {
    const Value* v = member(input, "message");
    if (v && v->is_string() && trim_text(v->as_string()).size() > 10240) return invalid("message");
    return {};
}

Built reply_send_body(const Value& input) {
    Value body = Value::object();
    auto id = read_required_id(input, "sender_email_id");
    if (!id) return std::unexpected(id.error());
    body.set("sender_email_id", std::move(*id));
    // The length is checked here because copy_optional_text has no limit. Both trim first, so
    // surrounding spaces do not count towards the 200 characters.
    if (const Value* s = member(input, "subject"); s && s->is_string()) {
        const std::string_view t = trim_text(s->as_string());
        if (!t.empty() && characters(t) > 200) return invalid("subject");
    }
    copy_optional_text(body, input, "subject");
    if (auto ok = check_message(input); !ok) return std::unexpected(ok.error());
    copy_optional_text(body, input, "message");
    copy_optional_text(body, input, "content_type");
    copy_optional_flags(body, input, {"use_dedicated_ips"});
    for (const char* key : {"to_emails", "cc_emails", "bcc_emails"})
        if (auto ok = copy_recipient_list(body, input, key, false); !ok)
            return std::unexpected(ok.error());
    return body;
}

// Serves both reply_compose and reply_forward, which differ only in whether to_emails must be
// given.
Built reply_body(const Value& input, bool to_required) {
    Value body = Value::object();
    if (auto ok = copy_recipient_list(body, input, "to_emails", to_required); !ok)
        return std::unexpected(ok.error());
    for (const char* key : {"cc_emails", "bcc_emails"})
        if (auto ok = copy_recipient_list(body, input, key, false); !ok)
            return std::unexpected(ok.error());
    if (auto ok = check_message(input); !ok) return std::unexpected(ok.error());
    copy_optional_text(body, input, "message");
    copy_optional_text(body, input, "content_type");
    copy_optional_flags(body, input, {"reply_all", "inject_previous_email_body", "use_dedicated_ips"});
    for (const char* key : {"sender_email_id", "reply_template_id"}) {
        // An absent id is simply left out, but one that is given and is not an integer fails the
        // call instead of being dropped.
        if (!member(input, key)) continue;
        auto id = read_required_id(input, key);
        if (!id) return std::unexpected(id.error());
        body.set(key, std::move(*id));
    }
    return body;
}

// Creating needs first_name and email, while updating takes whichever of them hold text. Blank
// text is skipped on update, so it leaves the field out of the request rather than clearing it.
Built lead_body(const Value& input, bool create) {
    Value body = Value::object();
    if (create) {
        body.set("existing_lead_behavior", Value::string("patch"));
        for (const char* key : {"first_name", "email"}) {
            auto text = required_input_text(input, key);
            if (!text) return std::unexpected(text.error());
            body.set(key, Value::string(std::move(*text)));
        }
    } else {
        copy_optional_text(body, input, "first_name");
        copy_optional_text(body, input, "email");
    }
    // Looks at the body rather than the input, so one test covers both branches and sees the text
    // that will be sent. An update without an email passes.
    if (const Value* e = body.find("email");
        e && e->is_string() && e->as_string().find('@') == std::string::npos)
        return invalid("email");
    for (const char* key : {"last_name", "title", "company", "notes"})
        copy_optional_text(body, input, key);

    // Left unset when the input has no custom variables at all, so that the key is omitted. An
    // empty array in the input still sets it and is sent as [].
    std::optional<json::Array> list;
    if (const Value* given = member(input, "custom_variables")) {
        if (!given->is_array()) return invalid("custom_variables");
        list = given->items();
    }
    constexpr std::string_view prefix = "custom_variables.";
    // Variables may also come as flat keys such as "custom_variables.city". They are merged into
    // the list after the given array, so a flat key wins over an array entry of the same name.
    if (input.is_object())
        for (const json::Member& m : input.members()) {
            // A key that is just the prefix passes this test and gives an empty name, which the
            // check on the merged list then refuses.
            if (m.key.size() <= 16 || !std::string_view(m.key).starts_with(prefix)) continue;
            const std::string name = m.key.substr(prefix.size());
            std::string text;
            // Flat values are turned into text: true becomes "true" and 5 becomes "5". Null,
            // arrays and objects are refused.
            if (m.value.is_bool())
                text = m.value.as_bool() ? "true" : "false";
            else if (m.value.is_number())
                text = m.value.number_text();
            else if (m.value.is_string())
                text = m.value.as_string();
            else
                return invalid("custom_variables");
            if (!list) list.emplace();
            // Removes every earlier entry of that name before the new one is added at the end.
            // With city "Rome" in the array and "Oslo" under the flat key, only "Oslo" remains.
            // Names are compared exactly, including case.
            std::erase_if(*list, [&](const Value& e) {
                const Value* n = e.is_object() ? e.find("name") : nullptr;
                return n && n->is_string() && n->as_string() == name;
            });
            Value entry = Value::object();
            entry.append("name", Value::string(name));
            entry.append("value", Value::string(std::move(text)));
            list->push_back(std::move(entry));
        }
    if (list) {
        // Runs after the merge, so it covers entries from both sources. In the array a value must
        // be text or null; a number is not converted here as it is for a flat key.
        for (const Value& e : *list) {
            const Value* n = e.is_object() ? e.find("name") : nullptr;
            const Value* v = e.is_object() ? e.find("value") : nullptr;
            if (!n || !n->is_string() || n->as_string().empty() || !v ||
                !(v->is_string() || v->is_null()))
                return invalid("custom_variables");
        }
        body.set("custom_variables", Value::array(std::move(*list)));
    }
    return body;
}

// Accepts only the 24-hour form HH:MM, from 00:00 to 23:59.
Result<Value> clock_time(const Value& input, const char* key) {
    auto text = required_input_text(input, key);
    if (!text) return std::unexpected(text.error());
    const std::string& t = *text;
    const auto digit = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
    // The size test must come first, since the others index up to position 4 and are skipped when
    // it fails. "9:30" is refused for having four characters.
    if (t.size() != 5 || !digit(0) || !digit(1) || t[2] != ':' || !digit(3) || !digit(4))
        return invalid(key);
    // For "17:45" this gives 1 * 10 + 7 = 17 and 4 * 10 + 5 = 45. "24:00" has the right shape but
    // fails on the hour.
    const int hour = (t[0] - '0') * 10 + (t[1] - '0');
    const int minute = (t[3] - '0') * 10 + (t[4] - '0');
    if (hour > 23 || minute > 59) return invalid(key);
    return Value::string(t);
}

Built schedule_body(const Value& input) {
    auto start = clock_time(input, "start_time");
    if (!start) return std::unexpected(start.error());
    auto end = clock_time(input, "end_time");
    if (!end) return std::unexpected(end.error());
    auto zone = required_input_text(input, "timezone");
    if (!zone) return std::unexpected(zone.error());
    Value body = Value::object();
    // All seven days must be given as booleans; a missing day is an error and is not taken as
    // false. The error names the day.
    for (const char* day :
         {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"}) {
        const Value* v = member(input, day);
        if (!v || !v->is_bool()) return invalid(day);
        body.append(day, *v);
    }
    body.append("start_time", std::move(*start));
    body.append("end_time", std::move(*end));
    body.append("timezone", Value::string(std::move(*zone)));
    copy_optional_flags(body, input, {"save_as_template"});
    return body;
}

// Checks one step and builds a new object from it, so keys of the step that are not handled here
// are not sent.
Result<Value> sequence_step(const Value& step, bool update) {
    Value out = Value::object();
    const auto at = [&](std::string_view key) { return step.is_object() ? step.find(key) : nullptr; };
    if (update) {
        // Only an update needs the id. Digits given as text become a number, so "12" is sent as
        // 12, while other nonempty text is kept as it is.
        const Value* id = at("id");
        if (id && id->is_number()) {
            out.append("id", *id);
        } else if (id && id->is_string() && !id->as_string().empty()) {
            if (auto digits = unsigned_digits(id->as_string()))
                out.append("id", *Value::number(*digits));
            else
                out.append("id", *id);
        } else {
            return invalid("sequence_steps");
        }
    }
    const Value* subject = at("email_subject");
    // Not trimmed, unlike the subject of a reply, so the text is measured and sent exactly as
    // given. The limit here is in characters, while the body's below is in bytes.
    if (!subject || !subject->is_string() || subject->as_string().empty() ||
        characters(subject->as_string()) > 200)
        return invalid("email_subject");
    out.append("email_subject", *subject);
    const Value* body = at("email_body");
    if (!body || !body->is_string() || body->as_string().empty() ||
        body->as_string().size() > 10240)
        return invalid("email_body");
    out.append("email_body", *body);
    // Both must be JSON numbers without a sign or fraction. A wait of 0 days is accepted, but
    // order starts at 1.
    for (const char* key : {"wait_in_days", "order"}) {
        const Value* v = at(key);
        std::optional<std::string> digits;
        if (v && v->is_number()) digits = unsigned_digits(v->number_text());
        if (!digits || (std::string_view(key) == "order" && *digits == "0")) return invalid(key);
        out.append(key, *Value::number(*digits));
    }
    // Both flags are always sent; anything other than a true boolean counts as false.
    const Value* variant = at("variant");
    const bool is_variant = variant && variant->is_bool() && variant->as_bool();
    out.append("variant", Value::boolean(is_variant));
    const Value* thread = at("thread_reply");
    out.append("thread_reply", Value::boolean(thread && thread->is_bool() && thread->as_bool()));
    // A variant must name the step it belongs to, under a key that differs between create and
    // update. When the step is not a variant, such a key in the input is ignored.
    if (is_variant) {
        const char* key = update ? "variant_from_step_id" : "variant_from_step";
        const Value* from = at(key);
        std::string_view t = from && from->is_number() ? std::string_view(from->number_text()) : "";
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        if (!all_digits(t)) return invalid("variant");
        out.append(key, *from);
    }
    return out;
}

// Takes 1 to 8 steps, in input order. The first bad step fails the whole request, and the error
// names the field at fault, not the position of the step.
Built sequence_body(const Value& input, bool update) {
    auto title = required_input_text(input, "title");
    if (!title) return std::unexpected(title.error());
    if (characters(*title) > 120) return invalid("title");
    const Value* steps = member(input, "sequence_steps");
    if (!steps || !steps->is_array() || steps->size() == 0 || steps->size() > 8)
        return invalid("sequence_steps");
    json::Array built;
    for (const Value& s : steps->items()) {
        auto step = sequence_step(s, update);
        if (!step) return std::unexpected(step.error());
        built.push_back(std::move(*step));
    }
    Value body = Value::object();
    body.append("title", Value::string(std::move(*title)));
    body.append("sequence_steps", Value::array(std::move(built)));
    return body;
}

}  // namespace

// There are three outcomes: an error for bad input, a value to use as the body, or an empty
// optional for a method whose body is not built here.
Result<std::optional<Value>> emailbison_request_body(std::string_view method, const Value& input) {
    if (method == "reply_send") return reply_send_body(input);
    if (method == "reply_compose") return reply_body(input, true);
    if (method == "reply_forward") return reply_body(input, false);
    if (method == "lead_create") return lead_body(input, true);
    if (method == "lead_update") return lead_body(input, false);
    if (method == "lead_enroll") {
        auto ids = read_id_list(input, "lead_ids", 100);
        if (!ids) return std::unexpected(ids.error());
        Value body = Value::object();
        body.append("lead_ids", std::move(*ids));
        copy_optional_flags(body, input, {"allow_parallel_sending"});
        return body;
    }
    if (method == "lead_add_to_campaign") {
        auto id = read_required_id(input, "lead_id");
        if (!id) return std::unexpected(id.error());
        Value body = Value::object();
        // A single lead is sent as a list of one under the same key that lead_enroll uses, so
        // lead_id 7 becomes "lead_ids": [7].
        body.append("lead_ids", Value::array({std::move(*id)}));
        copy_optional_flags(body, input, {"allow_parallel_sending"});
        return body;
    }
    if (method == "sender_attach" || method == "sender_remove") {
        auto ids = read_id_list(input, "sender_email_ids", 50);
        if (!ids) return std::unexpected(ids.error());
        Value body = Value::object();
        body.append("sender_email_ids", std::move(*ids));
        return body;
    }
    // This is a body that is present, unlike the empty optional at the end, so a caller can tell
    // the two cases apart.
    if (method == "campaign_pause" || method == "campaign_resume") return Value();
    if (method == "sequence_create") return sequence_body(input, false);
    if (method == "sequence_update") return sequence_body(input, true);
    if (method == "custom_variables_create") {
        auto name = required_input_text(input, "name");
        if (!name) return std::unexpected(name.error());
        if (characters(*name) > 80) return invalid("name");
        Value body = Value::object();
        body.append("name", Value::string(std::move(*name)));
        return body;
    }
    if (method == "campaign_schedule_create") return schedule_body(input);
    return std::optional<Value>{};
}

}  // namespace zevadev::connectors::emailbison
