/*
 * Requests go into public lists in call order, while the clipboard, menus, display and appearance
 * are plain values that hold the latest setting. Prompts and file dialogs finish synchronously:
 * the callback has already run when the call returns, with the front of the matching queue or
 * nullopt once that queue is empty. Desktop changes happen only when a test plays them, through
 * the observers that were registered last. Nothing here locks, so calls from several threads need
 * outside ordering.
 */
#pragma once

// A platform for tests: records what the program asked of the desktop and answers prompts and
// file dialogs from queues the test fills.

#include "zevadev/ui/platform.hpp"

#include <deque>

namespace zevadev::ui {

class FakePlatform final : public Platform {
public:
    // Filled by position in prompt(), so the field order must match the initializer there.
    struct PromptRecord {
        PromptLevel level;
        std::string message;
        std::optional<std::string> detail;
        std::vector<std::string> answers;
    };

    void open_url(std::string_view url) override { opened_urls.emplace_back(url); }
    void reveal_path(std::string_view path) override { revealed_paths.emplace_back(path); }
    void show_notification(const Notification& n) override { notifications.push_back(n); }
    std::optional<std::string> read_clipboard() override { return clipboard; }
    void write_clipboard(const std::string& text) override { clipboard = text; }
    void set_menus(std::vector<Menu> m) override { menus = std::move(m); }
    void prompt(PromptLevel level, const std::string& message,
                const std::optional<std::string>& detail, const std::vector<std::string>& answers,
                std::function<void(std::optional<std::size_t>)> done) override {
        // Recorded before the callback runs, so a prompt opened from inside it is listed after
        // this one.
        prompts.push_back({level, message, detail, answers});
        std::optional<std::size_t> answer;
        if (!prompt_answers.empty()) {
            answer = prompt_answers.front();
            // Popped before done runs, so a nested prompt takes the next answer. With {1, nullopt}
            // queued, three prompts get 1, nullopt and nullopt.
            prompt_answers.pop_front();
        }
        done(answer);
    }
    void choose_file(const FileDialogOptions& options,
                     std::function<void(std::optional<std::string>)> done) override {
        file_dialogs.push_back(options);
        // A desktop chooser runs an event loop of its own while it is open.
        if (while_choosing) while_choosing();
        // The queue is read only after while_choosing returns, so that hook can still supply the
        // answer for this dialog.
        std::optional<std::string> answer;
        if (!file_answers.empty()) {
            answer = file_answers.front();
            file_answers.pop_front();
        }
        done(answer);
    }
    std::optional<Bounds> primary_display() const override { return display; }
    Appearance appearance() const override { return system_appearance; }
    bool native_windows() const override { return false; }
    void register_url_scheme(std::string_view scheme, std::string_view desktop_file_id) override {
        // Stored as "scheme=desktop_file_id", one entry per call, repeats included.
        url_schemes.emplace_back(std::string(scheme) + "=" + std::string(desktop_file_id));
    }
    void watch_system(std::function<void(Appearance)> appearance_changed,
                      std::function<void()> resumed) override {
        appearance_observer = std::move(appearance_changed);
        resume_observer = std::move(resumed);
    }
    // Plays the desktop: a changed appearance or a resume from sleep.
    void change_appearance(Appearance a) {
        // Set before the observer runs, so a call to appearance() from inside it returns the new
        // value.
        system_appearance = a;
        if (appearance_observer) appearance_observer(a);
    }
    void resume() {
        if (resume_observer) resume_observer();
    }

    std::vector<std::string> opened_urls;
    std::vector<std::string> revealed_paths;
    std::vector<Notification> notifications;
    std::optional<std::string> clipboard;
    std::vector<Menu> menus;
    std::vector<PromptRecord> prompts;
    // A queued nullopt reaches the callback just as an empty queue does, but uses up one entry.
    std::deque<std::optional<std::size_t>> prompt_answers;
    std::vector<FileDialogOptions> file_dialogs;
    std::deque<std::optional<std::string>> file_answers;
    std::function<void()> while_choosing;
    std::optional<Bounds> display = Bounds{{0, 0}, {1920, 1080}};
    Appearance system_appearance = Appearance::Light;
    std::vector<std::string> url_schemes;
    std::function<void(Appearance)> appearance_observer;
    std::function<void()> resume_observer;
};

}  // namespace zevadev::ui
