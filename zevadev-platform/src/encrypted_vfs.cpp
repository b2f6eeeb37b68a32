#include "encrypted_vfs.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "encrypted_vfs_cipher.hpp"
#include "fault_vfs.hpp"
#include "zevadev/platform/assert.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/sqlite_crypto.hpp"

namespace zevadev::platform::detail {
namespace {

// A WAL is this header followed by frames, each a frame header and one page. With 4096-byte pages
// a frame takes 4120 bytes, so page bodies start at 56, 4176, 8296 and so on.
constexpr std::size_t kWalHeaderSize = 32;
constexpr std::size_t kWalFrameHeaderSize = 24;

enum class FileKind { Main, Journal, Wal, Memory };

// Lives in the block of szOsFile bytes that SQLite allocates for a file, with the base VFS's own
// file object behind it in the same block. `base` must stay the first member, because SQLite's
// sqlite3_file pointer is cast to this type. SQLite frees the block without knowing about C++
// members, so the close methods run the destructor themselves.
struct ZvFile {
    sqlite3_file base;
    FileKind kind = FileKind::Main;
    // Shared by a main file and its journal and WAL, so it lasts until the last of these handles
    // is closed.
    std::shared_ptr<CipherState> state;
    sqlite3_file* inner = nullptr;
    // The main file's key in the registry, matched by address and not by text; the other kinds
    // leave it null.
    const char* registry_name = nullptr;
    // Holds sealed output, since SQLite's write buffers are const, and whole pages when a read
    // asks for only part of one.
    std::vector<std::uint8_t> scratch;
    // Zero until a WAL header with a valid page size has been seen.
    std::uint32_t wal_page_size = 0;
    std::vector<std::uint8_t> memory;  // FileKind::Memory only
};

// Set before g_vfs is registered, so the methods below can use it without a null test.
sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;
std::once_flag g_once;

std::size_t inner_offset() {
    // Rounds up to a multiple of 16 so that the inner file object is aligned: a ZvFile of 200
    // bytes would put it at 208.
    return (sizeof(ZvFile) + 15) & ~std::size_t{15};
}

// Main files by the name pointer SQLite passed to xOpen: a journal or WAL name leads back to it
// through sqlite3_filename_database(), which returns that same pointer.
std::mutex g_registry_mutex;
std::unordered_map<const char*, std::shared_ptr<CipherState>>& registry() {
    // Never deleted, so a database closed while static objects are being destroyed still finds the
    // map.
    static auto* map = new std::unordered_map<const char*, std::shared_ptr<CipherState>>();
    return *map;
}

ZvFile* zv(sqlite3_file* f) {
    return reinterpret_cast<ZvFile*>(f);
}

// ---- main database file ----

int main_close(sqlite3_file* f) {
    ZvFile* file = zv(f);
    int rc = file->inner->pMethods ? file->inner->pMethods->xClose(file->inner) : SQLITE_OK;
    {
        std::lock_guard lock(g_registry_mutex);
        // SQLite frees the name after the close and the address can be used again, so an entry
        // left behind could hand this state to another database.
        registry().erase(file->registry_name);
    }
    // A journal or WAL handle may still share the state, and the inner file it points to has just
    // been closed.
    if (file->state) file->state->main = nullptr;
    file->~ZvFile();
    return rc;
}

// SQLite's offsets leave out the file's own header, so page index p lies at kHeaderSize + p *
// page_size on disk. A tag covers a whole page, so whole pages are read even for a few bytes: 16
// bytes at offset 24 load all of page 1 into scratch and copy 16 bytes from position 24. Requests
// larger than a page go round the loop once per page.
int main_read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    ZvFile* file = zv(f);
    CipherState& s = *file->state;
    if (s.plaintext) return file->inner->pMethods->xRead(file->inner, buffer, amount, offset);
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (s.key.empty() && offset == 0 && amount <= 100) {
        // SQLite peeks at the header when it opens the file, before any key can be given; it
        // takes page size and reserve from page 1 again once the file is keyed.
        std::memset(out, 0, std::size_t(amount));
        return SQLITE_IOERR_SHORT_READ;
    }
    if (int rc = ready_for_read(s); rc != SQLITE_OK) return rc;
    // To SQLite a short read filled with zeros is how a database without any pages looks.
    if (s.format == MainFormat::Empty) {
        std::memset(out, 0, std::size_t(amount));
        return SQLITE_IOERR_SHORT_READ;
    }
    const std::size_t page_size = s.page_size;
    // Only the first read of page 1, made before SQLite knows the page size, may span pages.
    if (offset != 0 && std::size_t(amount) > page_size) return SQLITE_IOERR_READ;
    bool short_read = false;
    std::size_t done = 0;
    while (done < std::size_t(amount)) {
        std::uint64_t pos = std::uint64_t(offset) + done;
        std::uint64_t page_index = pos / page_size;
        std::size_t in_page = std::size_t(pos % page_size);
        std::size_t take = std::min(page_size - in_page, std::size_t(amount) - done);
        // A page wanted in full is read and opened directly in SQLite's buffer, which saves a
        // copy; other reads go through scratch.
        bool whole = in_page == 0 && take == page_size;
        std::uint8_t* page = whole ? out + done : nullptr;
        if (!whole) {
            file->scratch.resize(page_size);
            page = file->scratch.data();
        }
        int rc = file->inner->pMethods->xRead(file->inner, page, int(page_size),
                                              sqlite3_int64(kHeaderSize + page_index * page_size));
        if (rc == SQLITE_IOERR_SHORT_READ) {
            // Beyond the end of the file: SQLite expects zeros. A page the file ends inside was
            // never written whole (SQLite writes whole pages): the file was cut.
            sqlite3_int64 size = 0;
            if (file->inner->pMethods->xFileSize(file->inner, &size) == SQLITE_OK &&
                std::uint64_t(size) > kHeaderSize + page_index * page_size) {
                note_fault(s, FaultKind::Damaged,
                           "the file ends inside page " + std::to_string(page_index + 1));
                return SQLITE_IOERR_DATA;
            }
            std::memset(page, 0, page_size);
            // The loop carries on, so the rest of the buffer is filled as well before the short
            // read is reported.
            short_read = true;
        } else if (rc != SQLITE_OK) {
            return rc;
        } else if (!open_page(s, PageKind::Database, page_index + 1, page, page_size)) {
            note_fault(s, FaultKind::Damaged,
                       "page " + std::to_string(page_index + 1) + " fails authentication");
            return SQLITE_IOERR_DATA;
        } else if (page_index == 0 && page[20] != kReserveBytes) {
            // Page 1 must describe the layout this file is sealed with (invariant 4).
            note_fault(s, FaultKind::Damaged, "page 1 states another reserve");
            // Byte 20 of page 1 is where SQLite records how many bytes at the end of each page it
            // leaves unused.
            return SQLITE_NOTADB;
        }
        if (!whole) std::memcpy(out + done, page + in_page, take);
        done += take;
    }
    return short_read ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

// Takes the write's length as the page size, checks it and the statements of page 1, then seals
// the page into scratch and writes that. A sealed page is as long as the plain one, so only the
// file header shifts its place on disk.
int main_write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    ZvFile* file = zv(f);
    CipherState& s = *file->state;
    if (s.plaintext) return file->inner->pMethods->xWrite(file->inner, buffer, amount, offset);
    std::size_t page_size = std::size_t(amount);
    // SQLite writes whole, aligned pages to a database file; anything else would leave bytes
    // that no tag covers.
    if (!valid_page_size(page_size) || offset % amount != 0) return SQLITE_IOERR_WRITE;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::uint64_t page_index = std::uint64_t(offset) / page_size;
    // Page 1 must describe the layout it is sealed with (invariant 4); checked before anything
    // is written, so that a refused first write leaves a new file empty.
    if (page_index == 0) {
        // The page size is stored big-endian in two bytes, where 65536 doesn't fit and is written
        // as 1. The bytes 0x10 0x00 give 4096, and 0x00 0x01 gives 65536.
        std::uint32_t stated = std::uint32_t(in[16]) << 8 | in[17];
        if (stated == 1) stated = 65536;
        if (stated != page_size) return SQLITE_READONLY;
        if (in[20] != kReserveBytes) return SQLITE_IOERR_WRITE;
    }
    if (int rc = ready_for_write(s, std::uint32_t(page_size)); rc != SQLITE_OK) return rc;
    // The page size is fixed when the file is made: journals and WAL frames are cut by it, so a
    // change (VACUUM after "PRAGMA page_size") is refused rather than half applied.
    if (page_size != s.page_size) return SQLITE_READONLY;
    file->scratch.resize(page_size);
    if (int rc =
            seal_page(s, PageKind::Database, page_index + 1, in, file->scratch.data(), page_size);
        rc != SQLITE_OK) {
        return rc;
    }
    return file->inner->pMethods->xWrite(file->inner, file->scratch.data(), amount,
                                         offset + sqlite3_int64(kHeaderSize));
}

// `size` is what SQLite counts, without the file header. Cutting an encrypted file to 0 therefore
// leaves the header in place, and ten 4096-byte pages become 40960 + kHeaderSize on disk. A file
// with no content yet accepts only 0, as it has no pages to keep.
int main_truncate(sqlite3_file* f, sqlite3_int64 size) {
    ZvFile* file = zv(f);
    CipherState& s = *file->state;
    if (s.plaintext) return file->inner->pMethods->xTruncate(file->inner, size);
    if (int rc = probe(s); rc != SQLITE_OK) return rc;
    if (s.format == MainFormat::Foreign) return SQLITE_NOTADB;
    if (s.format == MainFormat::Empty) return size == 0 ? SQLITE_OK : SQLITE_IOERR_TRUNCATE;
    return file->inner->pMethods->xTruncate(file->inner, size + sqlite3_int64(kHeaderSize));
}

// Reports the size without the header, so that SQLite gets a whole number of pages: a header and
// three 4096-byte pages give 12288. A file of zero bytes is answered before it is probed. One that
// probes as Empty reports 0 even if it has bytes on disk, and the size of a Foreign file is passed
// on unchanged.
int main_file_size(sqlite3_file* f, sqlite3_int64* size) {
    ZvFile* file = zv(f);
    CipherState& s = *file->state;
    if (s.plaintext) return file->inner->pMethods->xFileSize(file->inner, size);
    int rc = file->inner->pMethods->xFileSize(file->inner, size);
    if (rc != SQLITE_OK) return rc;
    if (*size == 0) return SQLITE_OK;
    if (int prc = probe(s); prc != SQLITE_OK) return prc;
    if (s.format == MainFormat::Empty) *size = 0;
    if (s.format == MainFormat::Encrypted) {
        *size = std::max<sqlite3_int64>(0, *size - sqlite3_int64(kHeaderSize));
    }
    return SQLITE_OK;
}

bool parse_raw_key(const char* text, SecretBytes& out) {
    std::string_view v = text ? std::string_view(text) : std::string_view();
    // The length is tested first, so that a null or empty text is refused before any character is
    // looked at. Beyond the hex digits the form needs three characters: the x and two quotes,
    // which makes 67 for 64 digits.
    if (v.size() != 3 + 2 * kDatabaseKeySize || (v[0] != 'x' && v[0] != 'X') || v[1] != '\'' ||
        v.back() != '\'') {
        return false;
    }
    auto bytes = from_hex(v.substr(2, 2 * kDatabaseKeySize));
    if (!bytes) return false;
    out = SecretBytes(*bytes);
    // `out` holds the key by now, so the plain copy is cleared before its memory is released.
    secure_wipe(bytes->data(), bytes->size());
    return true;
}

// A key can be set once per open database. Giving the same key again succeeds, which makes
// repeated calls harmless, while a different one is refused so that the pages of one file aren't
// sealed under two keys. A wrong length, or a file already set to plaintext, is refused as well.
int set_key(CipherState& s, ByteView key) {
    if (key.size() != kDatabaseKeySize) return SQLITE_MISUSE;
    if (s.plaintext) return SQLITE_MISUSE;
    if (!s.key.empty()) return constant_time_equal(s.key.view(), key) ? SQLITE_OK : SQLITE_MISUSE;
    s.key = SecretBytes(key);
    s.gcm.reset();
    if (s.format == MainFormat::Encrypted) {
        // Re-read the header so that its MAC is checked under the new key.
        s.format = MainFormat::Unknown;
    }
    return SQLITE_OK;
}

bool pragma_is(const char* name, std::string_view want) {
    return name != nullptr && sqlite3_stricmp(name, std::string(want).c_str()) == 0;
}

int main_file_control(sqlite3_file* f, int op, void* arg) {
    ZvFile* file = zv(f);
    CipherState& s = *file->state;
    switch (op) {
        case kFcntlSetKey: {
            auto* request = static_cast<KeyRequest*>(arg);
            int rc = set_key(s, ByteView(request->key, request->size));
            // Written only when the key was accepted, which gives the caller a sign besides the
            // return code.
            if (rc == SQLITE_OK) request->ack = kKeyAcknowledged;
            return rc;
        }
        case kFcntlAllowPlaintext:
            // Plaintext and a key exclude each other: set_key() refuses a plaintext file, and this
            // refuses a keyed one.
            if (!s.key.empty()) return SQLITE_MISUSE;
            s.plaintext = true;
            return SQLITE_OK;
        case kFcntlIsKeyed: *static_cast<int*>(arg) = s.key.empty() ? 0 : 1; return SQLITE_OK;
        case kFcntlFault: {
            auto* report = static_cast<FaultReport*>(arg);
            report->kind = int(s.fault);
            report->reason = s.fault_reason;
            return SQLITE_OK;
        }
        case SQLITE_FCNTL_PRAGMA: {
            auto** args = static_cast<char**>(arg);
            if (pragma_is(args[1], "key")) {
                SecretBytes key;
                if (args[2] == nullptr || !parse_raw_key(args[2], key)) {
                    args[0] = sqlite3_mprintf("the key must be written as x'<64 hex digits>'");
                    return SQLITE_ERROR;
                }
                if (set_key(s, key.view()) != SQLITE_OK) {
                    args[0] = sqlite3_mprintf("this database already holds a different key");
                    return SQLITE_ERROR;
                }
                args[0] = sqlite3_mprintf("ok");
                return SQLITE_OK;
            }
            if (pragma_is(args[1], "cipher_version")) {
                args[0] = sqlite3_mprintf("%s", std::string(kCipherVersion).c_str());
                return SQLITE_OK;
            }
            if (pragma_is(args[1], "rekey")) {
                args[0] = sqlite3_mprintf("changing the key of a database is not supported");
                return SQLITE_ERROR;
            }
            break;
        }
        case SQLITE_FCNTL_SIZE_HINT:
            if (!s.plaintext && s.format == MainFormat::Encrypted) {
                // A copy is passed down, so the value SQLite handed in keeps its own meaning.
                sqlite3_int64 hint = *static_cast<sqlite3_int64*>(arg) + sqlite3_int64(kHeaderSize);
                return file->inner->pMethods->xFileControl(file->inner, op, &hint);
            }
            break;
        default: break;
    }
    return file->inner->pMethods->xFileControl(file->inner, op, arg);
}

// ---- journal and WAL ----

int companion_close(sqlite3_file* f) {
    ZvFile* file = zv(f);
    int rc = file->inner->pMethods ? file->inner->pMethods->xClose(file->inner) : SQLITE_OK;
    // Gives up this handle's share of the cipher state. The registry entry belongs to the main
    // file and isn't touched here.
    file->~ZvFile();
    return rc;
}

// A rollback-journal record is a 4-byte page number, the page and a 4-byte checksum, after a
// header whose size is a multiple of the sector size: a page body starts 4 bytes past a multiple
// of 8, headers and page numbers on a multiple of 8.
bool journal_body(const CipherState& s, int amount, sqlite3_int64 offset) {
    // With a 512-byte header and 4096-byte pages, the first record has its page number at 512, its
    // body at 516 and its checksum at 4612; the next body is at 4620. The checksum's offset also
    // leaves 4 when divided by 8, and only its length tells it from a body.
    return s.page_size != 0 && std::size_t(amount) == s.page_size && offset % 8 == 4;
}

int journal_read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    ZvFile* file = zv(f);
    CipherState& s = *file->state;
    int rc = file->inner->pMethods->xRead(file->inner, buffer, amount, offset);
    // Headers, page numbers and checksums were written as they are, so they are returned as read.
    if (s.plaintext || rc != SQLITE_OK || !journal_body(s, amount, offset)) return rc;
    if (int ready = ready_for_read(s); ready != SQLITE_OK) return ready;
    // The body's byte offset in the journal serves as its number. journal_write() seals with the
    // same value, so the two must keep computing it alike.
    if (!open_page(s, PageKind::Journal, std::uint64_t(offset), static_cast<std::uint8_t*>(buffer),
                   s.page_size)) {
        return SQLITE_IOERR_DATA;
    }
    return SQLITE_OK;
}

