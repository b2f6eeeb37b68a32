/*
 * Forwards SQLite file calls to the real VFS and can make chosen ones fail, refuse file growth, or
 * roll back changes that were not yet synced. fault_vfs_over fills in the layer, and its shim_open
 * places a ShimFile in front of the real file handle. Reads, writes, truncations, syncs and locks
 * then ask admit, which consults the shared FaultState, before they are forwarded. While recording
 * is on, writes and truncations first save the old content through remember, a successful sync
 * drops it, and simulate_power_loss puts back what is left. Recording must therefore begin before
 * the writes that are to be undone.
 */
#include "fault_vfs.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "zevadev/platform/sqlite_fault_injection.hpp"

// A pass-through VFS between the encrypted VFS and SQLite's "unix" VFS; see
// zevadev/platform/sqlite_fault_injection.hpp for what a test can make it do. Unarmed, each
// call costs one relaxed atomic load.

namespace zevadev::platform {
namespace detail {
namespace {

// One reversible change to a file. Restoring it means writing bytes back at offset and then
// cutting or extending the file to size_before.
struct Undo {
    std::int64_t offset = 0;
    std::vector<std::uint8_t> bytes;  // what the range held before the call
    std::int64_t size_before = 0;
};

// Shared by all open files and guarded by mutex. The test-facing functions at the end change it,
// and the file callbacks read it and add to it.
struct FaultState {
    std::mutex mutex;
    FaultPlan plan;
    // Counts only calls whose kind is in plan.ops, starting again from zero at each arm_fault.
    std::int64_t calls = 0;
    bool fired = false;
    // Set when a plan with power_loss fires. From then on admit fails every kind of call it is
    // asked about, including kinds the plan does not name.
    bool power_cut = false;
    bool recording = false;
    bool disk_full = false;
    std::map<std::string, std::vector<Undo>> undo;  // by path, oldest first
};

// Lets the callbacks skip the mutex while nothing is armed. It is only a hint: the decisions
// themselves are made on FaultState under its mutex.
std::atomic<bool> g_active{false};

// The object is never freed, so a file that is closed while static objects are being destroyed
// still finds a live mutex.
FaultState& state() {
    static auto* s = new FaultState();
    return *s;
}

// The caller holds s.mutex. This must run after any change that could switch a condition on or
// off, or the callbacks would keep taking the wrong branch.
void refresh_active(const FaultState& s) {
    g_active.store(s.plan.ops != 0 || s.recording || s.disk_full || s.power_cut,
                   std::memory_order_relaxed);
}

// The handle SQLite sees. base has to stay the first member because SQLite's sqlite3_file pointer
// is cast straight to ShimFile; real points further into the same allocation.
struct ShimFile {
    sqlite3_file base;
    sqlite3_file* real;
    std::string path;
};

sqlite3_vfs* g_unix = nullptr;
sqlite3_vfs g_shim;

ShimFile* shim(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f); }

// Rounds the size of ShimFile up to a multiple of 16 so that the real handle behind it is aligned.
// A size of 56 gives 56 + 15 = 71, which is masked down to 64.
std::size_t real_offset() { return (sizeof(ShimFile) + 15) & ~std::size_t{15}; }

// SQLITE_OK to go on, else the code the call fails with.
int admit(FaultOp op, int io_error) {
    if (!g_active.load(std::memory_order_relaxed)) return SQLITE_OK;
    FaultState& s = state();
    std::lock_guard lock(s.mutex);
    // Checked ahead of the plan, so calls after the cut fail without being counted.
    if (s.power_cut) return io_error;
    if ((s.plan.ops & op) == 0) return SQLITE_OK;
    ++s.calls;
    // With fail_at 3, calls 1 and 2 pass and call 3 fails; later ones fail too only if the plan is
    // sticky. With fail_at 0 nothing fails, but calls are still counted, which tells a test how
    // many points there are to fail at.
    bool hit = s.plan.fail_at > 0 && (s.calls == s.plan.fail_at || (s.fired && s.plan.sticky));
    if (!hit) return SQLITE_OK;
    s.fired = true;
    // g_active needs no refresh here, since plan.ops is non-zero whenever this line is reached.
    if (s.plan.power_loss) s.power_cut = true;
    return s.plan.full ? SQLITE_FULL : io_error;
}

sqlite3_int64 real_size(sqlite3_file* real) {
    sqlite3_int64 size = 0;
    if (real->pMethods->xFileSize(real, &size) != SQLITE_OK) return -1;
    return size;
}

// Keeps what [offset, offset + amount) held, for a later power cut; false when that cannot be
// read (the call then fails rather than become unrecoverable).
bool remember(ShimFile* file, std::int64_t offset, std::int64_t amount) {
    FaultState& s = state();
    {
        // The lock is dropped again before the file is read below, so other files are not held up
        // by this I/O.
        std::lock_guard lock(s.mutex);
        if (!s.recording) return true;
    }
    sqlite3_int64 size = real_size(file->real);
    if (size < 0) return false;
    Undo undo;
    undo.offset = offset;
    undo.size_before = size;
    // Only bytes that exist can be saved. For a 100-byte file, a write of 50 bytes at offset 80
    // keeps bytes 80 to 99, and size_before of 100 takes care of the growth.
    std::int64_t end = std::min<std::int64_t>(offset + amount, size);
    if (end > offset) {
        undo.bytes.resize(std::size_t(end - offset));
        int rc = file->real->pMethods->xRead(file->real, undo.bytes.data(), int(undo.bytes.size()),
                                             offset);
        if (rc != SQLITE_OK) return false;
    }
    std::lock_guard lock(s.mutex);
    s.undo[file->path].push_back(std::move(undo));
    return true;
}

int shim_close(sqlite3_file* f) {
    ShimFile* file = shim(f);
    int rc = file->real->pMethods ? file->real->pMethods->xClose(file->real) : SQLITE_OK;
    // SQLite releases the handle as raw memory, so the destructor has to be called by hand to free
    // path.
    file->~ShimFile();
    return rc;
}

int shim_read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    if (int rc = admit(kFaultRead, SQLITE_IOERR_READ); rc != SQLITE_OK) return rc;
    return shim(f)->real->pMethods->xRead(shim(f)->real, buffer, amount, offset);
}

int shim_write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    ShimFile* file = shim(f);
    if (int rc = admit(kFaultWrite, SQLITE_IOERR_WRITE); rc != SQLITE_OK) return rc;
    if (g_active.load(std::memory_order_relaxed)) {
        bool full = false;
        {
            std::lock_guard lock(state().mutex);
            full = state().disk_full;
        }
        // Only growth is refused. In a 4096-byte file, a 4096-byte write at offset 0 goes through,
        // while the same write at offset 4096 returns SQLITE_FULL.
        if (full && offset + amount > real_size(file->real)) return SQLITE_FULL;
        if (!remember(file, offset, amount)) return SQLITE_IOERR_WRITE;
    }
    return file->real->pMethods->xWrite(file->real, buffer, amount, offset);
}

