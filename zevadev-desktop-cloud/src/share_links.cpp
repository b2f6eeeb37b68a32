#include "zevadev/desktop_cloud/share_links.hpp"

#include "zevadev/desktop_runtime/command/command_error.hpp"

namespace zevadev::desktop_cloud {
namespace {

bool valid_link_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

ShareRefusal failed(const CloudRequestError& error) {
    return {std::string(cloud_error_code(error)), std::string(cloud_error_message(error))};
}

ShareLinkAnswer failure_only(ShareRefusal why) {
    ShareLinkAnswer answer;
    answer.failure = std::move(why);
    return answer;
}

}  // namespace

ShareLinkAnswer run_share_link_operation(ShareLinkCloud& cloud, std::string_view interface_id,
                                         const ShareLinkOperation& operation) {
    if (auto refused = cloud.check_access()) return failure_only(std::move(*refused));

    ShareLinkAnswer answer;
    if (const auto* create = std::get_if<ShareLinkOperation::Create>(&operation.v)) {
        auto made = cloud.create_share_link(interface_id, create->expiry_days);
        if (!made) return failure_only(failed(made.error()));
        answer.created = std::move(*made);
    } else if (const auto* revoke = std::get_if<ShareLinkOperation::Revoke>(&operation.v)) {
        if (!valid_link_id(revoke->link_id))
            return failure_only(failed({CloudRequestError::Kind::InvalidRequest}));
        if (auto done = cloud.revoke_share_link(revoke->link_id); !done)
            return failure_only(failed(done.error()));
    }

    auto listed = cloud.list_share_links(interface_id);
    if (auto changed = cloud.check_access()) {
        // The replies belong to an identity that is no longer the current one: nothing of them
        // may be shown, and the created link's URL goes now (its destructor wipes it).
        answer.created.reset();
        const auto& revoked = desktop_runtime::user_errors::kRevoked;
        return failure_only({std::string(revoked.code), std::string(revoked.message)});
    }
    if (!listed) {
        // A created link stays in the answer: it is live in the cloud, and its URL cannot be
        // had again after this answer.
        answer.failure = failed(listed.error());
        return answer;
    }
    answer.links = std::move(*listed);
    return answer;
}

}  // namespace zevadev::desktop_cloud