int journal_write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    ZvFile* file = zv(f);
    CipherState& s = *file->state;
    if (s.plaintext) return file->inner->pMethods->xWrite(file->inner, buffer, amount, offset);
    // Tested ahead of the small pieces as well, so that no part of a journal is written before
    // there is a key.
    if (s.key.empty()) return SQLITE_AUTH;
    if (!journal_body(s, amount, offset)) {
        // Headers, page numbers, checksums and the super-journal name are small; a page-sized
        // write anywhere else would be a page in the clear.
        if (amount >= 512 && offset % 8 == 4) return SQLITE_IOERR_WRITE;
        return file->inner->pMethods->xWrite(file->inner, buffer, amount, offset);
    }
    if (int rc = ready_for_write(s, s.page_size); rc != SQLITE_OK) return rc;
    // Sealing goes into scratch because `buffer` is SQLite's own page, which it goes on using
    // after the write.
    file->scratch.resize(s.page_size);
    if (int rc =
            seal_page(s, PageKind::Journal, std::uint64_t(offset),
                      static_cast<const std::uint8_t*>(buffer), file->scratch.data(), s.page_size);
        rc != SQLITE_OK) {
        return rc;
    }
    return file->inner->pMethods->xWrite(file->inner, file->scratch.data(), amount, offset);
}