int shim_truncate(sqlite3_file* f, sqlite3_int64 size) {
    ShimFile* file = shim(f);
    if (int rc = admit(kFaultTruncate, SQLITE_IOERR_TRUNCATE); rc != SQLITE_OK) return rc;
    if (g_active.load(std::memory_order_relaxed)) {
        sqlite3_int64 now = real_size(file->real);
        // A shrinking file loses the range from size to now, so that range is saved. In the other
        // case no bytes are lost, and an empty record keeps just the old size.
        if (now > size && !remember(file, size, now - size)) return SQLITE_IOERR_TRUNCATE;
        if (now <= size && !remember(file, size, 0)) return SQLITE_IOERR_TRUNCATE;
    }
    return file->real->pMethods->xTruncate(file->real, size);
}

int shim_sync(sqlite3_file* f, int flags) {
    ShimFile* file = shim(f);
    if (int rc = admit(kFaultSync, SQLITE_IOERR_FSYNC); rc != SQLITE_OK) return rc;
    int rc = file->real->pMethods->xSync(file->real, flags);
    // Synced content survives a power cut, so its undo records are dropped. After a failed sync
    // they stay and can still be rolled back.
    if (rc == SQLITE_OK && g_active.load(std::memory_order_relaxed)) {
        std::lock_guard lock(state().mutex);
        state().undo.erase(file->path);
    }
    return rc;
}

