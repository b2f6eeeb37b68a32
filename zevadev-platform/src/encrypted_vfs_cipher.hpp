#pragma once

// Sealing and opening pages, and the header of a main file: the cryptographic half of the
// encrypted VFS (encrypted_vfs.hpp has the design; docs/encrypted-database-format.md the layout).

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "encrypted_vfs.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"

namespace zevadev::platform::detail {

enum class PageKind : std::uint8_t { Database = 'D', Journal = 'J', Wal = 'W' };

inline void put_u32(std::uint8_t* out, std::uint32_t v) {
    out[0] = std::uint8_t(v >> 24);
    out[1] = std::uint8_t(v >> 16);
    out[2] = std::uint8_t(v >> 8);
    out[3] = std::uint8_t(v);
}
inline std::uint32_t get_u32(const std::uint8_t* in) {
    return (std::uint32_t(in[0]) << 24) | (std::uint32_t(in[1]) << 16) |
           (std::uint32_t(in[2]) << 8) | std::uint32_t(in[3]);
}
inline bool valid_page_size(std::uint64_t size) {
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

enum class MainFormat { Unknown, Empty, Encrypted, Foreign };

// Why the layer last refused a file (kept for the caller's log; see database_fault()).
enum class FaultKind { None, WrongKey, Damaged };

// Key and format of one main file, shared with its journal and WAL (invariant 3).
struct CipherState {
    SecretBytes key;
    bool plaintext = false;
    MainFormat format = MainFormat::Unknown;
    bool key_mismatch = false;  // header does not verify under the key
    std::array<std::uint8_t, kSaltSize> salt{};
    std::uint32_t page_size = 0;
    std::optional<Aes256Gcm> gcm;
    SecretBytes header_key;
    sqlite3_file* main = nullptr;  // the main file's inner file while it is open
    const char* path = nullptr;    // the main file's name, for diagnostics
    FaultKind fault = FaultKind::None;
    std::string fault_reason;

    bool usable() const { return format == MainFormat::Encrypted && gcm && !key_mismatch; }
};

inline bool is_all_zero(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

// Records why a file is refused and hands the reason to the diagnostic log (once per reason).
void note_fault(CipherState& s, FaultKind kind, std::string reason);

// Reads the main file's header and settles its format; SQLite result code.
int probe(CipherState& s);
// Makes sure pages of `page_size` bytes may be written: keyed, header on disk (invariant 1).
int ready_for_write(CipherState& s, std::uint32_t page_size);
// An empty file has no pages to refuse; anything else needs the key and a verified header.
int ready_for_read(CipherState& s);
// Seals `plain` (one page) into `out`: body, then nonce and tag in the reserved bytes.
int seal_page(CipherState& s, PageKind kind, std::uint64_t position, const std::uint8_t* plain,
              std::uint8_t* out, std::size_t page_size);
// Opens a sealed page in place; the reserved bytes read back as zeros, and all of it on failure.
bool open_page(CipherState& s, PageKind kind, std::uint64_t position, std::uint8_t* page,
               std::size_t page_size);

}  // namespace zevadev::platform::detail
