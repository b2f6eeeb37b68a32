/*
 * Turns what came back from a provider call into stored records and an outcome for the caller.
 * settle_in_transaction wraps the work in a transaction, dispatch_provider_call picks a path, and
 * the settle functions finalize the idempotency record and then the attempt. Enrichment rows store
 * the answer itself, redacted and held to a size limit; other purposes store a digest and hand the
 * mapped answer back in the settlement. The HTTP status, the integration's mapping and the
 * declared settled rules together decide between success and failure.
 */
#include "zevadev/desktop_runtime/enrichment/provider_call.hpp"

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/model/fingerprint.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/storage/integration/answer_trim.hpp"
#include "zevadev/storage/integration/attempts.hpp"
#include "zevadev/storage/integration/failure_texts.hpp"
#include "zevadev/storage/integration/redaction.hpp"
#include "zevadev/storage/integration/result_contract.hpp"
#include "zevadev/storage/transaction.hpp"

namespace zevadev::desktop_runtime {

namespace json = platform::json;
namespace kit = connector_kit;
using model::StorageError;
using storage::AttemptStatus;
using storage::DispatchOutcome;
using storage::IdempotencyStatus;
using storage::ProblemClass;
using storage::Settlement;

namespace {

// Tells an answer whose shape did not fit, marked by the argument name "answer", from other
// mapping errors. Both settle paths store the two cases under different codes, so the name has to
// match the one used where the error is made.
bool is_answer_mismatch(const StorageError& error) {
    return error.kind() == model::StorageErrorKind::InvalidArgument &&
           error.invalid_argument().argument == std::optional<std::string>("answer");
}

bool successful(std::uint16_t status) { return status >= 200 && status <= 299; }

json::Value error_object(std::string_view code) {
    json::Value v = json::Value::object();
    v.append("error", json::Value::string(std::string(code)));
    return v;
}

// Fills only the two ids. Failure paths must set failure_code themselves, because
// settle_in_transaction takes a missing one as success.
Settlement settlement(std::string_view fingerprint, std::string_view attempt_id) {
    Settlement s;
    s.fingerprint = std::string(fingerprint);
    s.attempt_id = std::string(attempt_id);
    return s;
}

// Settles a call that brought no answer. After a DNS or connect failure the request did not reach
// the provider, so the attempt is failed; after any other error the provider may have done the
// work, so the attempt needs review. The idempotency record needs review in both cases.
DispatchOutcome settle_transport_failure(sqlite3* db, const storage::DispatchRequest& request,
                                         std::string_view attempt_id, std::string_view fingerprint,
                                         const StorageError& error) {
    // Kept for errors that are not transport errors, since they do not tell whether the provider
    // was reached.
    std::string attempt_code = "provider_unknown_ambiguous";
    if (error.kind() == model::StorageErrorKind::ProviderTransport) {
        attempt_code = std::string(model::provider_transport_code(error.transport_kind()));
    }
    const bool unreached = attempt_code == "provider_pre_dispatch_dns" ||
                           attempt_code == "provider_pre_dispatch_connect";
    // The record gets the general code while the attempt keeps the exact one: an ambiguous error
    // gives provider_response_lost on the record and provider_unknown_ambiguous on the attempt.
    const std::string record_code = unreached ? attempt_code : std::string("provider_response_lost");
    const json::Value stored = error_object(record_code);
    if (auto ok = storage::finalize_idempotency_record(db, request.workspace_id, request.provider_id,
                                                       request.intent_id, IdempotencyStatus::needs_review,
                                                       json::to_compact(stored), std::nullopt);
        !ok) {
        return ok.error();
    }
    if (auto ok = storage::finalize_attempt(db, attempt_id,
                                            unreached ? AttemptStatus::failed : AttemptStatus::needs_review,
                                            attempt_code);
        !ok) {
        return ok.error();
    }
    Settlement s = settlement(fingerprint, attempt_id);
    s.stored_value = stored;
    s.failure_code = record_code;
    s.claim = storage::ClaimState::needs_review;
    if (unreached) return storage::TransportUnreached{std::move(s)};
    return storage::TransportUnresolved{std::move(s)};
}

// text goes into the idempotency record and value goes back to the caller. They hold the same
// answer for an enrichment row, but settle_mapped_answer passes a digest as text.
DispatchOutcome store_success(sqlite3* db, const storage::DispatchRequest& request,
                              std::string_view attempt_id, std::string_view fingerprint,
                              std::uint16_t status, json::Value value, const std::string& text) {
    if (auto ok = storage::finalize_idempotency_record(db, request.workspace_id, request.provider_id,
                                                       request.intent_id, IdempotencyStatus::succeeded,
                                                       text, status);
        !ok) {
        return ok.error();
    }
    if (auto ok = storage::finalize_attempt(db, attempt_id, AttemptStatus::settled, std::nullopt); !ok) {
        return ok.error();
    }
    Settlement s = settlement(fingerprint, attempt_id);
    s.stored_value = std::move(value);
    s.http_status = status;
    return storage::Answered{std::move(s)};
}

// A failure that was stored properly is still Answered, because the provider did reply; the
// failure_code inside marks it as failed.
DispatchOutcome failed_with_class(sqlite3* db, const storage::DispatchRequest& request,
                                  std::string_view attempt_id, std::string_view fingerprint,
                                  std::uint16_t status, std::string_view code) {
    auto s = settle_failed_with_class(db, request, attempt_id, fingerprint, status, code);
    if (!s) return s.error();
    return storage::Answered{std::move(*s)};
}

// The settled rule of the declaration that accepts this failed answer, if any.
const kit::SettledRule* matching_settled_rule(const kit::ResultDeclaration* declaration,
                                              std::uint16_t status, const json::Value& answer) {
    if (declaration == nullptr) return nullptr;
    // The first match in declared order wins. A rule without a code matches on status alone, so a
    // plain 404 rule hides a later 404 rule that asks for a code.
    for (const auto& rule : declaration->settled) {
        if (rule.status != status) continue;
        if (rule.code) {
            const json::Value* at = storage::value_at_pointer(answer, rule.code->at);
            if (at == nullptr || !at->is_string() || at->as_string() != rule.code->equals) continue;
        }
        return &rule;
    }
    return nullptr;
}

storage::ContractMethod contract_method(const kit::CatalogMethod& method,
                                        const kit::ResultDeclaration* declaration) {
    storage::ContractMethod out;
    // The cast keeps the number, so both enums must give each kind the same value.
    out.kind = static_cast<storage::ContractMethodKind>(method.kind);
    out.output_fields = method.output_fields;
    out.result_path = method.result_path;
    out.results = declaration;
    return out;
}

// Whether the failure value's text holds a secret verbatim or as written inside a JSON string.
bool failure_holds_secret(const json::Value& value, std::span<const std::string> secrets) {
    // The search runs over JSON text, where quotes and backslashes are escaped. A secret a"b
    // stands there as a\"b, which the plain search misses and the escaped one finds.
    const std::string text = json::to_compact(value);
    for (const std::string& secret : secrets) {
        // An empty string is found in any text and would count as a hit for every failure.
        if (secret.empty()) continue;
        if (text.find(secret) != std::string::npos) return true;
        std::string escaped;
        json::write_string(secret, escaped);
        // Cuts off the quotes that write_string adds, as the secret may sit inside a longer
        // string. The view points into escaped, so the search has to finish before the wipe.
        const std::string_view inner = std::string_view(escaped).substr(1, escaped.size() - 2);
        const bool hit = !inner.empty() && text.find(inner) != std::string::npos;
        // escaped is one more copy of the secret, so it is wiped whether or not there was a hit.
        platform::wipe_string(escaped);
        if (hit) return true;
    }
    return false;
}

// success and failure carry a value to store; unavailable carries none and is stored as a 502 with
// a fixed code, whatever status arrived.
enum class RowKind : std::uint8_t { success, failure, unavailable };

// Settles one enrichment row in three stages: build the value and its kind, take secrets out, then
// check the size and store. Redaction has to come before the size checks, since it can change the
// length and the measured text is the one stored.
DispatchOutcome settle_row_answer(sqlite3* db, const kit::Integration& integration,
                                  const storage::DispatchRequest& request, std::string_view attempt_id,
                                  std::string_view fingerprint, const SentAnswer& answer,
                                  std::span<const std::string> secrets,
                                  const kit::ProviderCatalog& catalog) {
    const std::string_view provider = integration.provider_identity().provider;
    const kit::CatalogMethod* method = catalog.find_method(provider, request.operation);
    const kit::ResultDeclaration* declaration = integration.method_results(request.operation);
    const std::vector<std::string_view> ignored = integration.dropped_answer_paths(request.operation);
    const std::uint16_t status = answer.status;

    RowKind kind = RowKind::failure;
    ProblemClass problem = ProblemClass::internal;
    json::Value value;
    // Sets the class and the value together so that they agree, and leaves kind at its initial
    // failure. The provider's own message is fetched only for invalid_input.
    auto failed_value = [&](ProblemClass cls) {
        std::optional<std::string> message;
        if (cls == ProblemClass::invalid_input) {
            message = integration.provider_error_message(status, answer.body);
        }
        problem = cls;
        value = storage::failed_answer_cell(request.provider_id, status, answer.body, cls, message,
                                            ignored)
                    .value;
    };

    if (successful(status)) {
        auto mapped = integration.map_answer(request.operation, status, answer.body, request.input);
        if (!mapped) {
            if (is_answer_mismatch(mapped.error())) {
                problem = ProblemClass::answer_mismatch;
                value = storage::write_error_envelope(
                    error_object("answer_mismatch"),
                    storage::problem_for_class(ProblemClass::answer_mismatch, request.provider_id));
            } else {
                // The status is 2xx here, yet the mapping refused the answer for a reason other
                // than its shape, so the integration is asked to class it as a failure.
                const ProblemClass cls = integration.failure_class(status, &answer.body);
                if (cls == ProblemClass::provider_unavailable) {
                    kind = RowKind::unavailable;
                } else {
                    failed_value(cls);
                }
            }
        } else {
            kind = RowKind::success;
            // The base of the stored row is the provider's answer, not the mapped outputs, which
            // are merged into it below.
            value = storage::stored_failure_answer(answer.body, status);
            const bool outputs = mapped->is_object();
            // Settles clashes between an output and a member of the answer with the same name.
            // With name "status" and alias "raw_status", the provider's "status" moves to
            // "raw_status" and the mapped one takes its place; without an alias the provider's
            // member is dropped. The old member must be taken out before the output is set, or the
            // output itself would be moved.
            for (const auto& [name, alias] : integration.overlaid_answer_keys(request.operation)) {
                const json::Value* output = outputs ? mapped->find(name) : nullptr;
                if (output == nullptr) continue;
                if (auto kept = value.take_member(name); kept && alias) {
                    value.set(std::string(*alias), std::move(kept->value));
                }
                value.set(std::string(name), *output);
            }
            if (outputs) {
                // The other outputs are added only under keys still free, so they cannot replace a
                // member of the answer; only the overlaid keys above can do that.
                for (const auto& member : mapped->members()) {
                    if (member.key == "provider" || member.key == "operation" ||
                        member.key.starts_with("_zevadev") || value.find(member.key) != nullptr) {
                        continue;
                    }
                    value.append(member.key, member.value);
                }
            }
            if (method != nullptr) {
                // The results describe the same part of the answer the outputs read; a finder
                // answering {"contact": {"email": ...}} declares its rules at "/email".
                const json::Value* part = &answer.body;
                // If the root is declared but absent from this answer, part stays at the whole
                // body.
                if (const auto root = integration.answer_root(request.operation))
                    if (const json::Value* found = kit::value_at_pointer(answer.body, *root))
                        part = found;
                // Reads the provider's untouched answer rather than the merged value, so aliases
                // and overlaid outputs do not sway the result class.
                auto classified = storage::apply_result_contract(contract_method(*method, declaration),
                                                                 status, *part, request.input);
                storage::put_outcome_and_result(value, classified.result_class,
                                                std::move(classified.result));
            }
            // Comes after the merge and the outcome, so a dropped path is removed even when one of
            // those steps put it there.
            storage::remove_json_paths(value, ignored);
        }
    } else if (const kit::SettledRule* rule =
                   method != nullptr ? matching_settled_rule(declaration, status, answer.body) : nullptr) {
        // A settled rule turns a failed status into a success: with a rule for 404, the row is
        // stored as succeeded with the rule's outcome and keeps 404 as its status. declaration
        // cannot be null here, because a null one never yields a rule.
        kind = RowKind::success;
        value = storage::stored_failure_answer(answer.body, status);
        json::Value operation = json::Value::object();
        operation.append("operation", json::Value::string(method->id));
        storage::put_outcome_and_result(
            value, rule->outcome, storage::declared_result_object(*declaration, operation, rule->outcome));
    } else {
        failed_value(integration.failure_class(status, &answer.body));
    }

    const storage::SecretNeedles needles = storage::secret_needles(secrets);
    if (kind == RowKind::success) {
        storage::redact_secrets(value, needles.needles());
    } else if (kind == RowKind::failure) {
        // A failure that holds a secret is replaced whole by a stub instead of being redacted in
        // place. An unavailable row needs neither, as its value is not stored.
        if (failure_holds_secret(value, secrets)) {
            value = storage::error_stub(value, problem);
        } else {
            storage::redact_secrets(value, needles.needles());
        }
    }

    switch (kind) {
    case RowKind::unavailable:
        return failed_with_class(db, request, attempt_id, fingerprint, 502, "provider_unavailable");
    case RowKind::failure: {
        // An oversized failure shrinks to a stub but keeps its problem class, so the stored code
        // stays the same. Oversized successes are trimmed further down instead.
        if (storage::compact_json_size(value) > storage::kStoredAnswerLimit) {
            value = storage::error_stub(value, problem);
        }
        auto s = settle_failed_with_envelope(db, request, attempt_id, fingerprint, status,
                                             storage::problem_class_name(problem), std::move(value));
        if (!s) return s.error();
        return storage::Answered{std::move(*s)};
    }
    case RowKind::success: break;
    }

    std::string text = json::to_compact(value);
    // An answer of exactly kStoredAnswerLimit bytes still fits and is stored untrimmed.
    if (text.size() <= storage::kStoredAnswerLimit) {
        return store_success(db, request, attempt_id, fingerprint, status, std::move(value), text);
    }
    // The first mapping was local to its branch, so trimming needs a new one. Answers accepted by
    // a settled rule come here too, without having been mapped before; if the mapping refuses one,
    // it ends as response_too_large.
    auto remapped = integration.map_answer(request.operation, status, answer.body, request.input);
    if (!remapped) {
        return failed_with_class(db, request, attempt_id, fingerprint, status, "response_too_large");
    }
    // This mapping was made from the raw body, so the redaction done on value does not cover it.
    storage::redact_secrets(*remapped, needles.needles());
    auto trimmed = storage::trim_answer(std::move(value), *remapped, ignored);
    if (!trimmed) {
        return failed_with_class(db, request, attempt_id, fingerprint, status, "response_too_large");
    }
    text = json::to_compact(*trimmed);
    return store_success(db, request, attempt_id, fingerprint, status, std::move(*trimmed), text);
}

// Settles calls that are not for enrichment rows. The idempotency record gets a hash, a size and,
// for an import page, the item count and page number. The mapped answer travels only in the
// settlement, where settle_in_transaction can pass it to the page step.
DispatchOutcome settle_mapped_answer(sqlite3* db, const kit::Integration& integration,
                                     const storage::DispatchRequest& request,
                                     std::string_view attempt_id, std::string_view fingerprint,
                                     const SentAnswer& answer, std::span<const std::string> secrets,
                                     const kit::ProviderCatalog& catalog) {
    const std::uint16_t status = answer.status;
    json::Value mapped;
    if (!successful(status)) {
        const kit::CatalogMethod* method =
            catalog.find_method(integration.provider_identity().provider, request.operation);
        const kit::ResultDeclaration* declaration = integration.method_results(request.operation);
        if (method == nullptr || matching_settled_rule(declaration, status, answer.body) == nullptr) {
            return failed_with_class(
                db, request, attempt_id, fingerprint, status,
                storage::problem_class_name(integration.failure_class(status, &answer.body)));
        }
        // A failed answer accepted by a rule is not mapped, so this small object takes the place
        // of a mapping. It has no items, so an import page counts 0 of them.
        mapped = json::Value::object();
        mapped.append("provider", json::Value::string(request.provider_id));
        mapped.append("operation", json::Value::string(request.operation));
    } else {
        auto result = integration.map_answer(request.operation, status, answer.body, request.input);
        if (!result) {
            if (is_answer_mismatch(result.error())) {
                return failed_with_class(db, request, attempt_id, fingerprint, status, "answer_mismatch");
            }
            // Unlike the row path, this does not ask failure_class: any mapping error other than a
            // shape mismatch is stored as a 502.
            return failed_with_class(db, request, attempt_id, fingerprint, 502, "provider_unavailable");
        }
        mapped = std::move(*result);
    }
    const storage::SecretNeedles needles = storage::secret_needles(secrets);
    storage::redact_secrets(mapped, needles.needles());
    // Taken after redaction, so the hash and size describe the value handed back, not the bytes
    // the provider sent.
    const auto [sha, bytes] = answer_digest(mapped);
    json::Value digest = json::Value::object();
    digest.append("response_sha256", json::Value::string(sha));
    digest.append("response_bytes", json::Value::from_u64(bytes));
    std::size_t limit = storage::kStoredAnswerLimit;
    if (const auto* page = std::get_if<storage::ImportPagePurpose>(&request.purpose)) {
        const json::Value* items = mapped.is_object() ? mapped.find("items") : nullptr;
        digest.append("item_count", json::Value::from_u64(items != nullptr && items->is_array() ? items->size() : 0));
        digest.append("page", json::Value::from_u64(page->page));
        limit = kImportPageAnswerLimit;
    }
    // Measures the mapped answer, not the short digest that would be stored. Import pages are held
    // to kImportPageAnswerLimit instead of the row limit.
    if (bytes > limit) {
        return failed_with_class(db, request, attempt_id, fingerprint, status, "response_too_large");
    }
    return store_success(db, request, attempt_id, fingerprint, status, std::move(mapped),
                         json::to_compact(digest));
}

}  // namespace

// Both parts come from the same compact text, so they always describe the same bytes; an empty
// object, written {}, has size 2.
std::pair<std::string, std::size_t> answer_digest(const json::Value& value) {
    const std::string text = json::to_compact(value);
    return {model::hex_lower(platform::sha256(platform::as_bytes(text))), text.size()};
}

// An error from the second write leaves the first one made, so callers need a transaction around
// both, as settle_in_transaction provides.
std::expected<Settlement, StorageError> settle_failed_with_envelope(
    sqlite3* db, const storage::DispatchRequest& request, std::string_view attempt_id,
    std::string_view fingerprint, std::uint16_t status, std::string_view code, json::Value value) {
    if (auto ok = storage::finalize_idempotency_record(db, request.workspace_id, request.provider_id,
                                                       request.intent_id, IdempotencyStatus::failed,
                                                       json::to_compact(value), status);
        !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = storage::finalize_attempt(db, attempt_id, AttemptStatus::failed, std::string(code)); !ok) {
        return std::unexpected(ok.error());
    }
    Settlement s = settlement(fingerprint, attempt_id);
    s.stored_value = std::move(value);
    s.http_status = status;
    s.failure_code = std::string(code);
    return s;
}

// A code that names a problem class is stored in the envelope for that class; any other code stays
// a bare object such as {"error": "some_code"}. The status is stored as given, so a 200 answer can
// be recorded as 502 when the caller passes that.
std::expected<Settlement, StorageError> settle_failed_with_class(
    sqlite3* db, const storage::DispatchRequest& request, std::string_view attempt_id,
    std::string_view fingerprint, std::uint16_t status, std::string_view code) {
    json::Value value = error_object(code);
    if (auto cls = storage::problem_class_from_code(code)) {
        value = storage::write_error_envelope(std::move(value),
                                              storage::problem_for_class(*cls, request.provider_id));
    }
    return settle_failed_with_envelope(db, request, attempt_id, fingerprint, status, code, std::move(value));
}

DispatchOutcome dispatch_provider_call(sqlite3* db, const kit::Integration& integration,
                                       const storage::DispatchRequest& request,
                                       std::string_view attempt_id, std::string_view fingerprint,
                                       const SendResult& sent, std::span<const std::string> secrets,
                                       const kit::ProviderCatalog& catalog) {
    if (const auto* error = std::get_if<StorageError>(&sent)) {
        return settle_transport_failure(db, request, attempt_id, fingerprint, *error);
    }
    // The dispatch handles an unsent call before settling; treat one reaching here as lost.
    if (std::holds_alternative<NotSent>(sent)) {
        return settle_transport_failure(db, request, attempt_id, fingerprint,
                                        StorageError::provider_transport(
                                            model::ProviderTransportKind::UnknownAmbiguous));
    }
    const SentAnswer& answer = std::get<SentAnswer>(sent);
    if (std::holds_alternative<storage::EnrichmentRowPurpose>(request.purpose)) {
        return settle_row_answer(db, integration, request, attempt_id, fingerprint, answer, secrets, catalog);
    }
    return settle_mapped_answer(db, integration, request, attempt_id, fingerprint, answer, secrets, catalog);
}

// Keeps the provider records and the page step in one transaction, so a page's effects and the
// record that it succeeded are committed together. Each error return comes before the commit.
DispatchOutcome settle_in_transaction(sqlite3* db, const kit::Integration& integration,
                                      const storage::DispatchRequest& request,
                                      std::string_view attempt_id, std::string_view fingerprint,
                                      const SendResult& sent, std::span<const std::string> secrets,
                                      const PageStep& page_step, const kit::ProviderCatalog& catalog) {
    auto tx = storage::Transaction::begin_or_join(db);
    if (!tx) return tx.error();
    DispatchOutcome outcome =
        dispatch_provider_call(db, integration, request, attempt_id, fingerprint, sent, secrets, catalog);
    if (std::holds_alternative<StorageError>(outcome)) return outcome;
    const Settlement* s = storage::outcome_settlement(outcome);
    // Runs only for a call that settled without a failure code, so a failed page or a lost reply
    // does not reach the page step. Callers without such a step pass an empty one.
    if (page_step && s != nullptr && s->stored_value && !s->failure_code) {
        if (auto ok = page_step(db, *s->stored_value, attempt_id); !ok) return ok.error();
    }
    if (auto ok = tx->commit(); !ok) return ok.error();
    return outcome;
}

SendResult RunnerSender::send(const kit::ProviderHttpRequest& request,
                              const kit::CancellationToken& token) {
    // Checked before sending, the only point where NotSent is surely true. Once the transport has
    // the request, the provider may have acted, so a later cancel is not reported this way.
    if (token.is_cancelled()) return NotSent{};
    auto answer = transport_.send_with_headers(request);
    if (!answer) return answer.error();
    return SentAnswer{answer->status, std::move(answer->body), std::move(answer->headers)};
}

}  // namespace zevadev::desktop_runtime
