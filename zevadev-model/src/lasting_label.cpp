/*
 * Stores each distinct text once in a mutex-guarded static set, whose nodes do not move, so
 * returned pointers outlast the call.
 */
#include "zevadev/model/lasting_label.hpp"

#include <mutex>
#include <set>
#include <string>

namespace zevadev::model {

const char* lasting_label(std::string_view text) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> texts;
    std::lock_guard lock(mutex);
    auto it = texts.find(text);
    if (it == texts.end()) it = texts.emplace(text).first;
    return it->c_str();
}

}  // namespace zevadev::model
