/*
 * Keeps element state alive between frames by having find carry an entry from previous_ to
 * current_ when its path is looked up, so that end_frame can destroy the entries nobody asked for
 * during the frame.
 */
#include "zevadev/ui/element_state.hpp"

#include "zevadev/platform/assert.hpp"

#include <cxxabi.h>

#include <cstdlib>

namespace zevadev::ui {

std::string ElementStateStore::demangle(const char* mangled) {
    int status = 0;
    char* out = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string s = status == 0 && out ? out : mangled;
    std::free(out);
    return s;
}

ElementStateStore::Entry* ElementStateStore::find(const std::string& path, std::type_index type,
                                                  const std::string& requested) {
    auto it = current_.find(path);
    if (it == current_.end()) {
        auto old = previous_.find(path);
        if (old == previous_.end()) return nullptr;
        // Moving the entry over marks it as used in this frame; left in previous_, it would be
        // destroyed by the next end_frame.
        it = current_.insert_or_assign(path, std::move(old->second)).first;
        previous_.erase(old);
    }
    if (it->second.type != type) {
        std::string message = "invalid element state type for id, requested " + requested;
        ::zevadev::platform::fatal(message, __FILE__, __LINE__);
    }
    return &it->second;
}

void ElementStateStore::end_frame() {
    // Swap first so that destructors of released state may look up state of their own.
    auto released = std::exchange(previous_, std::exchange(current_, {}));
    released.clear();
}

}  // namespace zevadev::ui