// The WAL's page size: from its header, which SQLite writes before any frame.
std::uint32_t wal_page_size(ZvFile* file) {
    // Once a valid size is known the header isn't read again. A result of 0 means that no usable
    // header exists yet, and callers must test for it before locating frames.
    if (file->wal_page_size != 0) return file->wal_page_size;
    std::array<std::uint8_t, kWalHeaderSize> header{};
    if (file->inner->pMethods->xRead(file->inner, header.data(), int(header.size()), 0) ==
        SQLITE_OK) {
        std::uint32_t size = get_u32(header.data() + 8);
        if (size == 1) size = 65536;
        if (valid_page_size(size)) file->wal_page_size = size;
    }
    return file->wal_page_size;
}

// Picks the page size out of a header that passes through, replacing one already cached; other
// offsets, shorter pieces and invalid sizes leave the cache alone. wal_write() depends on this for
// a new log: the header being written supplies the size while the file on disk has none to read.
void note_wal_header(ZvFile* file, const std::uint8_t* data, int amount, sqlite3_int64 offset) {
    if (offset == 0 && amount >= int(kWalHeaderSize)) {
        std::uint32_t size = get_u32(data + 8);
        if (size == 1) size = 65536;
        if (valid_page_size(size)) file->wal_page_size = size;
    }
}

