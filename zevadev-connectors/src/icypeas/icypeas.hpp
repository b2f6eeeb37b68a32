#pragma once

// Icypeas: the e-mail finder body, the check that an answer is finished and the failure classes
// read from the answer are code.

#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::icypeas {

Result<std::optional<platform::json::Value>> icypeas_email_finder_body(
    std::string_view method, const platform::json::Value& input);
// A finished search (found with a value, or not found) on a 2xx answer that did not report
// failure.
bool icypeas_answer_finished(std::string_view method, std::uint16_t status,
                             const platform::json::Value& answer);
std::optional<kit::ProblemClass> icypeas_failure_class(const platform::json::Value* body);

class IcypeasIntegration : public DeclaredIntegration {
public:
    explicit IcypeasIntegration(std::optional<std::string> base_url_override = std::nullopt)
        : DeclaredIntegration("icypeas", std::move(base_url_override)) {}

    // InvalidValue "icypeas response" for an answer that is not finished.
    Result<platform::json::Value> map_answer(std::string_view method, std::uint16_t status,
                                             const platform::json::Value& answer,
                                             const platform::json::Value& input) const override;
    kit::ProblemClass failure_class(std::optional<std::uint16_t> status,
                                    const platform::json::Value* body) const override;

protected:
    Result<std::optional<platform::json::Value>> request_body(
        std::string_view method, const platform::json::Value& input) const override;
};

}  // namespace zevadev::connectors::icypeas
