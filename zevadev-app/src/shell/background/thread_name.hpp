#pragma once

#include <pthread.h>

#include <string>
#include <string_view>

namespace zevadev::app {

// Names the calling thread; the system keeps at most 15 bytes of a name and refuses longer
// ones outright, so the name is cut to fit.
inline void name_this_thread(std::string_view name) {
    const std::string kept(name.substr(0, 15));
    pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace zevadev::app
