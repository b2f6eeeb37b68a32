#pragma once

// Element state: values kept per element id path while consecutive frames draw the element.
//
// Design notes
// - Two generations: `previous_` holds what the last finished frame used, `current_` what the
//   frame being built has used so far. A lookup moves an entry from previous to current or makes
//   a new one; `end_frame` drops whatever stayed in previous (elements the new frame did not
//   draw) and makes current the new previous.
// - Invariant: one type per path. Asking for another type under a path that holds a value ends
//   the process with "invalid element state type for id, requested <type>".

#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace zevadev::ui {

class ElementStateStore {
public:
    template <class S, class Init>
    S& get_or_insert(const std::string& path, Init&& init) {
        Entry* e = find(path, typeid(S), type_name<S>());
        if (!e) {
            Entry fresh{typeid(S),
                        std::shared_ptr<void>(new S(std::forward<Init>(init)()),
                                              [](void* p) { delete static_cast<S*>(p); })};
            e = &current_.insert_or_assign(path, std::move(fresh)).first->second;
        }
        return *static_cast<S*>(e->value.get());
    }

    // Releases state the finished frame did not draw.
    void end_frame();
    std::size_t size() const { return current_.size() + previous_.size(); }
    bool contains(const std::string& path) const {
        return current_.count(path) > 0 || previous_.count(path) > 0;
    }

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> value;
    };
    template <class S>
    static std::string type_name() {
        return demangle(typeid(S).name());
    }
    static std::string demangle(const char* mangled);
    // The entry under path for this frame (moved from the previous one if needed), or null.
    Entry* find(const std::string& path, std::type_index type, const std::string& requested);

    std::unordered_map<std::string, Entry> current_, previous_;
};

}  // namespace zevadev::ui
