/*
 * Turns an input into the JSON body of one Prospeo lookup and judges what comes back. Requests go
 * through `request_body`, which picks the lookup keys by method name. Answers go through
 * `map_answer`, which runs the base class's mapping only on a match or a declared miss. For
 * failures, `failure_class` reads the provider's error code first and asks the base class when
 * there is none.
 */
#include "prospeo/prospeo.hpp"

#include "providers.hpp"

namespace zevadev::connectors::prospeo {

namespace json = platform::json;
using json::Value;

namespace {

void insert_text_entry(Value& object, const char* key, std::string text) {
    object.set(key, Value::string(std::move(text)));
}

// A missing member, a null and an object pass; a string, number, bool or array does not.
bool object_or_absent(const Value* v) { return !v || v->is_null() || v->is_object(); }

}  // namespace

Result<Value> prospeo_request_body(std::string_view method, const Value& input) {
    Value lookup = Value::object();
    // Copies the keys that have a text in the input and skips the others without an error, so
    // these methods send just what was given.
    const auto lookup_keys = [&](std::initializer_list<const char*> keys) {
        for (const char* key : keys)
            if (auto text = required_input_text(input, key)) insert_text_entry(lookup, key, std::move(*text));
    };
    if (method == "enrich_company") {
        lookup_keys({"company_website", "company_name", "company_linkedin_url", "company_id"});
        Value body = Value::object();
        body.append("data", std::move(lookup));
        return body;
    }
    if (method == "enrich_person") {
        lookup_keys({"first_name", "last_name", "full_name", "company_website", "company_name",
                     "company_linkedin_url", "person_id"});
    } else if (method == "enrich_person_email" || method == "enrich_person_linkedin") {
        const char* key = method == "enrich_person_email" ? "email" : "linkedin_url";
        // A lookup by one key has no other key to fall back on, so here the error goes to the
        // caller instead of being skipped.
        auto text = required_input_text(input, key);
        if (!text) return std::unexpected(text.error());
        insert_text_entry(lookup, key, std::move(*text));
    } else {
        return std::unexpected(StorageError::invalid_value("prospeo operation"));
    }
    Value body = Value::object();
    body.append("only_verified_email", Value::boolean(optional_bool_input(input, "only_verified_email").value_or(false)));
    body.append("enrich_mobile", Value::boolean(optional_bool_input(input, "enrich_mobile").value_or(false)));
    body.append("data", std::move(lookup));
    // Left out of the body unless the input gives a value, so an absent choice stays distinct from
    // an explicit false.
    if (auto mobile = optional_bool_input(input, "only_verified_mobile"))
        body.append("only_verified_mobile", Value::boolean(*mobile));
    return body;
}

bool prospeo_answer_usable(std::string_view method, std::uint16_t status, const Value& answer) {
    if (!answer.is_object()) return false;
    const Value* error = answer.find("error");
    const Value* code = answer.find("error_code");
    // A miss may come without `error`, but an `error` that is present has to be true; NO_MATCH
    // beside false fails both tests.
    const bool miss = code && code->is_string() && code->as_string() == "NO_MATCH" &&
                      (!error || (error->is_bool() && error->as_bool()));
    const Value* entity = answer.find(method == "enrich_company" ? "company" : "person");
    const Value* person = answer.find("person");
    // A match needs `error` to be false and no `error_code` member, not even a null one. The
    // entity the method asks for has to be an object; the other may be absent or null, as may the
    // person's `email` and `mobile`.
    const bool match = error && error->is_bool() && !error->as_bool() && !code && entity &&
                       entity->is_object() && object_or_absent(person) &&
                       object_or_absent(answer.find("company")) &&
                       (!person || !person->is_object() ||
                        (object_or_absent(person->find("email")) &&
                         object_or_absent(person->find("mobile"))));
    return status >= 200 && status <= 299 && (miss || match);
}

std::optional<kit::ProblemClass> prospeo_failure_class(std::optional<std::uint16_t> status,
                                                       const Value* body) {
    const Value* code = body && body->is_object() ? body->find("error_code") : nullptr;
    if (!code || !code->is_string()) return std::nullopt;
    static const std::pair<std::string_view, kit::ProblemClass> table[] = {
        {"NO_MATCH", kit::ProblemClass::invalid_input},
        {"INTERNAL_ERROR", kit::ProblemClass::provider_unavailable},
        {"INVALID_API_KEY", kit::ProblemClass::auth_failed},
        {"INVALID_REQUEST", kit::ProblemClass::invalid_input},
        {"INVALID_DATAPOINTS", kit::ProblemClass::invalid_input},
        {"INSUFFICIENT_CREDITS", kit::ProblemClass::payment_required},
    };
    for (const auto& [name, problem] : table)
        if (code->as_string() == name) return problem;
    // A code text outside the table is classed by status alone; the base class is asked only when
    // there is no code text.
    return kit::failure_class_by_status(status);
}

Result<std::optional<Value>> ProspeoIntegration::request_body(std::string_view method,
                                                              const Value& input) const {
    auto body = prospeo_request_body(method, input);
    if (!body) return std::unexpected(body.error());
    return std::optional<Value>(std::move(*body));
}

Result<Value> ProspeoIntegration::map_answer(std::string_view method, std::uint16_t status,
                                             const Value& answer, const Value& input) const {
    // Checked first so that an undeclared method gets its own error; the usability check would
    // treat it as a person lookup.
    if (auto m = declared_method(method); !m) return std::unexpected(m.error());
    if (!prospeo_answer_usable(method, status, answer))
        return std::unexpected(StorageError::invalid_value("prospeo response"));
    return DeclaredIntegration::map_answer(method, status, answer, input);
}

kit::ProblemClass ProspeoIntegration::failure_class(std::optional<std::uint16_t> status,
                                                    const Value* body) const {
    if (auto problem = prospeo_failure_class(status, body)) return *problem;
    return DeclaredIntegration::failure_class(status, body);
}

}  // namespace zevadev::connectors::prospeo

namespace zevadev::connectors::detail {

IntegrationPtr make_prospeo_integration(Override base) {
    return std::make_shared<const prospeo::ProspeoIntegration>(std::move(base));
}

}  // namespace zevadev::connectors::detail