// Calls `body(frame, disk_offset_of_body, pointer_into_buffer)` for each frame body overlapping
// [offset, offset + amount); `partial` is set when one is only partly covered.
template <typename Fn>
void for_each_wal_body(std::size_t page_size, int amount, sqlite3_int64 offset, bool& partial,
                       Fn&& body) {
    // With 4096-byte pages frame_size is 4120. A read of frame 1 as a whole starts at 4152:
    // `first` is (4152 - 32) / 4120 = 1, the body begins at 4176 and is passed on at position 24.
    // A read of only that body starts at 4176 and gets position 0.
    const std::uint64_t frame_size = kWalFrameHeaderSize + page_size;
    const std::uint64_t begin = std::uint64_t(offset);
    const std::uint64_t end = begin + std::uint64_t(amount);
    if (end <= kWalHeaderSize) return;
    // A range that begins inside the WAL header has no frame before it, and the subtraction would
    // wrap, so it starts with frame 0.
    std::uint64_t first = begin < kWalHeaderSize ? 0 : (begin - kWalHeaderSize) / frame_size;
    for (std::uint64_t frame = first;; ++frame) {
        std::uint64_t body_begin = kWalHeaderSize + frame * frame_size + kWalFrameHeaderSize;
        std::uint64_t body_end = body_begin + page_size;
        if (body_begin >= end) break;
        if (body_end <= begin) continue;
        if (body_begin < begin || body_end > end) {
            partial = true;
            // There is no position in the buffer for a body that isn't wholly inside it, so this
            // value tells the callback to fetch the page itself or refuse.
            body(frame, body_begin, std::size_t(-1));
            continue;
        }
        body(frame, body_begin, std::size_t(body_begin - begin));
    }
}

// SQLite's WAL checksum: two running 32-bit sums over pairs of words, read big-endian when the
// header's magic says so and little-endian otherwise.
void wal_checksum(bool big_endian, const std::uint8_t* data, std::size_t size, std::uint32_t& s1,
                  std::uint32_t& s2) {
    auto word = [&](const std::uint8_t* p) {
        return big_endian ? get_u32(p)
                          : std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    };
    // The sums continue from the values passed in, which lets the caller chain the header and the
    // frames. Starting at 0 and 0, the words 1, 2 give 1 and 3, and then 3, 4 give 7 and 14.
    // Wrapping at 32 bits is part of the algorithm. Bytes after the last full group of 8 are left
    // out; the callers pass 24, 8 and the page size.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        s1 += word(data + i) + s2;
        s2 += word(data + i + 4) + s1;
    }
}

