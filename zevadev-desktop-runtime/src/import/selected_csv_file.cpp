/*
 * Holds on to a chosen CSV file so that later reads can prove they see the same content. Opening
 * it keeps the descriptor together with a stamp and a SHA-256 digest of a full read. Rereading and
 * verifying go through that descriptor, not the path, and compare both values again. A file
 * replaced at its path is therefore not picked up, while one edited in place is rejected.
 */
#include "zevadev/desktop_runtime/import/selected_csv_file.hpp"

#include "zevadev/platform/json.hpp"

namespace zevadev::desktop_runtime {
namespace {

SelectedCsvFailure failure_of(const platform::FileError& error) {
    return error.kind == platform::FileErrorKind::TooLarge ? SelectedCsvFailure::TooLarge
                                                           : SelectedCsvFailure::Unopenable;
}

// A stable streamed read through `fd`: the stamp and the digest of what was read.
std::expected<std::pair<platform::FileStamp, platform::Sha256Digest>, SelectedCsvFailure>
digest_file(int fd, platform::Bytes* keep) {
    platform::Sha256 hash;
    // A null keep means only the stamp and digest are wanted, which avoids holding the whole file
    // in memory.
    if (keep) keep->clear();
    auto stamp = platform::read_whole_file_stable(fd, kMaxCsvFileBytes, [&](platform::ByteView piece) {
        hash.update(piece);
        if (keep) keep->insert(keep->end(), piece.begin(), piece.end());
    });
    if (!stamp) return std::unexpected(failure_of(stamp.error()));
    return std::pair{*stamp, hash.finish()};
}

}  // namespace

SelectedCsvFile::SelectedCsvFile(std::string display_name, platform::UniqueFd fd,
                                 platform::FileStamp stamp, platform::Sha256Digest digest)
    : display_name_(std::move(display_name)),
      fd_(std::move(fd)),
      stamp_(stamp),
      digest_(digest) {}

std::string csv_display_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    // The name ends up in JSON and in the dialog, so one that is not valid UTF-8 is replaced by
    // the generic name.
    if (name.empty() || name == "." || name == ".." || !platform::json::is_valid_utf8(name))
        return "Selected CSV";
    return name;
}

std::expected<std::shared_ptr<const SelectedCsvFile>, SelectedCsvFailure> open_selected_csv(
    const std::filesystem::path& path) {
    auto fd = platform::open_regular_file(path);
    if (!fd) return std::unexpected(SelectedCsvFailure::Unopenable);
    auto read = digest_file(fd->get(), nullptr);
    if (!read) return std::unexpected(read.error());
    return std::make_shared<const SelectedCsvFile>(csv_display_name(path), std::move(*fd),
                                                   read->first, read->second);
}

std::expected<platform::Bytes, SelectedCsvFailure> reread_selected_csv(const SelectedCsvFile& file) {
    // Keeps rereads and verifications of one file from overlapping on the shared descriptor.
    std::lock_guard guard(file.lock_);
    platform::Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(file.stamp_.size));
    auto read = digest_file(file.fd_.get(), &bytes);
    if (!read) return std::unexpected(read.error());
    // Changed content gives the same failure as an unreadable file, and the bytes already read are
    // discarded.
    if (read->first != file.stamp_ || read->second != file.digest_)
        return std::unexpected(SelectedCsvFailure::Unopenable);
    return bytes;
}

std::expected<void, SelectedCsvFailure> verify_selected_csv(const SelectedCsvFile& file) {
    std::lock_guard guard(file.lock_);
    auto read = digest_file(file.fd_.get(), nullptr);
    if (!read) return std::unexpected(read.error());
    if (read->first != file.stamp_ || read->second != file.digest_)
        return std::unexpected(SelectedCsvFailure::Unopenable);
    return {};
}

}  // namespace zevadev::desktop_runtime