// This call and the other plain forwards below skip admit, so they keep working after a simulated
// power cut; unlocking is one of them.
int shim_file_size(sqlite3_file* f, sqlite3_int64* size) {
    return shim(f)->real->pMethods->xFileSize(shim(f)->real, size);
}
int shim_lock(sqlite3_file* f, int level) {
    if (int rc = admit(kFaultLock, SQLITE_IOERR_LOCK); rc != SQLITE_OK) return rc;
    return shim(f)->real->pMethods->xLock(shim(f)->real, level);
}
int shim_unlock(sqlite3_file* f, int level) {
    return shim(f)->real->pMethods->xUnlock(shim(f)->real, level);
}
int shim_check_reserved(sqlite3_file* f, int* out) {
    return shim(f)->real->pMethods->xCheckReservedLock(shim(f)->real, out);
}
int shim_file_control(sqlite3_file* f, int op, void* arg) {
    return shim(f)->real->pMethods->xFileControl(shim(f)->real, op, arg);
}
int shim_sector_size(sqlite3_file* f) {
    return shim(f)->real->pMethods->xSectorSize(shim(f)->real);
}
int shim_device(sqlite3_file* f) {
    return shim(f)->real->pMethods->xDeviceCharacteristics(shim(f)->real);
}
int shim_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return shim(f)->real->pMethods->xShmMap(shim(f)->real, region, size, extend, out);
}
int shim_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return shim(f)->real->pMethods->xShmLock(shim(f)->real, offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* f) { shim(f)->real->pMethods->xShmBarrier(shim(f)->real); }
int shim_shm_unmap(sqlite3_file* f, int del) {
    return shim(f)->real->pMethods->xShmUnmap(shim(f)->real, del);
}

// Version 2 includes the shared-memory calls that WAL mode needs but not the two memory-mapping
// calls, which stay null. Page reads therefore go through shim_read, where they can be made to
// fail.
const sqlite3_io_methods kShimMethods = {2,
                                         shim_close,
                                         shim_read,
                                         shim_write,
                                         shim_truncate,
                                         shim_sync,
                                         shim_file_size,
                                         shim_lock,
                                         shim_unlock,
                                         shim_check_reserved,
                                         shim_file_control,
                                         shim_sector_size,
                                         shim_device,
                                         shim_shm_map,
                                         shim_shm_lock,
                                         shim_shm_barrier,
                                         shim_shm_unmap,
                                         nullptr,
                                         nullptr};

int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    // SQLite calls xClose after a failed open if pMethods is set. It stays null until the real
    // open has succeeded, so the early return below can clean up by itself.
    f->pMethods = nullptr;
    auto* file = new (f) ShimFile();
    file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + real_offset());
    // Zeroed so that a failed real open that never set pMethods is seen as having nothing to
    // close.
    std::memset(file->real, 0, std::size_t(g_unix->szOsFile));
    if (name != nullptr) file->path = name;
    int rc = g_unix->xOpen(g_unix, name, file->real, flags, out_flags);
    if (rc != SQLITE_OK) {
        if (file->real->pMethods) file->real->pMethods->xClose(file->real);
        file->~ShimFile();
        return rc;
    }
    f->pMethods = &kShimMethods;
    return SQLITE_OK;
}