// Run when SQLite starts to recover the log (it reads the header first): walks the log as
// SQLite's recovery will and finds where that walk ends. Damage is a log whose walk would end
// before committed frames that are still intact: the header fails its checks while a commit
// frame verifies, or a frame fails its tag (or carries a foreign salt) while a later commit
// frame with the log's salt verifies. A torn tail (nothing intact and committed after the
// break) is not damage: SQLite's recovery stops there as designed. Frame headers are not sealed,
// so a changed page number, commit size or checksum ends the walk without being noticed here.
// Returns SQLITE_IOERR_DATA on damage.
int check_wal_before_recovery(ZvFile* file) {
    CipherState& s = *file->state;
    if (!s.usable()) return SQLITE_OK;
    sqlite3_int64 size = 0;
    if (int rc = file->inner->pMethods->xFileSize(file->inner, &size); rc != SQLITE_OK) return rc;
    const std::size_t page_size = s.page_size;
    const std::size_t frame_size = kWalFrameHeaderSize + page_size;
    if (size <= sqlite3_int64(kWalHeaderSize)) return SQLITE_OK;
    // The division drops an incomplete frame at the end: 8372 bytes with 4096-byte pages hold two
    // frames and 100 bytes that are ignored.
    const std::uint64_t frames = (std::uint64_t(size) - kWalHeaderSize) / frame_size;
    std::array<std::uint8_t, kWalHeaderSize> header{};
    if (int rc = file->inner->pMethods->xRead(file->inner, header.data(), int(header.size()), 0);
        rc != SQLITE_OK) {
        return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_OK : rc;
    }
    // One buffer serves both lambdas below, so its content is that of the last frame read,
    // whichever of them read it.
    std::vector<std::uint8_t> frame(frame_size);
    // 1: intact, 0: not intact, -1: read error.
    auto read_frame = [&](std::uint64_t index, bool& authentic) -> int {
        // Returns a SQLite code; whether the body verified comes back in `authentic`, which keeps
        // its value when the read fails. The body is opened in place behind its frame header, so
        // the header fields can be examined afterwards.
        int rc = file->inner->pMethods->xRead(file->inner, frame.data(), int(frame_size),
                                              sqlite3_int64(kWalHeaderSize + index * frame_size));
        if (rc != SQLITE_OK) return rc;
        authentic =
            open_page(s, PageKind::Wal, index, frame.data() + kWalFrameHeaderSize, page_size);
        return SQLITE_OK;
    };
    // Looks from `from` onwards for an intact frame that ends a transaction. SQLITE_ROW means
    // found, with its index in `found`, SQLITE_DONE means there is none, and any other code is a
    // read error. A null `salt` accepts frames of any log.
    auto later_commit_verifies = [&](std::uint64_t from, const std::uint8_t* salt,
                                     std::uint64_t& found) -> int {
        for (std::uint64_t j = from; j < frames; ++j) {
            bool authentic = false;
            if (int rc = read_frame(j, authentic); rc != SQLITE_OK) return rc;
            // Bytes 4 to 7 of a frame header hold the database size in pages after a commit and
            // are zero in other frames. Page number 0 doesn't exist, so such a frame can't count.
            if (!authentic || get_u32(frame.data() + 4) == 0 || get_u32(frame.data()) == 0)
                continue;
            if (salt != nullptr && std::memcmp(frame.data() + 8, salt, 8) != 0) continue;
            found = j;
            return SQLITE_ROW;
        }
        return SQLITE_DONE;
    };

    const std::uint32_t magic = get_u32(header.data());
    // The magic number's lowest bit gives the byte order of the checksums, which is why it is
    // masked out when the number is compared below.
    const bool big_endian = (magic & 1) != 0;
    std::uint32_t stated = get_u32(header.data() + 8);
    std::uint32_t s1 = 0, s2 = 0;
    // The header's checksum covers its first 24 bytes and is stored in the last 8. s1 and s2 keep
    // their values afterwards, because the first frame's checksum continues from them.
    wal_checksum(big_endian, header.data(), 24, s1, s2);
    bool header_ok = (magic & 0xfffffffe) == 0x377f0682 && stated == page_size &&
                     s1 == get_u32(header.data() + 24) && s2 == get_u32(header.data() + 28);
    if (!header_ok) {
        std::uint64_t found = 0;
        // The salt is part of the header that just failed its checks, so it can't be used to
        // select frames.
        int rc = later_commit_verifies(0, nullptr, found);
        if (rc == SQLITE_ROW) {
            note_fault(s, FaultKind::Damaged,
                       "the WAL header is damaged while commit frame " + std::to_string(found) +
                           " verifies");
            return SQLITE_IOERR_DATA;
        }
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    // SQLite changes the salt when it starts the log over, and each frame carries a copy in bytes
    // 8 to 15. That separates this log's frames from older ones still lying behind them in the
    // file.
    const std::uint8_t* salt = header.data() + 16;
    for (std::uint64_t i = 0; i < frames; ++i) {
        bool authentic = false;
        if (int rc = read_frame(i, authentic); rc != SQLITE_OK) return rc;
        bool same_salt = std::memcmp(frame.data() + 8, salt, 8) == 0;
        if (authentic && same_salt && get_u32(frame.data()) != 0) {
            // A frame's checksum takes in the first 8 bytes of its header and then the page. The
            // page has to be the opened one, because SQLite computed the sum before the body was
            // sealed.
            wal_checksum(big_endian, frame.data(), 8, s1, s2);
            wal_checksum(big_endian, frame.data() + kWalFrameHeaderSize, page_size, s1, s2);
            if (s1 == get_u32(frame.data() + 16) && s2 == get_u32(frame.data() + 20)) continue;
            // A frame of this log whose checksum breaks the chain: the rest of an earlier,
            // longer transaction that was never committed, or a changed frame header. Either
            // way SQLite's recovery ends here, as it always has.
            return SQLITE_OK;
        }
        // A torn frame or an older log's frame: the usual end of this log, unless intact
        // commits of this log follow.
        std::uint64_t found = 0;
        // The scan overwrites `frame`, so only `i` and `authentic` are used after it. Each outcome
        // returns, so the log is gone through at most once more, however long it is.
        int rc = later_commit_verifies(i + 1, salt, found);
        if (rc == SQLITE_ROW) {
            note_fault(s, FaultKind::Damaged,
                       "WAL frame " + std::to_string(i) +
                           (authentic ? " carries a foreign salt" : " fails authentication") +
                           " while commit frame " + std::to_string(found) +
                           " of the same log verifies");
            return SQLITE_IOERR_DATA;
        }
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    return SQLITE_OK;
}

// Reads from the inner file and then opens the page bodies that the range touches, three ways. A
// body wholly in the range is opened in place, and one only partly in it is read whole into
// scratch and the wanted bytes copied out. One that fails is either left for SQLite's recovery to
// reject or reported as damage, depending on whether its frame header was read with it.
int wal_read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    ZvFile* file = zv(f);
    CipherState& s = *file->state;
    auto* out = static_cast<std::uint8_t*>(buffer);
    // SQLite begins recovery by reading just the header, so the log is examined here, before
    // recovery acts on any frame.
    if (!s.plaintext && offset == 0 && amount == int(kWalHeaderSize)) {
        if (int ready = ready_for_read(s); ready != SQLITE_OK) return ready;
        if (int rc = check_wal_before_recovery(file); rc != SQLITE_OK) return rc;
    }
    int rc = file->inner->pMethods->xRead(file->inner, buffer, amount, offset);
    // A short read carries on, since the bodies that did arrive still have to be opened.
    if (s.plaintext || (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)) return rc;
    note_wal_header(file, out, amount, offset);
    std::uint32_t page_size = wal_page_size(file);
    // Without a page size no frame can be located, so the bytes go back as read; this covers a log
    // that is still empty.
    if (page_size == 0) return rc;
    if (int ready = ready_for_read(s); ready != SQLITE_OK) return ready;
    if (s.format != MainFormat::Encrypted) return SQLITE_NOTADB;
    bool partial = false;
    int result = rc;
    for_each_wal_body(page_size, amount, offset, partial,
                      [&](std::uint64_t frame, std::uint64_t disk, std::size_t at) {
                          // The first hard error is kept and the remaining bodies are skipped; a
                          // short read doesn't stop the others from being opened.
                          if (result != SQLITE_OK && result != SQLITE_IOERR_SHORT_READ) return;
                          std::uint8_t* page = nullptr;
                          if (at == std::size_t(-1)) {
                              file->scratch.resize(page_size);
                              page = file->scratch.data();
                              int r = file->inner->pMethods->xRead(
                                  file->inner, page, int(page_size), sqlite3_int64(disk));
                              if (r != SQLITE_OK) {
                                  result = r == SQLITE_IOERR_SHORT_READ ? result : r;
                                  return;
                              }
                          } else {
                              page = out + at;
                              // After a short read the space beyond the end of the file is filled
                              // with zeros. A body of zeros there is that filling and not a page
                              // that could be authenticated.
                              if (rc == SQLITE_IOERR_SHORT_READ && is_all_zero(page, page_size))
                                  return;
                          }
                          bool ok = open_page(s, PageKind::Wal, frame, page, page_size);
                          if (!ok) {
                              if (at != std::size_t(-1) && at >= kWalFrameHeaderSize) {
                                  // A whole-frame read is WAL recovery: an unreadable body is a
                                  // torn frame, so make SQLite's own checksum reject it, which ends
                                  // the log there.
                                  std::uint8_t* checksum = page - kWalFrameHeaderSize + 16;
                                  // In a read of one frame `at` is 24, so the checksum lies at
                                  // bytes 16 to 23 of the buffer. Inverting turns 0x3c into 0xc3.
                                  // Only SQLite's buffer is altered, not the file, and the read
                                  // itself still succeeds.
                                  for (int i = 0; i < 8; ++i) checksum[i] ^= 0xff;
                              } else {
                                  // Without its frame header the body was asked for as a page of
                                  // the log in use, where a failure can't be put down to a torn
                                  // tail.
                                  note_fault(s, FaultKind::Damaged,
                                             "WAL frame " + std::to_string(frame) +
                                                 " fails authentication");
                                  result = SQLITE_IOERR_DATA;
                                  return;
                              }
                          }
                          if (at == std::size_t(-1)) {
                              // Copies the overlap of body and request. For 16 bytes at 4186 from
                              // the body at 4176, the copy runs from 4186 to 4202: from position
                              // 10 of the page to the start of `out`.
                              std::uint64_t copy_begin =
                                  std::max<std::uint64_t>(disk, std::uint64_t(offset));
                              std::uint64_t copy_end = std::min<std::uint64_t>(
                                  disk + page_size, std::uint64_t(offset) + amount);
                              std::memcpy(out + (copy_begin - std::uint64_t(offset)),
                                          page + (copy_begin - disk), copy_end - copy_begin);
                          }
                      });
    return result;
}

// Goes over the range twice: first to find out whether it holds page bodies and whether they are
// whole, then to seal them. Nothing reaches the file unless each body in the range was sealed.
int wal_write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    ZvFile* file = zv(f);
    CipherState& s = *file->state;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    if (s.plaintext) return file->inner->pMethods->xWrite(file->inner, buffer, amount, offset);
    if (s.key.empty()) return SQLITE_AUTH;
    // Has to come before wal_page_size(), which otherwise would look for a header that this very
    // call is about to write.
    note_wal_header(file, in, amount, offset);
    std::uint32_t page_size = wal_page_size(file);
    // A frame written before the page size is known couldn't be told from other bytes and would go
    // out unsealed.
    if (page_size == 0) return SQLITE_IOERR_WRITE;
    if (int rc = ready_for_write(s, page_size); rc != SQLITE_OK) return rc;
    bool partial = false;
    bool any = false;
    for_each_wal_body(page_size, amount, offset, partial,
                      [&](std::uint64_t, std::uint64_t, std::size_t) { any = true; });
    if (partial) return SQLITE_IOERR_WRITE;  // a body must be sealed whole
    // The WAL header and frame headers written on their own contain no page content and are stored
    // as they are.
    if (!any) return file->inner->pMethods->xWrite(file->inner, buffer, amount, offset);
    // The whole range is copied first, so that frame headers keep their places between the bodies
    // sealed over the copy.
    file->scratch.assign(in, in + amount);
    int result = SQLITE_OK;
    for_each_wal_body(page_size, amount, offset, partial,
                      [&](std::uint64_t frame, std::uint64_t, std::size_t at) {
                          if (result == SQLITE_OK) {
                              // The frame's index is its number for the cipher, the same one that
                              // wal_read() and the check before recovery open it with.
                              result = seal_page(s, PageKind::Wal, frame, in + at,
                                                 file->scratch.data() + at, page_size);
                          }
                      });
    if (result != SQLITE_OK) return result;
    return file->inner->pMethods->xWrite(file->inner, file->scratch.data(), amount, offset);
}

