#pragma once

// The page-encrypting VFS, private to the platform library. The public face is
// zevadev/platform/sqlite_crypto.hpp.
//
// Design
// ------
// The VFS wraps SQLite's "unix" VFS. Every file it opens is one of:
//   main      a database file: a plain 4096-byte header, then SQLite's pages, each sealed with
//             AES-256-GCM; SQLite's offset o is the disk offset o + kHeaderSize.
//   journal   a rollback journal: record bodies (whole pages) are sealed, page numbers, checksums
//             and headers pass unchanged.
//   wal       a write-ahead log: frame bodies are sealed, the WAL header and frame headers pass
//             unchanged; the frame layout is SQLite's own.
//   memory    every temporary file (temp database, sorter, statement journal, transient
//             database) lives in the heap and never reaches the disk.
//   super     a super-journal (file names only) passes unchanged.
// Sealing, opening and the header live in encrypted_vfs_cipher.cpp; the layout of the header and
// of a sealed page is in docs/encrypted-database-format.md.
//
// Invariants
//  1. A page or page body is written only sealed, under the key of its main file, and only after
//     the main file's header is on disk (so every sealed byte has a salt to be read with).
//  2. A main file with no key refuses every page read and write; so does a file whose header does
//     not verify under the key (wrong key) or that is not in this format (a plaintext database).
//     A file marked plaintext (conversion source) is read and written unchanged.
//  3. A main file and its journal and WAL share one CipherState; they are used by one connection
//     at a time, so the state needs no lock. Only the registry that hands the state from a main
//     file to its companions is shared between connections.
//  4. SQLite sees a constant reserve of kReserveBytes at the end of each page: a page-1 write
//     whose header says otherwise is refused.
//  5. Salt and page size never change once the header exists.
//
//  6. A log whose recovery would drop intact commits (a frame or header that fails its checks
//     before a commit frame of the same log that passes) is refused (SQLITE_IOERR_DATA) before
//     SQLite reads it; a torn tail is left to SQLite's recovery (check_wal_before_recovery).
//  7. Every refusal of a file records its reason (FaultKind and a text) on the CipherState.
//
// Below the VFS sits the fault layer (fault_vfs.cpp), a pass-through that tests can arm.
//
// Main file states: Unknown -> (probe) -> Empty | Encrypted | Foreign. Empty -> Encrypted when the
// first page is written (header created) or another connection created it (re-probed before each
// read and write while Empty). Encrypted and Foreign are final for the life of the file object.

#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3_vfs;

namespace zevadev::platform::detail {

// File-control opcodes of this VFS (far from SQLite's own range).
inline constexpr int kFcntlSetKey = 0x5a560001;
inline constexpr int kFcntlAllowPlaintext = 0x5a560002;
inline constexpr int kFcntlIsKeyed = 0x5a560003;
inline constexpr int kFcntlFault = 0x5a560004;

// The VFS writes this into `ack` when it accepted the key.
inline constexpr std::uint32_t kKeyAcknowledged = 0x4b455921;

struct KeyRequest {
    const std::uint8_t* key = nullptr;
    std::size_t size = 0;
    std::uint32_t ack = 0;
};

// Answer of kFcntlFault: the kind (FaultKind) and reason of the file's last refusal.
struct FaultReport {
    int kind = 0;
    std::string reason;
};

inline constexpr std::size_t kHeaderSize = 4096;
inline constexpr std::size_t kReserveBytes = 28;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSaltSize = 16;

// Registers the VFS once; returns it, or nullptr when SQLite has no "unix" VFS.
sqlite3_vfs* encrypted_vfs(bool make_default);

}  // namespace zevadev::platform::detail
