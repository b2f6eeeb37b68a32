#include "encrypted_vfs_cipher.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/platform/diagnostic_log.hpp"

namespace zevadev::platform::detail {
namespace {

constexpr std::array<char, 16> kMagic = {'z', 'e', 'v', 'a', 'd', 'e', 'v', '-',
                                         'c', 'r', 'y', 'p', 't', '-', '1', '\0'};
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::size_t kMacOffset = 44;
constexpr std::size_t kMacSize = 32;
constexpr std::string_view kPageKeyInfo = "zevadev page key v1";
constexpr std::string_view kHeaderKeyInfo = "zevadev header key v1";

// ---- keys and header ----

bool derive_keys(CipherState& s) {
    Sha256Digest prk = hkdf_sha256_extract(s.salt, s.key.view());
    auto page_key = hkdf_sha256_expand(prk, as_bytes(kPageKeyInfo), kAesKeySize);
    auto header_key = hkdf_sha256_expand(prk, as_bytes(kHeaderKeyInfo), 32);
    secure_wipe(prk.data(), prk.size());
    if (!page_key || !header_key) return false;
    auto gcm = Aes256Gcm::create(page_key->view());
    if (!gcm) return false;
    s.gcm.emplace(std::move(*gcm));
    s.header_key = std::move(*header_key);
    return true;
}

Sha256Digest header_mac(const CipherState& s, const std::uint8_t* header) {
    return hmac_sha256(s.header_key.view(), ByteView(header, kMacOffset));
}

void encode_header(const CipherState& s, std::uint8_t* out) {
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out, kMagic.data(), kMagic.size());
    put_u32(out + 16, kFormatVersion);
    put_u32(out + 20, s.page_size);
    out[24] = 0;
    out[25] = std::uint8_t(kReserveBytes);
    std::memcpy(out + 28, s.salt.data(), s.salt.size());
    Sha256Digest mac = header_mac(s, out);
    std::memcpy(out + kMacOffset, mac.data(), mac.size());
}

sqlite3_int64 inner_size(sqlite3_file* inner, int* rc) {
    sqlite3_int64 size = 0;
    *rc = inner->pMethods->xFileSize(inner, &size);
    return size;
}

// Writes a fresh header for an empty main file; the caller holds SQLite's write lock.
int create_header(CipherState& s, std::uint32_t page_size) {
    if (auto ok = random_bytes(s.salt); !ok) return SQLITE_IOERR_WRITE;
    s.page_size = page_size;
    if (!derive_keys(s)) return SQLITE_IOERR_WRITE;
    std::vector<std::uint8_t> header(kHeaderSize);
    encode_header(s, header.data());
    int rc = s.main->pMethods->xWrite(s.main, header.data(), int(header.size()), 0);
    // In WAL mode a commit syncs only the log, whose frames need this salt: make the header
    // durable before any sealed byte depends on it.
    if (rc == SQLITE_OK) rc = s.main->pMethods->xSync(s.main, SQLITE_SYNC_NORMAL);
    if (rc != SQLITE_OK) return rc;
    s.format = MainFormat::Encrypted;
    s.key_mismatch = false;
    return SQLITE_OK;
}

std::array<std::uint8_t, kSaltSize + 9> page_aad(const CipherState& s, PageKind kind,
                                                 std::uint64_t position) {
    std::array<std::uint8_t, kSaltSize + 9> aad{};
    std::memcpy(aad.data(), s.salt.data(), kSaltSize);
    aad[kSaltSize] = std::uint8_t(kind);
    for (int i = 0; i < 8; ++i) aad[kSaltSize + 1 + i] = std::uint8_t(position >> (56 - 8 * i));
    return aad;
}

// True when page 1 opens under the keys derived from the header's salt: the key is right even
// though the header's MAC does not verify, so the header itself is damaged.
bool page_one_verifies(CipherState& s) {
    if (!s.gcm) return false;
    std::vector<std::uint8_t> page(s.page_size);
    int rc =
        s.main->pMethods->xRead(s.main, page.data(), int(page.size()), sqlite3_int64(kHeaderSize));
    return rc == SQLITE_OK && open_page(s, PageKind::Database, 1, page.data(), page.size());
}

}  // namespace

void note_fault(CipherState& s, FaultKind kind, std::string reason) {
    if (s.fault != FaultKind::None && s.fault_reason == reason) return;
    s.fault = kind;
    s.fault_reason = std::move(reason);
    diagnostic_log("encrypted database " + std::string(s.path ? s.path : "?") + ": " +
                   s.fault_reason);
}