// ---- pass-through methods shared by main, journal and WAL ----

int pass_sync(sqlite3_file* f, int flags) {
    return zv(f)->inner->pMethods->xSync(zv(f)->inner, flags);
}
int pass_lock(sqlite3_file* f, int l) {
    return zv(f)->inner->pMethods->xLock(zv(f)->inner, l);
}
int pass_unlock(sqlite3_file* f, int l) {
    return zv(f)->inner->pMethods->xUnlock(zv(f)->inner, l);
}
int pass_check_reserved(sqlite3_file* f, int* out) {
    return zv(f)->inner->pMethods->xCheckReservedLock(zv(f)->inner, out);
}
int pass_sector_size(sqlite3_file* f) {
    return zv(f)->inner->pMethods->xSectorSize(zv(f)->inner);
}
int pass_device(sqlite3_file* f) {
    // Frames and pages must reach the file in whole writes: claim power-safe overwrite so that
    // the WAL never pads or splits a frame at a sector boundary.
    return zv(f)->inner->pMethods->xDeviceCharacteristics(zv(f)->inner) |
           SQLITE_IOCAP_POWERSAFE_OVERWRITE;
}
// Journals and WALs carry no extra header, so sizes and offsets match SQLite's own and need none
// of the shift that main_truncate() and main_file_size() apply.
int pass_truncate(sqlite3_file* f, sqlite3_int64 size) {
    return zv(f)->inner->pMethods->xTruncate(zv(f)->inner, size);
}
int pass_file_size(sqlite3_file* f, sqlite3_int64* size) {
    return zv(f)->inner->pMethods->xFileSize(zv(f)->inner, size);
}
int pass_file_control(sqlite3_file* f, int op, void* arg) {
    return zv(f)->inner->pMethods->xFileControl(zv(f)->inner, op, arg);
}
// The shared memory is SQLite's index of the WAL. It holds page and frame numbers and locks but no
// page content, so it isn't sealed.
int pass_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return zv(f)->inner->pMethods->xShmMap(zv(f)->inner, region, size, extend, out);
}
int pass_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return zv(f)->inner->pMethods->xShmLock(zv(f)->inner, offset, n, flags);
}
void pass_shm_barrier(sqlite3_file* f) {
    zv(f)->inner->pMethods->xShmBarrier(zv(f)->inner);
}
int pass_shm_unmap(sqlite3_file* f, int del) {
    return zv(f)->inner->pMethods->xShmUnmap(zv(f)->inner, del);
}

