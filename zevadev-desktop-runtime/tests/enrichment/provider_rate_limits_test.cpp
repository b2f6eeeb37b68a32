/*
 * Exercises the per-key state that decides how soon a provider may be called again and by how many
 * workers at once. Headers of an answer become a delay; observe_answer turns that delay, or a
 * back-off based on strikes, into a later slot in next_call_slots and a halved entry in
 * adaptive_limits, which successes raise again. reserve_call_slot hands out waits from the same
 * state. The limiter functions take their instants as arguments, so their tests move time without
 * sleeping. The later tests put transport wrappers over scripted inner ones and check what they
 * pass on, record or hold back.
 */
#include "zevadev/desktop_runtime/enrichment/provider_rate_limits.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace zevadev::desktop_runtime::enrichment {
namespace {

namespace kit = connector_kit;
using std::chrono::milliseconds;
using Headers = kit::HeaderPairs;

// This is 1'750'000'000 s after the Unix epoch, so the reset at 1700000000 used below lies 50
// million seconds in the past.
constexpr std::int64_t kNow = 1'750'000'000'000;  // UTC ms
const MonotonicTime t0{std::chrono::hours(1)};

// The wait the key's next call would get at `t` (the slot is advanced by zero spacing).
std::int64_t slot_wait_ms(ProviderRateLimits& limits, MonotonicTime t = t0) {
    auto wait = reserve_call_slot(limits, "k", std::chrono::nanoseconds{0}, t);
    EXPECT_TRUE(wait);
    return std::chrono::duration_cast<milliseconds>(*wait).count();
}

TEST(ProviderRateLimitsTest, HeaderDelaysOfAnAnswer) {
    struct Case {
        const char* name;
        std::uint16_t status;
        Headers headers;
        // Zero and nullopt differ: zero is a named delay that is already over and leads to no
        // wait, while nullopt means no usable delay was named, and a 429 then falls back to the
        // strike back-off.
        std::optional<std::uint64_t> delay;
    };
    // On a 429 the largest readable delay wins: resets of 2 s and 5 s give 5'000. On a success
    // only windows with nothing remaining count: "5, 0" pairs with "10, 60" by position, so just
    // the second window applies and gives 60'000. One remaining value cannot be paired with two
    // resets, so both are considered and the larger is taken.
    const Case cases[] = {
        {"429: the larger Retry-After",
         429,
         {{"Retry-After", "3"}, {"retry-after-ms", "2500"}},
         3'000},
        {"429: ms with a fraction rounds up", 429, {{"retry-after-ms", " 1.2 "}}, 2},
        {"429: the first header of a name counts",
         429,
         {{"retry-after", "1"}, {"retry-after", "9"}},
         1'000},
        {"429: a window reset in units", 429, {{"x-ratelimit-reset-requests", "6m0s"}}, 360'000},
        {"429: the largest window of all pairs",
         429,
         {{"x-ratelimit-reset", "2"}, {"anthropic-ratelimit-tokens-reset", "5"}},
         5'000},
        {"429: a long past Unix reset is no wait", 429, {{"ratelimit-reset", "1700000000"}}, 0},
        {"429: unreadable values are absent", 429, {{"retry-after", "soon"}}, std::nullopt},
        {"429: nothing named", 429, {}, std::nullopt},
        {"200: an exhausted window",
         200,
         {{"x-ratelimit-remaining-tokens", "0"}, {"x-ratelimit-reset-tokens", "20ms"}},
         20},
        {"200: a window with calls left",
         200,
         {{"x-ratelimit-remaining-tokens", "12"}, {"x-ratelimit-reset-tokens", "20ms"}},
         std::nullopt},
        {"200: only the exhausted one of paired windows",
         200,
         {{"ratelimit-remaining", "5, 0"}, {"ratelimit-reset", "10, 60"}},
         60'000},
        {"200: unpaired windows all count",
         200,
         {{"ratelimit-remaining", "0"}, {"ratelimit-reset", "10, 60"}},
         60'000},
        {"200: names match case-insensitively",
         204,
         {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1.5"}},
         1'500},
        {"200: Retry-After is not read", 200, {{"retry-after", "10"}}, std::nullopt},
        {"500 names no delay", 500, {{"retry-after", "10"}}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(header_delay_ms(c.status, c.headers, kNow), c.delay) << c.name;
    // The value "3" is relative and needs no wall clock to be understood, yet without a current
    // time no delay is taken from it.
    EXPECT_EQ(header_delay_ms(429, {{"retry-after", "3"}}, std::nullopt), std::nullopt)
        << "a clock before 1970 disables header delays";
}

TEST(ProviderRateLimitsTest, A429BacksOffByStrikeOrByTheNamedDelay) {
    struct Case {
        const char* name;
        int penalties;  // consecutive 429s, each after the previous penalty window
        Headers headers;
        std::uint64_t random;
        std::int64_t wait_ms;
    };
    // The base doubles with each strike from 1'000 ms: the fifth is 1'000 * 16 = 16'000, and the
    // seventh would be 64'000 but stops at 60'000. Jitter goes on top of the cap, up to half the
    // base in these cases, so the tenth reaches 60'000 + 30'000. A named delay replaces the
    // back-off and is cut at five minutes, so 360'000 becomes 300'000.
    const Case cases[] = {
        {"first, no jitter", 1, {}, 0, 1'000},
        {"first, most jitter", 1, {}, 500, 1'500},
        {"fifth", 5, {}, 0, 16'000},
        {"fifth, most jitter", 5, {}, 8'000, 24'000},
        {"seventh is capped", 7, {}, 0, 60'000},
        {"tenth, most jitter", 10, {}, 30'000, 90'000},
        {"named delay over five minutes", 1, {{"x-ratelimit-reset-requests", "6m0s"}}, 0, 300'000},
        {"past reset: no back-off", 1, {{"ratelimit-reset", "1700000000"}}, 0, 0},
    };
    for (const auto& c : cases) {
        ProviderRateLimits limits;
        MonotonicTime t = t0;
        for (int i = 0; i < c.penalties; ++i) {
            // Ten minutes is longer than the longest wait in the table, so each 429 falls outside
            // the previous penalty window and counts as a new strike.
            t += std::chrono::minutes(10);
            observe_answer(limits, "k", 429, c.headers, kNow, t, 8, c.random);
        }
        // The slot is read at the instant of the last 429, so the whole delay is still ahead.
        EXPECT_EQ(slot_wait_ms(limits, t), c.wait_ms) << c.name;
        // Each penalty outside the window halves the limit again.
        EXPECT_EQ(worker_limit(limits, "k", 8), std::max(8u >> c.penalties, 1u)) << c.name;
    }
}

// One key goes through penalty and full recovery, and each block starts from the state the one
// before left, so the order of the steps matters.
TEST(ProviderRateLimitsTest, LimitsHalveOnPenaltyAndRecoverWithSuccesses) {
    ProviderRateLimits limits;
    observe_answer(limits, "k", 429, {}, kNow, t0, 8, 0);
    EXPECT_EQ(worker_limit(limits, "k", 8), 4u);
    EXPECT_EQ(limits.adaptive_limits.at("k").step, 2u);
    // A second 429 inside the penalty window moves the window, not the limit.
    observe_answer(limits, "k", 429, {}, kNow, t0 + milliseconds(10), 8, 0);
    EXPECT_EQ(worker_limit(limits, "k", 8), 4u);
    EXPECT_EQ(limits.adaptive_limits.at("k").strikes, 1u);

    // Spacing follows the step: two reservations at once are one doubled spacing apart.
    const MonotonicTime later = t0 + std::chrono::hours(1);
    // An hour on, the slot pushed out by the 429s has passed and the first wait is zero. The step
    // of 2 then stretches the spacing of 100 ms to 200 ms for the second.
    EXPECT_EQ(*reserve_call_slot(limits, "k", milliseconds(100), later), milliseconds(0));
    EXPECT_EQ(*reserve_call_slot(limits, "k", milliseconds(100), later), milliseconds(200));

    // It takes as many successes as the current limit to raise it by one, so four lift it from 4
    // to 5.
    for (int i = 0; i < 4; ++i) observe_answer(limits, "k", 200, {}, kNow, later, 8, 0);
    EXPECT_EQ(worker_limit(limits, "k", 8), 5u);
    EXPECT_EQ(limits.adaptive_limits.at("k").step, 1u);
    EXPECT_EQ(limits.adaptive_limits.at("k").strikes, 0u);
    // The same rule continues: 5 successes to reach 6, 6 more for 7 and 7 more for 8. Once the
    // limit is back at the full worker count the entry is erased, not kept at 8.
    for (int i = 0; i < 5 + 6 + 7; ++i) observe_answer(limits, "k", 200, {}, kNow, later, 8, 0);
    EXPECT_FALSE(limits.adaptive_limits.contains("k")) << "back to normal";
    // Without an entry the limit is simply the worker count passed in.
    EXPECT_EQ(worker_limit(limits, "k", 8), 8u);

    // Keys are separate; a worker count of 0 still allows one row.
    observe_answer(limits, "other", 429, {}, kNow, t0, 1, 0);
    // Halving 1 would give 0, so the floor of one worker applies here too.
    EXPECT_EQ(worker_limit(limits, "other", 1), 1u);
    EXPECT_EQ(worker_limit(limits, "k", 0), 1u);
}

TEST(ProviderRateLimitsTest, SlotsSpaceCallsAndExhaustedWindowsPushThem) {
    ProviderRateLimits limits;
    // A reservation returns the wait and moves the slot on by the spacing. After two of them at t0
    // the slot stands at 400 ms, so a call at 1'000 ms finds it in the past and goes at once.
    EXPECT_EQ(*reserve_call_slot(limits, "k", milliseconds(200), t0), milliseconds(0));
    EXPECT_EQ(*reserve_call_slot(limits, "k", milliseconds(200), t0), milliseconds(200));
    EXPECT_EQ(*reserve_call_slot(limits, "k", milliseconds(200), t0 + milliseconds(1'000)),
              milliseconds(0))
        << "a slot in the past starts now";

    ProviderRateLimits window;
    // The call succeeded, but its window reports nothing left, so the slot moves to the reset 20
    // ms away.
    observe_answer(window, "k", 200,
                   {{"x-ratelimit-remaining-tokens", "0"}, {"x-ratelimit-reset-tokens", "20ms"}},
                   kNow, t0, 8, 0);
    EXPECT_EQ(slot_wait_ms(window), 20);
    EXPECT_TRUE(window.adaptive_limits.empty()) << "a success creates no limit";
    // A shorter extension never pulls the slot earlier.
    ASSERT_TRUE(extend_next_call_slot(window, "k", milliseconds(5), t0));
    EXPECT_EQ(slot_wait_ms(window), 20);

    ProviderRateLimits untouched;
    observe_answer(untouched, "k", 500, {{"retry-after", "10"}}, kNow, t0, 8, 0);
    observe_answer(untouched, "k", 200,
                   {{"x-ratelimit-remaining-tokens", "12"}, {"x-ratelimit-reset-tokens", "20ms"}},
                   kNow, t0, 8, 0);
    // The maps are checked directly because slot_wait_ms would itself make a reservation on the
    // key.
    EXPECT_TRUE(untouched.adaptive_limits.empty());
    EXPECT_TRUE(untouched.next_call_slots.empty());
}

// Answers from a script, counting calls.
class ScriptedSender final : public ProviderSender {
public:
    std::deque<SendResult> script;
    int calls = 0;
    // The token is ignored, so a cancelled call can only be stopped by the wrapper under test.
    SendResult send(const kit::ProviderHttpRequest&, const kit::CancellationToken&) override {
        ++calls;
        // Each call uses up one entry, and front() requires a non-empty deque, so a test must
        // queue an answer for every call it expects to arrive.
        auto next = std::move(script.front());
        script.pop_front();
        return next;
    }
};

TEST(ProviderRateLimitsTest, TheObservedTransportPassesAnswersThroughAndReadsThem) {
    ScriptedSender inner;
    auto limits = std::make_shared<ProviderRateLimits>();
    ObservedTransport observed(inner, limits, limiter_key("acme", "cred_1"), 8);
    inner.script.push_back(
        SentAnswer{429, platform::json::Value::string("slow"), {{"retry-after", "7"}}});
    inner.script.push_back(
        model::StorageError::provider_transport(model::ProviderTransportKind::PostDispatchTimeout));

    auto answer = observed.send({}, kit::CancellationToken{});
    ASSERT_TRUE(std::holds_alternative<SentAnswer>(answer));
    EXPECT_EQ(std::get<SentAnswer>(answer).status, 429);
    EXPECT_EQ(std::get<SentAnswer>(answer).headers, (Headers{{"retry-after", "7"}}));
    // The drop from 8 to 4 shows that the 429 was recorded under the key limiter_key builds from
    // the two ids.
    EXPECT_EQ(worker_limit(*limits, "acme:cred_1", 8), 4u);
    EXPECT_GE(slot_wait_ms(*limits), 0);

    // A timeout after dispatch carries no status, so it counts neither as a penalty nor as a
    // success.
    auto failed = observed.send({}, kit::CancellationToken{});
    EXPECT_TRUE(std::holds_alternative<model::StorageError>(failed));
    EXPECT_EQ(limits->adaptive_limits.at("acme:cred_1").strikes, 1u) << "a failure changes nothing";

    // The script is empty by now, so the cancelled call has to end as NotSent before it reaches
    // the inner sender.
    kit::CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_TRUE(std::holds_alternative<NotSent>(observed.send({}, cancelled)));
    EXPECT_EQ(inner.calls, 2);
}

// A kit transport answering from a script.
class ScriptedTransport final : public kit::ProviderHttpTransport {
public:
    std::deque<std::expected<kit::ProviderHttpResponse, model::StorageError>> script;
    int calls = 0;
    // This and send_cancellable both end in send_with_headers, so a call uses one script entry and
    // is counted once whichever way it comes in. The headers are dropped on the way out.
    std::expected<kit::ProviderStatusBody, model::StorageError> send(
        const kit::ProviderHttpRequest& request) override {
        auto full = send_with_headers(request);
        if (!full) return std::unexpected(full.error());
        return kit::ProviderStatusBody{full->status, full->body};
    }
    std::expected<kit::ProviderHttpResponse, model::StorageError> send_with_headers(
        const kit::ProviderHttpRequest&) override {
        ++calls;
        auto next = std::move(script.front());
        script.pop_front();
        return next;
    }
    std::expected<kit::CancellableResult, model::StorageError> send_cancellable(
        const kit::ProviderHttpRequest& request, const kit::CancellationToken&) override {
        auto answer = send(request);
        if (!answer) return std::unexpected(answer.error());
        return kit::CancellableResult{*answer};
    }
};

TEST(ProviderRateLimitsTest, TheRecorderKeepsTheLastAnswersWaitStatusAndHeaders) {
    using K = RecordedAnswer::Kind;
    using model::ProviderTransportKind;
    struct Case {
        const char* name;
        std::expected<kit::ProviderHttpResponse, model::StorageError> answer;
        // Holds the kind, the wait in milliseconds and the status. Without an answer the status is
        // 0, and the kind tells a request that never left (NotSent) from one that broke after
        // sending (Failed).
        RecordedAnswer recorded;
    };
    const Case cases[] = {
        {"Retry-After in seconds",
         kit::ProviderHttpResponse{429, {{"Retry-After", "5"}}, {}},
         {K::RetryAfter, 5'000, 429}},
        {"no Retry-After",
         kit::ProviderHttpResponse{200, {{"x-a", "1"}}, {}},
         {K::NoRetryAfter, 0, 200}},
        {"unreadable Retry-After",
         kit::ProviderHttpResponse{503, {{"retry-after", "x"}}, {}},
         {K::NoRetryAfter, 0, 503}},
        {"name resolution failed",
         std::unexpected(
             model::StorageError::provider_transport(ProviderTransportKind::PreDispatchDns)),
         {K::NotSent, 0, 0}},
        {"connecting failed",
         std::unexpected(
             model::StorageError::provider_transport(ProviderTransportKind::PreDispatchConnect)),
         {K::NotSent, 0, 0}},
        {"failed after sending",
         std::unexpected(
             model::StorageError::provider_transport(ProviderTransportKind::PostDispatchIo)),
         {K::Failed, 0, 0}},
    };
    for (const auto& c : cases) {
        ScriptedTransport inner;
        ResponseRecorder recorder(inner);
        // An earlier answer goes first, so the case shows what the second call replaces and what
        // it leaves in place.
        inner.script.push_back(kit::ProviderHttpResponse{200, {{"x-old", "1"}}, {}});
        inner.script.push_back(c.answer);
        ASSERT_TRUE(recorder.send({}));
        auto compact = recorder.send({});
        EXPECT_EQ(compact.has_value(), c.answer.has_value()) << c.name;
        EXPECT_EQ(recorder.last_answer(), c.recorded) << c.name;
        // A failed call has no headers of its own, so those of the last real answer stay, although
        // last_answer already describes the failure.
        const Headers kept = c.answer ? c.answer->headers : Headers{{"x-old", "1"}};
        EXPECT_EQ(recorder.last_headers(), kept) << c.name;
    }
}

TEST(ProviderRateLimitsTest, ThePacedTransportReservesItsKeysSlotBeforeEachCall) {
    ScriptedTransport inner;
    auto limits = std::make_shared<ProviderRateLimits>();
    // With a spacing of an hour, the first call goes at once because the key has no slot yet, and
    // a second would be held back.
    PacedTransport paced(inner, limits, "imp:", std::chrono::hours(1));
    inner.script.push_back(
        kit::ProviderHttpResponse{200, {{"x-a", "1"}}, platform::json::Value::from_i64(1)});
    auto answer = paced.send({});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(inner.calls, 1);
    // The next call of the key is an hour out, for this transport and every other user of it.
    auto wait = reserve_call_slot(*limits, "imp:", std::chrono::nanoseconds{0},
                                  std::chrono::steady_clock::now());
    // The transport reserves on the real steady clock, so the check allows a minute for the time
    // that passes between the two reservations.
    EXPECT_GT(*wait, std::chrono::minutes(59));

    // The next slot is almost an hour away, so the cancelled call must return without waiting for
    // it and without reaching the inner transport.
    kit::CancellationToken cancelled;
    cancelled.cancel();
    auto skipped = paced.send_cancellable({}, cancelled);
    ASSERT_TRUE(skipped);
    EXPECT_TRUE(std::holds_alternative<kit::Cancelled>(*skipped));
    EXPECT_EQ(inner.calls, 1);
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
