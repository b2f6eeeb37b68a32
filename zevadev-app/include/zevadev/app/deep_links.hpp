#pragma once

// Links of the program's own scheme: the command-line filter, the dispatcher shared by the
// command line, the desktop's open-URL callback and links forwarded by a second copy, and the
// channels that carry invitation codes and dashboard ids to the shell.

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

struct CloudContext;

using LinkBatch = std::vector<std::string>;

inline constexpr std::size_t kMaxLinksPerBatch = 64;
inline constexpr std::size_t kMaxLinkBytes = 8192;

// Design notes: the two channels are queues that the UI thread drains; `on_link` (set by the
// shell) is called after a send so the shell reads them. Invitation codes are wiped with zero
// bytes when taken out or when the state goes.
struct LinkHandlerState {
    LinkHandlerState() = default;
    LinkHandlerState(const LinkHandlerState&) = delete;
    LinkHandlerState& operator=(const LinkHandlerState&) = delete;
    ~LinkHandlerState();

    void send_invite_code(std::string code);
    void send_interface_id(std::string id);
    std::optional<std::string> take_invite_code();
    std::optional<std::string> take_interface_id();

    // The account access that sign-in callback links reach, set when a shell's account setup is
    // ready; held weakly so a released shell's access is not kept alive by it.
    void set_sign_in_context(std::weak_ptr<CloudContext> context);
    std::shared_ptr<CloudContext> sign_in_context();

    // The command-line batch waiting for the launch (at most one batch).
    std::optional<LinkBatch> startup_batch;
    std::function<void()> on_link;

private:
    std::mutex mutex_;
    std::deque<std::string> invite_codes_;
    std::deque<std::string> interface_ids_;
    std::weak_ptr<CloudContext> sign_in_context_;
};

// The link arguments among `args` (the program's name excluded), in order; none at all when
// more than 64 qualify.
LinkBatch deep_link_args(const std::vector<std::string>& args);

// True for exactly "inv_" followed by 48 lower-case hex digits.
bool is_invitation_code(std::string_view code);

// The invitation code of an invite link, if it is one.
std::optional<std::string> invite_link_code(std::string_view link);
// The dashboard id of an interface link, if it is one.
std::optional<std::string> interface_link_id(std::string_view link);

// Routes each link of the batch to its channel; ignores the rest. A batch over 64 is dropped.
void handle_open_url(LinkHandlerState& state, const LinkBatch& batch);

// Brings every window of the application forward.
void activate_windows(ui::App& app);

// Handles the command-line batch once the window exists, then brings the windows forward.
void drain_deep_links(ui::App& app, const std::shared_ptr<LinkHandlerState>& state);

// Forwarding between copies: the running copy listens on "<data folder>/.instance.sock" (the
// folder is private) for links from a second copy started by the desktop, and hands them to
// `deliver` on the UI thread. Only peers of the same user are heard.
void listen_for_forwarded_links(ui::App& app, const std::filesystem::path& data_folder,
                                std::shared_ptr<LinkHandlerState> state);
// Sends the batch to the running copy; true when it was accepted.
bool forward_links_to_running_copy(const std::filesystem::path& data_folder,
                                   const LinkBatch& batch);

}  // namespace zevadev::app
