/*
 * Turns problem classes and HTTP statuses into the messages a user reads about a failed row. A
 * status is first mapped to a class, and the class then yields a label, a type URI and a sentence
 * that names the provider when the catalog knows it. Without a name the sentences use neutral
 * wording, so a missing catalog never blocks a message.
 */
#include "zevadev/storage/integration/failure_texts.hpp"

#include "zevadev/model/text.hpp"
#include "zevadev/storage/catalog_view.hpp"

namespace zevadev::storage {

// Custom HTTP requests get no name even if a catalog is installed, so their messages say "The
// provider".
std::optional<std::string> catalog_provider_name(std::string_view provider_id) {
    if (provider_id == "custom_http") return std::nullopt;
    const CatalogView* view = installed_catalog_view();
    if (view == nullptr) return std::nullopt;
    return view->provider_display_name(provider_id);
}

std::string problem_message(ProblemClass problem, const std::optional<std::string>& name) {
    const std::string subject = name ? *name : std::string("The provider");
    // Needed where the subject falls mid-sentence: "Not sent: the provider was returning errors".
    // A real name is the same in both forms.
    const std::string lower_subject = name ? *name : std::string("the provider");
    const std::string account = name ? "Your " + *name + " account" : std::string("Your account");
    const std::string key = name ? "your " + *name + " API key" : std::string("your API key");
    switch (problem) {
    case ProblemClass::auth_failed:
        return subject + " didn't recognise your API key. Check it in Settings \u2192 Integrations.";
    case ProblemClass::forbidden:
        return account + " isn't allowed to use this endpoint or plan.";
    case ProblemClass::payment_required:
        return subject + " says your account is out of credits or needs billing.";
    case ProblemClass::invalid_input:
        return subject + " couldn't use this row's input.";
    case ProblemClass::rate_limited:
        return subject + " rate-limited this row. Nothing was charged; run it again.";
    case ProblemClass::provider_unavailable:
        return subject + " had a temporary error. Run this row again.";
    case ProblemClass::provider_error:
        return subject + " returned an error for this row. Run it again later.";
    case ProblemClass::provider_circuit_open:
        return "Not sent: " + lower_subject +
               " was returning errors, so we paused this job. Nothing was charged.";
    case ProblemClass::provider_response_lost:
        return subject + " did not answer in time, so this row has no result. " + subject +
               " may still bill your key if it processed the request.";
    case ProblemClass::response_too_large:
        return subject +
               " answered, but the answer was too large to store. Your key may have been charged "
               "for this call.";
    case ProblemClass::stopped:
        return "Stopped before this row ran. Nothing was charged.";
    case ProblemClass::no_credits:
        return "Your workspace is out of Zevadev credits.";
    case ProblemClass::credential_unavailable:
        return "Zevadev couldn't use " + key + ". Check it in Settings \u2192 Integrations.";
    case ProblemClass::answer_mismatch:
        return "The answer could not be used: it was cut short, refused, or did not match the "
               "fields you asked for. Check the output fields or the prompt.";
    // Internal problems share the closing sentence with any value outside the listed cases, so the
    // function always returns a text.
    case ProblemClass::internal:
        break;
    }
    return "Something went wrong on our side. Run this row again.";
}

ResultProblem problem_for_class(ProblemClass problem, std::string_view provider_id) {
    ResultProblem out;
    out.type_uri = problem_type_uri(problem);
    out.problem = problem;
    out.label = std::string(problem_class_label(problem));
    out.message = problem_message(problem, catalog_provider_name(provider_id));
    // Set only for missing workspace credits. payment_required concerns the user's account with
    // the provider, which buying credits here would not help.
    out.buy_credits = problem == ProblemClass::no_credits;
    return out;
}

// No status at all counts as the provider being unavailable. Named codes are matched first, then
// the rest of the 4xx range blames the input: 404 gives invalid_input, while 500 and even 302 give
// provider_unavailable.
ProblemClass problem_class_for_http_status(std::optional<std::uint16_t> status) noexcept {
    if (!status) return ProblemClass::provider_unavailable;
    switch (*status) {
    case 401: return ProblemClass::auth_failed;
    case 402: return ProblemClass::payment_required;
    case 403: return ProblemClass::forbidden;
    // Listed by name because the 4xx rule below would otherwise report a timeout as bad input.
    case 408: return ProblemClass::provider_unavailable;
    case 429: return ProblemClass::rate_limited;
    default: break;
    }
    if (*status >= 400 && *status <= 499) return ProblemClass::invalid_input;
    return ProblemClass::provider_unavailable;
}

// Quotes the provider's own words after a fixed opening, trimmed and cut to a single short line.
std::string refused_input_message(const std::optional<std::string>& name,
                                  std::string_view provider_message) {
    const std::string sentence = (name ? *name : std::string("The provider")) +
                                 " refused this row's input: " +
                                 std::string(model::trim_white_space(provider_message));
    std::string out;
    std::size_t pos = 0;
    std::size_t count = 0;
    // The limit covers the whole sentence, counted in code points. The opening without a name
    // takes 39, which leaves 161 for the provider's message. Cutting between code points keeps the
    // UTF-8 output whole.
    while (pos < sentence.size() && count < 200) {
        const char32_t c = model::next_code_point(sentence, pos);
        // Control characters such as line breaks become spaces, so the provider's text cannot
        // break up the message.
        model::append_utf8(out, is_control_char(c) ? U' ' : c);
        ++count;
    }
    return out;
}

}  // namespace zevadev::storage