// Version 2: shared memory for WAL, but no xFetch, so SQLite never maps sealed pages.
const sqlite3_io_methods kMainMethods = {2,
                                         main_close,
                                         main_read,
                                         main_write,
                                         main_truncate,
                                         pass_sync,
                                         main_file_size,
                                         pass_lock,
                                         pass_unlock,
                                         pass_check_reserved,
                                         main_file_control,
                                         pass_sector_size,
                                         pass_device,
                                         pass_shm_map,
                                         pass_shm_lock,
                                         pass_shm_barrier,
                                         pass_shm_unmap,
                                         nullptr,
                                         nullptr};
const sqlite3_io_methods kJournalMethods = {2,
                                            companion_close,
                                            journal_read,
                                            journal_write,
                                            pass_truncate,
                                            pass_sync,
                                            pass_file_size,
                                            pass_lock,
                                            pass_unlock,
                                            pass_check_reserved,
                                            pass_file_control,
                                            pass_sector_size,
                                            pass_device,
                                            pass_shm_map,
                                            pass_shm_lock,
                                            pass_shm_barrier,
                                            pass_shm_unmap,
                                            nullptr,
                                            nullptr};
const sqlite3_io_methods kWalMethods = {2,
                                        companion_close,
                                        wal_read,
                                        wal_write,
                                        pass_truncate,
                                        pass_sync,
                                        pass_file_size,
                                        pass_lock,
                                        pass_unlock,
                                        pass_check_reserved,
                                        pass_file_control,
                                        pass_sector_size,
                                        pass_device,
                                        pass_shm_map,
                                        pass_shm_lock,
                                        pass_shm_barrier,
                                        pass_shm_unmap,
                                        nullptr,
                                        nullptr};

// ---- memory files for everything temporary ----

int mem_close(sqlite3_file* f) {
    // Frees the file's content along with the object, since the `memory` vector is the only place
    // it exists.
    zv(f)->~ZvFile();
    return SQLITE_OK;
}
int mem_read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    auto& data = zv(f)->memory;
    auto* out = static_cast<std::uint8_t*>(buffer);
    // An offset at or beyond the end leaves nothing to copy, which also keeps the subtraction from
    // wrapping. SQLite requires the rest of the buffer to be zeroed on a short read: with 10 bytes
    // stored, 8 bytes at offset 6 give 4 bytes of data and 4 zeros.
    std::size_t have = offset < sqlite3_int64(data.size()) ? data.size() - std::size_t(offset) : 0;
    std::size_t take = std::min(have, std::size_t(amount));
    if (take > 0) std::memcpy(out, data.data() + offset, take);
    if (take < std::size_t(amount)) {
        std::memset(out + take, 0, std::size_t(amount) - take);
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}
int mem_write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    auto& data = zv(f)->memory;
    std::size_t end = std::size_t(offset) + std::size_t(amount);
    // The caller is C code, which an exception must not pass through, so a failed allocation
    // becomes an error code.
    try {
        // Grows and never shrinks, and resize() zeroes any gap: writing 4 bytes at offset 20 into
        // a file of 10 makes it 24 long, with zeros at 10 to 19.
        if (data.size() < end) data.resize(end);
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
    std::memcpy(data.data() + offset, buffer, std::size_t(amount));
    return SQLITE_OK;
}
int mem_truncate(sqlite3_file* f, sqlite3_int64 size) {
    auto& data = zv(f)->memory;
    // Only cuts. A size beyond the current end changes nothing, and a later write extends the file
    // instead.
    if (sqlite3_int64(data.size()) > size) data.resize(std::size_t(size));
    return SQLITE_OK;
}
int mem_sync(sqlite3_file*, int) {
    return SQLITE_OK;
}
int mem_file_size(sqlite3_file* f, sqlite3_int64* size) {
    *size = sqlite3_int64(zv(f)->memory.size());
    return SQLITE_OK;
}
// Serves as both lock and unlock: a memory file belongs to the one handle that opened it, so there
// is nobody to lock out.
int mem_lock(sqlite3_file*, int) {
    return SQLITE_OK;
}
int mem_check_reserved(sqlite3_file*, int* out) {
    *out = 0;
    return SQLITE_OK;
}
int mem_file_control(sqlite3_file*, int, void*) {
    // Tells SQLite that the operation isn't handled, so it uses its default behaviour.
    return SQLITE_NOTFOUND;
}
int mem_sector_size(sqlite3_file*) {
    return 4096;
}
int mem_device(sqlite3_file*) {
    return SQLITE_IOCAP_POWERSAFE_OVERWRITE;
}

// Version 1 has no shared-memory methods, so SQLite doesn't look at the null entries at the end.
const sqlite3_io_methods kMemoryMethods = {1,
                                           mem_close,
                                           mem_read,
                                           mem_write,
                                           mem_truncate,
                                           mem_sync,
                                           mem_file_size,
                                           mem_lock,
                                           mem_lock,
                                           mem_check_reserved,
                                           mem_file_control,
                                           mem_sector_size,
                                           mem_device,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr};

// ---- the VFS ----

int open_inner(ZvFile* file, const char* name, int flags, int* out_flags) {
    // The room behind the ZvFile exists because encrypted_vfs() adds the base's szOsFile to this
    // VFS's own.
    file->inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + inner_offset());
    // Starts the inner file with a null pMethods, which the close methods test before they call
    // into it.
    std::memset(file->inner, 0, std::size_t(g_base->szOsFile));
    return g_base->xOpen(g_base, name, file->inner, flags, out_flags);
}

// Creates a new database file with mode 0600 before SQLite's unix VFS would create it with its
// default mode; its journal, WAL and shared-memory files then copy this mode.
void precreate_private(const char* name) {
    // O_EXCL leaves an existing file and its mode alone, and O_NOFOLLOW keeps a symbolic link from
    // being followed. The result isn't reported, because the base VFS's open comes next and
    // returns its own error.
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
}