int shim_delete(sqlite3_vfs*, const char* name, int sync_dir) {
    if (g_active.load(std::memory_order_relaxed)) {
        std::lock_guard lock(state().mutex);
        if (state().power_cut) return SQLITE_IOERR_DELETE;
        // The records are kept by path. Left in place, they would be written into a new file
        // created later under the same name.
        state().undo.erase(name);
    }
    return g_unix->xDelete(g_unix, name, sync_dir);
}
int shim_access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_unix->xAccess(g_unix, name, flags, out);
}
int shim_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_unix->xFullPathname(g_unix, name, size, out);
}
int shim_randomness(sqlite3_vfs*, int size, char* out) {
    return g_unix->xRandomness(g_unix, size, out);
}
int shim_sleep(sqlite3_vfs*, int micros) { return g_unix->xSleep(g_unix, micros); }
int shim_current_time(sqlite3_vfs*, double* out) { return g_unix->xCurrentTime(g_unix, out); }
int shim_last_error(sqlite3_vfs*, int size, char* out) {
    return g_unix->xGetLastError ? g_unix->xGetLastError(g_unix, size, out) : 0;
}
int shim_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
    return g_unix->xCurrentTimeInt64(g_unix, out);
}

}  // namespace

// Must run before any file is opened through the layer, because every callback forwards to g_unix.
// Members not set below stay null from the memset.
sqlite3_vfs* fault_vfs_over(sqlite3_vfs* unix_vfs) {
    g_unix = unix_vfs;
    std::memset(&g_shim, 0, sizeof(g_shim));
    g_shim.iVersion = 2;
    // SQLite allocates this many bytes per file: the shim, its padding and the real handle behind
    // it.
    g_shim.szOsFile = int(real_offset()) + unix_vfs->szOsFile;
    g_shim.mxPathname = unix_vfs->mxPathname;
    g_shim.zName = "zevadev-fault-layer";
    g_shim.xOpen = shim_open;
    g_shim.xDelete = shim_delete;
    g_shim.xAccess = shim_access;
    g_shim.xFullPathname = shim_full_pathname;
    g_shim.xRandomness = shim_randomness;
    g_shim.xSleep = shim_sleep;
    g_shim.xCurrentTime = shim_current_time;
    g_shim.xGetLastError = shim_last_error;
    g_shim.xCurrentTimeInt64 = shim_current_time_int64;
    return &g_shim;
}

}  // namespace detail

using detail::state;

// Restarts the count but leaves a power cut, recording and the disk-full setting as they were.
void arm_fault(const FaultPlan& plan) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.plan = plan;
    s.calls = 0;
    s.fired = false;
    detail::refresh_active(s);
}

// calls and fired are kept, so a test can disarm first and read the results afterwards.
void disarm_fault() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.plan = FaultPlan{};
    detail::refresh_active(s);
}

std::int64_t fault_calls() {
    std::lock_guard lock(state().mutex);
    return state().calls;
}

bool fault_fired() {
    std::lock_guard lock(state().mutex);
    return state().fired;
}

void begin_power_loss_recording() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.undo.clear();
    s.recording = true;
    s.power_cut = false;
    detail::refresh_active(s);
}

// Rolls the recorded files back to their last synced state and then returns to normal operation.
// It works on the paths directly, not through the VFS.
void simulate_power_loss() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (auto& [path, undos] : s.undo) {
        // Without O_CREAT, a file that no longer exists is skipped instead of being created again.
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // Newest first, because each record describes the file as it stood just before its own
        // call. If a 100-byte file grew to 130 and then to 150, the sizes are set back to 130 and
        // then to 100.
        for (auto it = undos.rbegin(); it != undos.rend(); ++it) {
            if (!it->bytes.empty()) {
                (void)::pwrite(fd, it->bytes.data(), it->bytes.size(), off_t(it->offset));
            }
            (void)::ftruncate(fd, off_t(it->size_before));
        }
        ::close(fd);
    }
    s.undo.clear();
    s.recording = false;
    s.power_cut = false;
    s.plan = FaultPlan{};
    detail::refresh_active(s);
}

void set_disk_full(bool full) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.disk_full = full;
    detail::refresh_active(s);
}

}  // namespace zevadev::platform
