#pragma once

// A scripted cloud for share links: each call answers from the fields set by the test and is
// recorded. Calls may come from a background thread; the test reads `calls` once they are done.
// `hold` makes every list call wait until the test calls `release_one`, so that tests can decide
// in which order answers come back.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_cloud/share_links.hpp"

namespace zevadev::testing {

class FakeShareLinkCloud : public desktop_cloud::ShareLinkCloud {
public:
    using Error = desktop_cloud::CloudRequestError;

    std::optional<desktop_cloud::ShareRefusal> check_access() override {
        std::lock_guard lock(mutex_);
        calls.push_back("check");
        if (access_checks_until_refusal && (*access_checks_until_refusal)-- == 0)
            return access_refusal;
        return std::nullopt;
    }
    std::expected<desktop_cloud::CreatedShareLink, Error> create_share_link(
        std::string_view interface_id, std::optional<std::uint16_t> expiry_days) override {
        std::lock_guard lock(mutex_);
        calls.push_back("create " + std::string(interface_id) + " " +
                        (expiry_days ? std::to_string(*expiry_days) : std::string("none")));
        if (create_error) return std::unexpected(*create_error);
        desktop_cloud::CreatedShareLink made;
        made.id = "link_new";
        made.url = platform::SecretBytes(platform::as_bytes(created_url));
        if (expiry_days) made.expires_at_utc_ms = std::int64_t{*expiry_days} * 86'400'000;
        return made;
    }
    std::expected<void, Error> revoke_share_link(std::string_view link_id) override {
        std::lock_guard lock(mutex_);
        calls.push_back("revoke " + std::string(link_id));
        if (revoke_error) return std::unexpected(*revoke_error);
        return {};
    }
    std::expected<std::vector<desktop_cloud::ShareLinkSummary>, Error> list_share_links(
        std::string_view interface_id) override {
        std::unique_lock lock(mutex_);
        calls.push_back("list " + std::string(interface_id));
        const auto answer = list_error ? std::expected<std::vector<desktop_cloud::ShareLinkSummary>,
                                                       Error>(std::unexpected(*list_error))
                                       : std::expected<std::vector<desktop_cloud::ShareLinkSummary>,
                                                       Error>(links);
        if (hold) {
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return releases_ > 0; });
            --releases_;
            --waiting_;
        }
        return answer;
    }

    // Lets one held list call answer.
    void release_one() {
        std::lock_guard lock(mutex_);
        ++releases_;
        changed_.notify_all();
    }
    // Waits until `n` list calls are held.
    void wait_until_held(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= n; });
    }
    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex_);
        return calls;
    }

    std::vector<desktop_cloud::ShareLinkSummary> links;
    std::string created_url = "https://share.example.test/s/abc123";
    std::optional<Error> create_error;
    std::optional<Error> revoke_error;
    std::optional<Error> list_error;
    // The access check refuses after this many checks passed.
    std::optional<int> access_checks_until_refusal;
    desktop_cloud::ShareRefusal access_refusal{"ZEVADEV_AUTH_UNSIGNED", "Sign in required."};
    bool hold = false;
    std::vector<std::string> calls;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    int releases_ = 0;
};

}  // namespace zevadev::testing
