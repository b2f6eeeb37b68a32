// EmailBison's answers: the outputs built in code, the miss rules and the duplicate-email code.

#include <algorithm>
#include <array>

#include "emailbison/emailbison.hpp"

namespace zevadev::connectors::emailbison {

namespace json = platform::json;
using json::Value;

namespace {

// The answer's `data` when the answer is an object holding it, else the answer.
const Value& data_of(const Value& answer) {
    // The result refers into the answer, so the answer must outlive it. For {"data":{"id":7}} this
    // gives {"id":7}, and for {"id":7} the answer itself. A `data` that is null or an array is
    // returned too, so callers check its kind.
    if (answer.is_object())
        if (const Value* d = answer.find("data")) return *d;
    return answer;
}

// Gives null for a non-object as well as for an absent key, so a lookup can go ahead on a value of
// unknown kind.
const Value* member(const Value& v, std::string_view key) {
    return v.is_object() ? v.find(key) : nullptr;
}

// Text is not trimmed, so a string of spaces counts as nonempty.
bool nonempty_text(const Value* v) { return v && v->is_string() && !v->as_string().empty(); }

// A value of the wrong kind, such as the text "false" or the number 0, gives the fallback just as
// an absent one does.
bool boolean_or(const Value* v, bool fallback) { return v && v->is_bool() ? v->as_bool() : fallback; }

// Each output built here starts with these two members, so an output that gained nothing more has
// size 2. The closing rule of emailbison_answer_is_miss counts on that.
Value begin(std::string_view method) {
    Value out = Value::object();
    out.append("provider", Value::string("emailbison"));
    out.append("operation", Value::string(std::string(method)));
    return out;
}

// Only bare digits pass, so -1, 1.0 and 1e3 fail. The as_u64 test also rules out overflow, which
// lets a caller dereference as_u64() once this returns true.
bool is_whole_unsigned(const Value* v) {
    if (!v || !v->is_number()) return false;
    const std::string& t = v->number_text();
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           v->as_u64().has_value();
}

template <std::size_t N>
bool among(std::string_view method, const std::array<std::string_view, N>& ids) {
    return std::find(ids.begin(), ids.end(), method) != ids.end();
}

}  // namespace

// The id and texts are copied only when the provider sent them, while the status comes from the
// caller and is always added. An id of any kind but object is copied as it stands.
Value emailbison_lead_answer(std::string_view method, const Value& answer, std::string_view status) {
    Value out = begin(method);
    const Value& data = data_of(answer);
    if (data.is_object()) {
        if (const Value* id = data.find("id"); id && !id->is_object()) out.append("lead_id", *id);
        for (const char* key : {"email", "first_name"})
            if (const Value* v = data.find(key); nonempty_text(v)) out.append(key, *v);
    }
    out.append("status", Value::string(std::string(status)));
    return out;
}

Value emailbison_flag_answer(std::string_view method, const char* key, bool value) {
    Value out = begin(method);
    out.append(key, Value::boolean(value));
    return out;
}

// Reads the top level of the answer and does not look inside `data`.
std::optional<std::string> emailbison_answer_message(const Value& answer) {
    const Value* m = member(answer, "message");
    if (!nonempty_text(m)) return std::nullopt;
    return m->as_string();
}

Value emailbison_sender_answer(std::string_view method, const char* key, bool value,
                               const std::optional<std::string>& message) {
    Value out = emailbison_flag_answer(method, key, value);
    if (message) out.append("message", Value::string(*message));
    return out;
}

// Returns nullopt for a method whose output is not built here, which tells map_answer to use the
// declared mapping instead.
std::optional<Value> emailbison_code_answer(std::string_view method, const Value& answer) {
    const Value& data = data_of(answer);
    // A boolean from the provider wins. Without one, the output reports the state the method asked
    // for: true for mark_read, false for mark_unread. The interested pair below works the same
    // way.
    if (method == "mark_read" || method == "mark_unread")
        return emailbison_flag_answer(method, "read", boolean_or(member(data, "read"), method == "mark_read"));
    if (method == "mark_interested" || method == "mark_not_interested")
        return emailbison_flag_answer(method, "interested",
                                      boolean_or(member(data, "interested"), method == "mark_interested"));
    if (method == "lead_create") return emailbison_lead_answer(method, answer, "created");
    if (method == "lead_update") return emailbison_lead_answer(method, answer, "updated");
    if (method == "reply_send" || method == "reply_compose" || method == "reply_forward") {
        Value out = begin(method);
        const Value* reply = member(data, "reply");
        // Once `reply` is present, the id is taken from it alone. With {"reply":{"id":5},"id":9}
        // the reply_id is 5; without `reply` it would be 9.
        const Value* id = reply ? member(*reply, "id") : member(data, "id");
        if (id && !id->is_object()) out.append("reply_id", *id);
        if (const Value* m = member(data, "message"); nonempty_text(m)) out.append("message", *m);
        // A missing or non-boolean `success` counts as sent, so only an explicit false turns this
        // off.
        out.append("sent", Value::boolean(boolean_or(member(data, "success"), true)));
        return out;
    }
    // Both success and message are read from the whole answer here, not from its `data` as in the
    // reply methods above.
    if (method == "sender_attach" || method == "sender_remove")
        return emailbison_sender_answer(method, method == "sender_attach" ? "attached" : "removed",
                                        boolean_or(member(answer, "success"), true),
                                        emailbison_answer_message(answer));
    // The list may be the answer itself or its `data`. If neither is an array the member is left
    // out, and the miss rule for lists then finds no array.
    if (method == "custom_variables_list") {
        Value out = begin(method);
        if (answer.is_array())
            out.append("custom_variables", answer);
        else if (const Value* d = member(answer, "data"); d && d->is_array())
            out.append("custom_variables", *d);
        // The list counts as complete unless the answer shows a further page: a non-null next
        // link, or a current page below the last. Page 1 of 3 gives false and page 3 of 3 gives
        // true; page numbers sent as text are ignored.
        bool complete = true;
        if (const Value* next = kit::value_at_pointer(answer, "/links/next"); next && !next->is_null())
            complete = false;
        const Value* current = kit::value_at_pointer(answer, "/meta/current_page");
        const Value* last = kit::value_at_pointer(answer, "/meta/last_page");
        if (is_whole_unsigned(current) && is_whole_unsigned(last) &&
            *current->as_u64() < *last->as_u64())
            complete = false;
        out.append("complete", Value::boolean(complete));
        return out;
    }
    return std::nullopt;
}

// Takes the mapped output, not the raw answer. The order of the tests matters: the `never` methods
// are settled before the object test, so they are no miss whatever was mapped.
bool emailbison_answer_is_miss(std::string_view method, const Value& mapped) {
    static constexpr std::array<std::string_view, 8> never{
        "lead_get", "sender_get", "reply_thread", "mark_read", "mark_unread", "mark_interested",
        "mark_not_interested", "sender_remove"};
    static constexpr std::array<std::string_view, 7> lists{
        "lead_list", "tags_list", "reply_list", "sender_list", "campaign_list",
        "reply_template_list", "custom_variables_list"};
    static constexpr std::array<std::string_view, 3> campaigns{"campaign_get", "campaign_create",
                                                              "campaign_update"};
    static constexpr std::array<std::string_view, 3> replies{"reply_send", "reply_compose",
                                                            "reply_forward"};
    if (among(method, never)) return false;
    if (!mapped.is_object()) return true;
    // One array member is enough, even an empty one, so a list without entries is still a valid
    // answer.
    if (among(method, lists))
        return std::none_of(mapped.members().begin(), mapped.members().end(),
                            [](const json::Member& m) { return m.value.is_array(); });
    if (among(method, campaigns)) return !mapped.find("campaign_id");
    // Either a reply_id or sent being true proves the reply went through, so a miss needs both to
    // be lacking.
    if (among(method, replies)) {
        const Value* sent = mapped.find("sent");
        return !mapped.find("reply_id") && !(sent && sent->is_bool() && sent->as_bool());
    }
    if (method == "lead_enroll" || method == "lead_add_to_campaign") {
        const Value* success = mapped.find("success");
        return !(success && success->is_bool() && success->as_bool());
    }
    // For the remaining methods, an output needs something beyond provider and operation to count
    // as an answer.
    return mapped.size() < 3;
}

Result<Value> EmailBisonIntegration::map_answer(std::string_view method, std::uint16_t status,
                                                const Value& answer, const Value& input) const {
    // An undeclared method must fail here, because emailbison_code_answer matches names without
    // consulting the definition.
    if (auto m = declared_method(method); !m) return std::unexpected(m.error());
    if (auto built = emailbison_code_answer(method, answer)) return std::move(*built);
    return DeclaredIntegration::map_answer(method, status, answer, input);
}

bool EmailBisonIntegration::answer_is_miss(std::string_view method, const Value& mapped) const {
    return emailbison_answer_is_miss(method, mapped);
}

std::optional<std::string> EmailBisonIntegration::provider_error_code(std::uint16_t status,
                                                                      const Value& body) const {
    const Value* errors = member(body, "errors");
    // `data.errors` is tried only when there is no top-level `errors`; the two are not merged.
    if (!errors)
        if (const Value* data = member(body, "data"); data && data->is_object())
            errors = data->find("errors");
    const Value* email = errors ? member(*errors, "email") : nullptr;
    if (!email || !email->is_array()) return std::nullopt;
    // The match is on the provider's exact sentence, so a change in its wording or case would stop
    // duplicates from being recognised. The code also needs status 422; the same text under
    // another status gives nullopt.
    const bool duplicate = std::any_of(email->items().begin(), email->items().end(), [](const Value& e) {
        return e.is_string() && e.as_string() == "The email has already been taken.";
    });
    if (duplicate && status == 422) return "duplicate_email";
    return std::nullopt;
}

}  // namespace zevadev::connectors::emailbison
