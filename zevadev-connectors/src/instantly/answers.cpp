// Instantly's answers: picks and reductions of the provider's records, and the miss rules.

#include "answer_copies.hpp"
#include "instantly/instantly.hpp"
#include "providers.hpp"

namespace zevadev::connectors::instantly {

namespace json = platform::json;
using json::Value;

namespace {

// Missing and null members are both left out, so a later test for a member need not tell them
// apart. A source that is not an object gives an empty object, and the output follows the order of
// the keys.
Value pick_answer_members(const Value& source, std::initializer_list<const char*> keys) {
    Value out = Value::object();
    if (!source.is_object()) return out;
    for (const char* key : keys)
        if (const Value* v = source.find(key); v && !v->is_null()) out.append(key, *v);
    return out;
}

// Items must be an array, which the callers check. An entry that is not an object becomes an empty
// object, so positions in the list are kept.
Value reduce_answer_items(const Value& items, std::initializer_list<const char*> keys,
                          std::size_t count) {
    json::Array out;
    for (std::size_t i = 0; i < items.size() && i < count; ++i)
        out.push_back(pick_answer_members(items.items()[i], keys));
    return Value::array(std::move(out));
}

// Members already in the output win, so provider data cannot replace "provider" or "operation".
// The picked object is taken by value because its values are moved out.
void append_members(Value& out, Value picked) {
    for (json::Member& m : picked.members())
        if (!out.find(m.key)) out.append(m.key, std::move(m.value));
}

// "returned" counts what the provider sent, while at most 100 items are kept: 150 received gives
// 150 and a list of 100. A missing list gives 0 and an empty array, which answer_is_miss reads as
// a miss.
void list_answer(Value& out, const Value& answer, std::initializer_list<const char*> keys) {
    const Value* items = answer.is_object() ? answer.find("items") : nullptr;
    const bool list = items && items->is_array();
    out.append("returned", Value::from_u64(list ? items->size() : 0));
    out.append("items", list ? reduce_answer_items(*items, keys, 100) : Value::array());
    copy_answer_text(answer, "next_starting_after", out);
}

// At namespace scope the array behind an initializer list lives as long as the list itself, so it
// can be handed to the helpers at any time.
constexpr auto lead_keys = {"id", "email", "first_name", "last_name", "company_name",
                            "job_title", "phone", "campaign", "list_id", "timestamp_created"};
constexpr auto campaign_keys = {"id", "name", "status", "timestamp_created", "timestamp_updated"};

}  // namespace

Result<Value> InstantlyIntegration::map_answer(std::string_view method, std::uint16_t,
                                               const Value& answer, const Value&) const {
    if (auto m = declared_method(method); !m) return std::unexpected(m.error());
    Value out = Value::object();
    // These two are written before any provider member, which append_members relies on to keep
    // them unchanged.
    out.append("provider", Value::string("instantly"));
    out.append("operation", Value::string(std::string(method)));
    if (method == "lead_find") {
        list_answer(out, answer, lead_keys);
    } else if (method == "campaign_list") {
        list_answer(out, answer, campaign_keys);
    } else if (method == "lead_lists_list") {
        list_answer(out, answer, {"id", "name", "timestamp_created"});
    } else if (method == "tag_list") {
        list_answer(out, answer, {"id", "label", "description"});
    } else if (method == "lead_update" || method == "lead_add_to_campaign") {
        // A reply without an "id" is not an error here; the member is simply absent, and
        // answer_is_miss then reports a miss.
        append_members(out, pick_answer_members(answer, lead_keys));
    } else if (method == "campaign_create" || method == "campaign_activate" ||
               method == "campaign_pause") {
        append_members(out, pick_answer_members(answer, campaign_keys));
    } else if (method == "verify_email") {
        const Value* v = answer.is_object() ? answer.find("verification_status") : nullptr;
        // A missing, blank or non-text status becomes "unknown", so "status" is present in the
        // output and answer_is_miss can rely on it.
        const std::string status = v && v->is_string() && !trim_text(v->as_string()).empty()
                                       ? std::string(trim_text(v->as_string()))
                                       : "unknown";
        out.append("status", Value::string(status));
        copy_answer_text(answer, "verification_status", out);
        // Only "pending" is marked as worth another try; "unknown" is a miss as well, but not
        // retryable.
        out.append("retryable", Value::boolean(status == "pending"));
        copy_answer_text(answer, "email", out);
        copy_answer_number(answer, "credits", out);
        copy_answer_number(answer, "credits_used", out);
        // Copied with whatever type the provider used, null included.
        if (const Value* c = answer.is_object() ? answer.find("catch_all") : nullptr)
            out.append("catch_all", *c);
    } else if (method == "leads_bulk_add") {
        // Each key is offered to both the number and the text helper, because one list serves
        // members of either kind.
        for (const char* key : {"status", "total_sent", "leads_uploaded", "in_blocklist",
                                "duplicated_leads", "skipped_count", "invalid_email_count",
                                "incomplete_count", "duplicate_email_count", "remaining_in_plan"}) {
            copy_answer_number(answer, key, out);
            copy_answer_text(answer, key, out);
        }
        copy_answer_text(answer, "blocklist_used", out);
        if (const Value* created = answer.is_object() ? answer.find("created_leads") : nullptr;
            created && created->is_array()) {
            out.append("created_leads_returned", Value::from_u64(created->size()));
            // The limit is the list's own size, so created leads are all kept, unlike the 100 of
            // the list methods.
            out.append("created_leads", reduce_answer_items(*created, {"id", "index", "email"}, created->size()));
        }
    }
    return out;
}

// Reads the mapped object and not the provider's reply, so the names tested here must stay in step
// with those map_answer writes.
bool InstantlyIntegration::answer_is_miss(std::string_view method, const Value& mapped) const {
    if (!mapped.is_object()) return true;
    if (method == "lead_find" || method == "campaign_list" || method == "lead_lists_list" ||
        method == "tag_list")
        return !positive_count(mapped.find("returned"));
    if (method == "verify_email") {
        const Value* s = mapped.find("status");
        return !s || !s->is_string() || s->as_string() == "pending" || s->as_string() == "unknown";
    }
    if (method == "leads_bulk_add") return !positive_count(mapped.find("leads_uploaded"));
    // The remaining methods return a single record, which counts as found only when it carries an
    // "id".
    const Value* id = mapped.find("id");
    return !id || id->is_null();
}

kit::ProblemClass InstantlyIntegration::failure_class(std::optional<std::uint16_t> status,
                                                      const Value* body) const {
    // A pending verification is classed as unavailable whatever the HTTP status; everything else
    // is left to the base class.
    if (body && body->is_object())
        if (const Value* v = body->find("verification_status");
            v && v->is_string() && trim_text(v->as_string()) == "pending")
            return kit::ProblemClass::provider_unavailable;
    return DeclaredIntegration::failure_class(status, body);
}

}  // namespace zevadev::connectors::instantly

namespace zevadev::connectors::detail {

IntegrationPtr make_instantly_integration(Override base) {
    return std::make_shared<const instantly::InstantlyIntegration>(std::move(base));
}

}  // namespace zevadev::connectors::detail
