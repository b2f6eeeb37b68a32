/*
 * Keeps one process-wide auto-run reader behind a mutex: installing replaces it, and asking for it
 * returns a shared copy, null before the first install, which keeps a caller's reader alive after
 * a replacement.
 */
#include "zevadev/desktop_cloud/table_auto_run.hpp"

#include <mutex>

namespace zevadev::desktop_cloud {

namespace {

struct ReaderSlot {
    std::mutex mutex;
    std::shared_ptr<CloudTableAutoRunReader> reader;
};

ReaderSlot& reader_slot() {
    static ReaderSlot slot;
    return slot;
}

}  // namespace

void install_cloud_table_auto_run_reader(std::shared_ptr<CloudTableAutoRunReader> reader) {
    auto& slot = reader_slot();
    std::lock_guard lock(slot.mutex);
    slot.reader = std::move(reader);
}

std::shared_ptr<CloudTableAutoRunReader> installed_cloud_table_auto_run_reader() {
    auto& slot = reader_slot();
    std::lock_guard lock(slot.mutex);
    return slot.reader;
}

}  // namespace zevadev::desktop_cloud
