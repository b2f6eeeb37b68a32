#pragma once

// A way for a thread of our own to hand work to the UI thread that can be closed: once the
// owner is gone (the shell's release closes it), posts are refused, so nothing is queued on a
// toolkit that may be going away. Closing waits for a post under way.

#include <functional>
#include <mutex>
#include <utility>

#include "zevadev/ui/app.hpp"

namespace zevadev::app {

class UiPost {
public:
    explicit UiPost(ui::App& app) : app_(&app) {}

    // False once closed (the work is dropped). The work runs on the UI thread with the app.
    bool post(std::function<void(ui::App&)> work) {
        std::lock_guard lock(mutex_);
        if (!app_) return false;
        ui::App* app = app_;
        app->executors().foreground().post([app, work = std::move(work)] { work(*app); });
        return true;
    }
    void close() {
        std::lock_guard lock(mutex_);
        app_ = nullptr;
    }
    bool closed() {
        std::lock_guard lock(mutex_);
        return app_ == nullptr;
    }

private:
    std::mutex mutex_;
    ui::App* app_;
};

}  // namespace zevadev::app