// Reads the main file's header and settles its format (state diagram in the header file).
int probe(CipherState& s) {
    if (s.format == MainFormat::Encrypted || s.format == MainFormat::Foreign) return SQLITE_OK;
    if (s.main == nullptr) return SQLITE_IOERR_READ;
    int rc = SQLITE_OK;
    sqlite3_int64 size = inner_size(s.main, &rc);
    if (rc != SQLITE_OK) return rc;
    if (size == 0) {
        s.format = MainFormat::Empty;
        return SQLITE_OK;
    }
    std::array<std::uint8_t, kMacOffset + kMacSize> head{};
    if (size < sqlite3_int64(kHeaderSize)) {
        s.format = MainFormat::Foreign;
        note_fault(s, FaultKind::Damaged,
                   "the file is shorter than its header (" + std::to_string(size) + " bytes)");
        return SQLITE_OK;
    }
    rc = s.main->pMethods->xRead(s.main, head.data(), int(head.size()), 0);
    if (rc != SQLITE_OK) return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_READ : rc;
    if (size == sqlite3_int64(kHeaderSize) && is_all_zero(head.data(), head.size())) {
        // A header that never reached the disk, and no page after it: still a new file.
        s.format = MainFormat::Empty;
        return SQLITE_OK;
    }
    std::uint32_t page_size = get_u32(head.data() + 20);
    if (std::memcmp(head.data(), kMagic.data(), kMagic.size()) != 0 ||
        get_u32(head.data() + 16) != kFormatVersion || !valid_page_size(page_size) ||
        head[24] != 0 || head[25] != kReserveBytes) {
        s.format = MainFormat::Foreign;
        note_fault(s, FaultKind::Damaged, "the header is not in the encrypted format");
        return SQLITE_OK;
    }
    s.format = MainFormat::Encrypted;
    s.page_size = page_size;
    std::memcpy(s.salt.data(), head.data() + 28, kSaltSize);
    if (s.key.empty()) return SQLITE_OK;
    if (!derive_keys(s)) return SQLITE_IOERR_READ;
    Sha256Digest mac = header_mac(s, head.data());
    s.key_mismatch = !constant_time_equal(mac, ByteView(head.data() + kMacOffset, kMacSize));
    if (s.key_mismatch) {
        if (page_one_verifies(s)) {
            note_fault(s, FaultKind::Damaged, "the header's MAC is damaged (page 1 verifies)");
        } else {
            note_fault(s, FaultKind::WrongKey, "the header does not verify under this key");
        }
    }
    return SQLITE_OK;
}

// Makes sure pages of `page_size` bytes may be written: keyed, header on disk (invariant 1).
int ready_for_write(CipherState& s, std::uint32_t page_size) {
    if (s.key.empty()) return SQLITE_AUTH;
    int rc = probe(s);
    if (rc != SQLITE_OK) return rc;
    if (s.format == MainFormat::Foreign || s.key_mismatch) return SQLITE_NOTADB;
    if (s.format == MainFormat::Empty) return create_header(s, page_size);
    if (!s.gcm && !derive_keys(s)) return SQLITE_IOERR_WRITE;
    return SQLITE_OK;
}

// An empty file has no pages to refuse; anything else needs the key.
int ready_for_read(CipherState& s) {
    int rc = probe(s);
    if (rc != SQLITE_OK) return rc;
    if (s.format == MainFormat::Empty) return SQLITE_OK;
    if (s.key.empty()) return SQLITE_NOTADB;
    if (s.format == MainFormat::Foreign || s.key_mismatch) return SQLITE_NOTADB;
    if (s.format == MainFormat::Encrypted && !s.gcm && !derive_keys(s)) return SQLITE_IOERR_READ;
    return SQLITE_OK;
}

// Seals `plain` (one page) into `out`: body, then nonce and tag in the reserved bytes.
int seal_page(CipherState& s, PageKind kind, std::uint64_t position, const std::uint8_t* plain,
              std::uint8_t* out, std::size_t page_size) {
    std::size_t body = page_size - kReserveBytes;
    std::uint8_t* nonce = out + body;
    std::uint8_t* tag = nonce + kNonceSize;
    if (auto ok = random_bytes(std::span<std::uint8_t>(nonce, kNonceSize)); !ok) {
        return SQLITE_IOERR_WRITE;
    }
    auto aad = page_aad(s, kind, position);
    auto ok =
        s.gcm->seal(ByteView(nonce, kNonceSize), aad, ByteView(plain, body),
                    std::span<std::uint8_t>(out, body), std::span<std::uint8_t>(tag, kTagSize));
    return ok ? SQLITE_OK : SQLITE_IOERR_WRITE;
}

// Opens a sealed page in place; the reserved bytes read back as zeros.
bool open_page(CipherState& s, PageKind kind, std::uint64_t position, std::uint8_t* page,
               std::size_t page_size) {
    std::size_t body = page_size - kReserveBytes;
    std::array<std::uint8_t, kNonceSize + kTagSize> trailer{};
    std::memcpy(trailer.data(), page + body, trailer.size());
    auto aad = page_aad(s, kind, position);
    auto ok = s.gcm->open(ByteView(trailer.data(), kNonceSize), aad, ByteView(page, body),
                          ByteView(trailer.data() + kNonceSize, kTagSize),
                          std::span<std::uint8_t>(page, body));
    std::memset(page + body, 0, kReserveBytes);
    if (!ok) std::memset(page, 0, body);
    return bool(ok);
}

}  // namespace zevadev::platform::detail
