/*
 * Builds the body of an e-mail search and judges from the reply itself whether a search has ended
 * and how a failure is classed. On success map_answer lets a reply through to the base class
 * mapping only once icypeas_answer_finished accepts it. On failure the status in the reply is
 * consulted first, and the base class decides when that gives no class.
 */
#include "icypeas/icypeas.hpp"

#include "providers.hpp"

namespace zevadev::connectors::icypeas {

namespace json = platform::json;
using json::Value;

namespace {

// Missing, non-text and blank values all become none, so callers test a single condition and get
// trimmed text.
std::optional<std::string> filled_text(const Value* v) {
    if (!v || !v->is_string()) return std::nullopt;
    const std::string_view t = trim_text(v->as_string());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace

Result<std::optional<Value>> icypeas_email_finder_body(std::string_view method, const Value& input) {
    // An empty optional and not an error: it says that no body is built here, without refusing the
    // method.
    if (method != "email_finder") return std::optional<Value>{};
    auto domain = required_input_text(input, "domain_or_company");
    if (!domain) return std::unexpected(domain.error());
    const auto first = filled_text(input_value(input, "firstname"));
    const auto last = filled_text(input_value(input, "lastname"));
    // One of the two names is enough. When both are missing, the error is labelled with the first.
    if (!first && !last) return std::unexpected(StorageError::invalid_value("firstname"));
    Value body = Value::object();
    // A name that was left out is sent as an empty text, so both members are present in the body.
    body.append("firstname", Value::string(first.value_or("")));
    body.append("lastname", Value::string(last.value_or("")));
    body.append("domainOrCompany", Value::string(std::move(*domain)));
    return std::optional<Value>(std::move(body));
}

bool icypeas_answer_finished(std::string_view method, std::uint16_t status, const Value& answer) {
    if (!answer.is_object()) return false;
    std::optional<std::string> found;
    if (method == "reverse_email_lookup") {
        // A reverse lookup is searched for a text under "results", then under "result"; other
        // methods look at the first entry of "emails".
        found = filled_text(answer.find("results"));
        if (!found) found = filled_text(answer.find("result"));
    } else {
        found = filled_text(kit::value_at_pointer(answer, "/emails/0/email"));
    }
    const Value* s = answer.find("status");
    const std::string state = s && s->is_string() ? s->as_string() : std::string();
    // Ending without a match needs no value, but "FOUND" and "DEBITED" count only together with
    // one. "DEBITED" with an empty "emails" list is therefore not finished.
    const bool finished = state == "NOT_FOUND" || state == "DEBITED_NOT_FOUND" ||
                          ((state == "FOUND" || state == "DEBITED") && found);
    const bool ok_status = status >= 200 && status <= 299;
    // A "success" member is optional, but when present it must be the boolean true; false, null or
    // a text makes the reply unfinished.
    if (const Value* success = answer.find("success"))
        return finished && ok_status && success->is_bool() && success->as_bool();
    return finished && ok_status;
}

std::optional<kit::ProblemClass> icypeas_failure_class(const Value* body) {
    if (!body || !body->is_object()) return std::nullopt;
    const Value* success = body->find("success");
    // Validation errors are tested before the status, so they decide the class even when a listed
    // status is also present.
    if (success && success->is_bool() && !success->as_bool() && body->find("validationErrors"))
        return kit::ProblemClass::invalid_input;
    const Value* s = body->find("status");
    if (!s || !s->is_string()) return std::nullopt;
    // Names are matched exactly. "FOUND" and "DEBITED" are not listed, so they give none and leave
    // the class to the caller's fallback.
    static const std::pair<std::string_view, kit::ProblemClass> table[] = {
        {"NONE", kit::ProblemClass::provider_unavailable},
        {"BAD_INPUT", kit::ProblemClass::invalid_input},
        {"NOT_FOUND", kit::ProblemClass::invalid_input},
        {"SCHEDULED", kit::ProblemClass::provider_unavailable},
        {"IN_PROGRESS", kit::ProblemClass::provider_unavailable},
        {"DEBITED_NOT_FOUND", kit::ProblemClass::invalid_input},
        {"INSUFFICIENT_FUNDS", kit::ProblemClass::payment_required},
    };
    for (const auto& [name, problem] : table)
        if (s->as_string() == name) return problem;
    return std::nullopt;
}

Result<std::optional<Value>> IcypeasIntegration::request_body(std::string_view method,
                                                              const Value& input) const {
    return icypeas_email_finder_body(method, input);
}

Result<Value> IcypeasIntegration::map_answer(std::string_view method, std::uint16_t status,
                                             const Value& answer, const Value& input) const {
    if (auto m = declared_method(method); !m) return std::unexpected(m.error());
    // Must come before the mapping, or a search still in progress would be mapped as if it were a
    // result.
    if (!icypeas_answer_finished(method, status, answer))
        return std::unexpected(StorageError::invalid_value("icypeas response"));
    return DeclaredIntegration::map_answer(method, status, answer, input);
}

kit::ProblemClass IcypeasIntegration::failure_class(std::optional<std::uint16_t> status,
                                                    const Value* body) const {
    if (auto problem = icypeas_failure_class(body)) return *problem;
    return DeclaredIntegration::failure_class(status, body);
}

}  // namespace zevadev::connectors::icypeas

namespace zevadev::connectors::detail {

IntegrationPtr make_icypeas_integration(Override base) {
    return std::make_shared<const icypeas::IcypeasIntegration>(std::move(base));
}

}  // namespace zevadev::connectors::detail
