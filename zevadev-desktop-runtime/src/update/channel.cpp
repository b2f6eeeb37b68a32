/*
 * Keeps the user's choice of update channel in a small JSON file and caches it in memory. Whatever
 * can't be read as a clear choice counts as Stable. The free functions at the end share one store
 * per process, so a successful save is seen by later reads without touching the file again.
 */
#include "zevadev/desktop_runtime/update/channel.hpp"

#include "zevadev/platform/data_home.hpp"
#include "zevadev/platform/file_ops.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::desktop_runtime::update {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {
constexpr std::size_t kMaxChannelFileSize = 4096;
}

std::string_view update_channel_word(UpdateChannel channel) noexcept {
    return channel == UpdateChannel::Beta ? "beta" : "stable";
}

// Other members are ignored, but a second "channel" gives Stable even if both say "beta".
UpdateChannel read_update_channel_file(const fs::path& file) {
    auto bytes = platform::read_file(file, kMaxChannelFileSize);
    if (!bytes) return UpdateChannel::Stable;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto value = json::parse(text);
    if (!value || !value->is_object()) return UpdateChannel::Stable;
    std::optional<UpdateChannel> found;
    bool seen = false;
    for (const auto& member : value->members()) {
        if (member.key != "channel") continue;
        if (seen || !member.value.is_string()) return UpdateChannel::Stable;
        seen = true;
        const std::string& word = member.value.as_string();
        if (word == "stable") found = UpdateChannel::Stable;
        else if (word == "beta") found = UpdateChannel::Beta;
        else return UpdateChannel::Stable;
    }
    return found.value_or(UpdateChannel::Stable);
}

UpdateChannel UpdateChannelStore::saved() {
    std::lock_guard lock(mutex_);
    // The lock is held across the file read, so concurrent first callers load it once. Later edits
    // to the file by others go unnoticed, and a missing data folder is remembered as Stable until
    // a save succeeds.
    if (kept_) return *kept_;
    const auto folder = data_folder_();
    kept_ = folder ? read_update_channel_file(*folder / kUpdateChannelFileName)
                   : UpdateChannel::Stable;
    return *kept_;
}

std::expected<void, std::string> UpdateChannelStore::save(UpdateChannel channel) {
    const auto folder = data_folder_();
    if (!folder) return std::unexpected(std::string("no app data dir"));
    if (auto made = platform::create_private_folders(*folder); !made)
        return std::unexpected(made.error().message());
    json::Value object = json::Value::object();
    object.append("channel", json::Value::string(std::string(update_channel_word(channel))));
    const std::string text = json::to_compact(object);
    auto written = platform::write_file_atomic(
        *folder / kUpdateChannelFileName,
        platform::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) return std::unexpected(written.error().message());
    // The cache changes only after the write has succeeded, so a failed save leaves the earlier
    // choice in force.
    std::lock_guard lock(mutex_);
    kept_ = channel;
    return {};
}

namespace {
UpdateChannelStore& process_channel_store() {
    // Built on the first call, with thread-safe initialization by the language; the lambda puts
    // off the folder lookup until the store needs it.
    static UpdateChannelStore store([] { return platform::data_folder(); });
    return store;
}
}  // namespace

UpdateChannel saved_update_channel() { return process_channel_store().saved(); }

std::expected<void, std::string> save_update_channel(UpdateChannel channel) {
    return process_channel_store().save(channel);
}

}  // namespace zevadev::desktop_runtime::update
