/*
 * Creates a new workspace database bound to a native cloud scope, and offers reads on a store that
 * is already open. Creation goes from checks on the scope and folder, to an exclusively created
 * empty file, to fetching the key, opening the database on that file, syncing it to disk and
 * finally adopting the workspace. The device and inode numbers recorded at creation are compared
 * again after later steps, so the sequence stops if the path comes to name another file.
 */
#include "zevadev/storage/native_cloud_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <system_error>

#include "zevadev/platform/file_ops.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_files.hpp"
#include "zevadev/storage/store_metadata.hpp"
#include "zevadev/storage/workspace_registry.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
using model::StorageError;
using platform::UniqueFd;

namespace {

std::unexpected<StorageError> failed() { return std::unexpected(StorageError::storage_failed()); }

}  // namespace

std::expected<StoreHandle, StorageError> create_native_store(const fs::path& database,
                                                             const WorkspaceEntry& entry,
                                                             const WorkspaceKeySource& key_source,
                                                             const NativeCloudScope& scope) {
    if (auto ok = scope.validate(); !ok) return std::unexpected(ok.error());
    if (!database.has_parent_path() || !database.has_filename()) return failed();
    std::error_code ec;
    // Resolves symbolic links and fails if the folder does not exist. The checks below and the
    // final path therefore refer to the real directory.
    fs::path folder = fs::canonical(database.parent_path(), ec);
    if (ec) return failed();
    struct stat folder_st {};
    if (::lstat(folder.c_str(), &folder_st) != 0 || !S_ISDIR(folder_st.st_mode)) return failed();
    // No permission bits for group or others are allowed: 0700 passes, while 0750 leaves 050 and
    // fails.
    if ((folder_st.st_mode & 077) != 0) return failed();
    const fs::path path = folder / database.filename();

    if (auto ok = check_no_store_files(path, false); !ok) return std::unexpected(ok.error());
    // O_EXCL makes creation fail if the name already exists. The descriptor stays open until the
    // function returns, which keeps the inode from being reused and so keeps the later identity
    // comparisons meaningful.
    UniqueFd created(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!created) return failed();
    struct stat st {};
    // The new file must be empty and have the same owner as its folder.
    if (::fstat(created.get(), &st) != 0 || st.st_uid != folder_st.st_uid || st.st_size != 0) {
        return failed();
    }
    if (auto ok = check_private_file(path, st.st_mode, folder_st.st_uid); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = check_same_file(path, st.st_dev, st.st_ino); !ok) {
        return std::unexpected(ok.error());
    }

    auto key = key_source(data_key_account(entry));
    if (!key) return std::unexpected(key.error());
    if (key->size() != 32) return failed();
    // Fetching the key runs caller-supplied code, so the surroundings and the file's identity are
    // checked again afterwards. The database file itself now exists, hence the different flag from
    // the first call.
    if (auto ok = check_no_store_files(path, true); !ok) return std::unexpected(ok.error());
    if (auto ok = check_same_file(path, st.st_dev, st.st_ino); !ok) {
        return std::unexpected(ok.error());
    }

    auto handle = open_workspace_database(path, key->view(), OpenMode::fill_created_file);
    // Wiped before the result is examined, so the key bytes are cleared whether or not the open
    // succeeded.
    key->wipe();
    if (!handle) return std::unexpected(handle.error());
    // The opener's descriptor must be on the very file created above.
    struct stat opened {};
    if (::fstat(handle->descriptor(), &opened) != 0 || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino) {
        return failed();
    }
    // Syncing the file covers its contents; the new name lives in the directory, which needs its
    // own sync to survive a crash. Both happen before the workspace is adopted.
    if (::fsync(created.get()) != 0) return failed();
    if (!platform::fsync_directory(folder)) return failed();

    auto adopted = adopt_served_workspace(*handle, scope.workspace_id, scope.instance_id, scope);
    if (!adopted) return std::unexpected(adopted.error().error);
    return std::move(*handle);
}

// Returns both handles or an error; a failure on the second discards the first.
std::expected<std::pair<StoreHandle, StoreHandle>, StorageError> open_read_handles(
    const StoreHandle& writer) {
    auto first = open_read_only(writer);
    if (!first) return std::unexpected(first.error());
    auto second = open_read_only(writer);
    if (!second) return std::unexpected(second.error());
    return std::pair<StoreHandle, StoreHandle>(std::move(*first), std::move(*second));
}

// An absent entry gives an empty optional, which is different from the error returned for text
// that is not a valid number.
std::expected<std::optional<std::int64_t>, StorageError> read_native_claim_time(
    const StoreHandle& writer) {
    auto value = read_metadata(writer.connection(), "native_cloud_claimed_at_ms_v1");
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<std::int64_t>();
    std::string_view text = **value;
    // An optional sign, then decimal digits only.
    std::string_view digits = text;
    // from_chars accepts '-' but not '+', so a plus is removed from the text while a minus stays
    // in it. "+42" gives 42 and "-5" gives -5, but "+-5" fails because its digits still hold a
    // sign.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        digits = text;
    } else if (!text.empty() && text.front() == '-') {
        digits = text.substr(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return failed();
    }
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Digits alone do not guarantee a fit: 9223372036854775808 is one above the 64-bit maximum and
    // ends here as an error.
    if (ec != std::errc() || end != text.data() + text.size()) return failed();
    return std::optional<std::int64_t>(out);
}

}  // namespace zevadev::storage