// Sorts files by kind: temporary ones go to memory, super-journals straight to the base VFS, and
// main files, journals and WALs into a ZvFile. A file of any other kind is refused rather than
// stored unsealed.
int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    constexpr int kTemporary = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL |
                               SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;
    // SQLite calls xClose only on a file whose pMethods is set. The failure paths below leave it
    // null and must therefore clean up themselves.
    f->pMethods = nullptr;
    if (name == nullptr || (flags & kTemporary) != 0 || (flags & SQLITE_OPEN_DELETEONCLOSE) != 0) {
        auto* file = new (f) ZvFile();
        file->kind = FileKind::Memory;
        // The caller's flags are reported back unchanged, as no base VFS takes part that could
        // have altered them.
        if (out_flags) *out_flags = flags;
        f->pMethods = &kMemoryMethods;
        return SQLITE_OK;
    }
    if ((flags & SQLITE_OPEN_SUPER_JOURNAL) != 0) {
        // Here the base VFS uses `f` directly as its own file object, so none of the methods above
        // see this file. A super-journal holds the names of journals and no pages.
        return g_base->xOpen(g_base, name, f, flags, out_flags);
    }
    if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
        if ((flags & SQLITE_OPEN_CREATE) != 0) precreate_private(name);
        auto* file = new (f) ZvFile();
        file->kind = FileKind::Main;
        int rc = open_inner(file, name, flags, out_flags);
        if (rc != SQLITE_OK) {
            // xClose won't follow a failed open, so the members are destroyed here.
            file->~ZvFile();
            return rc;
        }
        file->state = std::make_shared<CipherState>();
        file->state->main = file->inner;
        file->state->path = name;
        file->registry_name = name;
        {
            std::lock_guard lock(g_registry_mutex);
            // Published only after the state is filled in, because a journal or WAL can be opened
            // through the registry from then on.
            registry()[name] = file->state;
        }
        f->pMethods = &kMainMethods;
        return SQLITE_OK;
    }
    if ((flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) != 0) {
        std::shared_ptr<CipherState> state;
        {
            std::lock_guard lock(g_registry_mutex);
            auto it = registry().find(sqlite3_filename_database(name));
            // The shared pointer is copied while the lock is held, so a main file closing at the
            // same time can't destroy the state in between.
            if (it != registry().end()) state = it->second;
        }
        // A journal or WAL whose database is not open through this VFS has no key to use.
        if (!state) return SQLITE_CANTOPEN;
        // Built only after the state was found, so the refusal above has nothing to undo.
        auto* file = new (f) ZvFile();
        file->kind = (flags & SQLITE_OPEN_WAL) != 0 ? FileKind::Wal : FileKind::Journal;
        int rc = open_inner(file, name, flags, out_flags);
        if (rc != SQLITE_OK) {
            file->~ZvFile();
            return rc;
        }
        file->state = std::move(state);
        f->pMethods = file->kind == FileKind::Wal ? &kWalMethods : &kJournalMethods;
        return SQLITE_OK;
    }
    return SQLITE_CANTOPEN;
}

// Deleting, testing and resolving names involves no file content, so these calls go to the base
// VFS as they are.
int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) {
    return g_base->xDelete(g_base, name, sync_dir);
}
int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_base->xAccess(g_base, name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_base->xFullPathname(g_base, name, size, out);
}
void* vfs_dl_open(sqlite3_vfs*, const char*) {
    return nullptr;
}  // no extension loading
void vfs_dl_error(sqlite3_vfs*, int size, char* out) {
    sqlite3_snprintf(size, out, "extension loading is disabled");
}
void (*vfs_dl_sym(sqlite3_vfs*, void*, const char*))(void) {
    return nullptr;
}
void vfs_dl_close(sqlite3_vfs*, void*) {}
int vfs_randomness(sqlite3_vfs*, int size, char* out) {
    return g_base->xRandomness(g_base, size, out);
}
int vfs_sleep(sqlite3_vfs*, int micros) {
    return g_base->xSleep(g_base, micros);
}
int vfs_current_time(sqlite3_vfs*, double* out) {
    return g_base->xCurrentTime(g_base, out);
}
int vfs_last_error(sqlite3_vfs*, int size, char* out) {
    // The base VFS may leave this method out; 0 is then returned and `out` isn't written.
    return g_base->xGetLastError ? g_base->xGetLastError(g_base, size, out) : 0;
}
int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
    return g_base->xCurrentTimeInt64(g_base, out);
}

}  // namespace

// Builds and registers the VFS on the first call and returns the same object on later ones. The
// result is null if there is no "unix" VFS to build on or if making this one the default fails.
sqlite3_vfs* encrypted_vfs(bool make_default) {
    std::call_once(g_once, [] {
        sqlite3_initialize();
        sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
        // This still counts as the one run of the setup, so g_base stays null and later calls
        // return null as well.
        if (unix_vfs == nullptr) return;
        // Every file on disk goes through the fault layer, which tests can arm.
        g_base = fault_vfs_over(unix_vfs);
        std::memset(&g_vfs, 0, sizeof(g_vfs));
        // Version 2 is what makes SQLite use xCurrentTimeInt64.
        g_vfs.iVersion = 2;
        // SQLite allocates this much per file: the ZvFile with its padding, then the base VFS's
        // file object.
        g_vfs.szOsFile = int(inner_offset()) + g_base->szOsFile;
        g_vfs.mxPathname = g_base->mxPathname;
        g_vfs.zName = kEncryptedVfsName;
        g_vfs.xOpen = vfs_open;
        g_vfs.xDelete = vfs_delete;
        g_vfs.xAccess = vfs_access;
        g_vfs.xFullPathname = vfs_full_pathname;
        g_vfs.xDlOpen = vfs_dl_open;
        g_vfs.xDlError = vfs_dl_error;
        g_vfs.xDlSym = vfs_dl_sym;
        g_vfs.xDlClose = vfs_dl_close;
        g_vfs.xRandomness = vfs_randomness;
        g_vfs.xSleep = vfs_sleep;
        g_vfs.xCurrentTime = vfs_current_time;
        g_vfs.xGetLastError = vfs_last_error;
        g_vfs.xCurrentTimeInt64 = vfs_current_time_int64;
        // Registered without becoming the default; that is left to the step below, which depends
        // on the argument.
        ZV_ASSERT(sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK, "register encrypted VFS");
    });
    if (g_base == nullptr) return nullptr;
    // Finding with a null name returns the current default, and registering again with 1 moves
    // this VFS into that place. A call with make_default false leaves an earlier choice as it is.
    if (make_default && sqlite3_vfs_find(nullptr) != &g_vfs) {
        if (sqlite3_vfs_register(&g_vfs, 1) != SQLITE_OK) return nullptr;
    }
    return &g_vfs;
}

}  // namespace zevadev::platform::detail
