#pragma once

// What the toolkit asks of the desktop: URLs, file manager, notifications, clipboard, menus,
// prompts and file dialogs. The desktop form talks to Qt and D-Bus; tests use FakePlatform.

#include "zevadev/ui/geometry.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::ui {

struct Notification {
    std::string title;
    std::string body;
};

enum class PromptLevel { Info, Warning, Critical };

enum class EditRole { None, Undo, Redo, Cut, Copy, Paste, SelectAll };

struct MenuItem {
    std::string caption;  // empty for a separator
    std::string action;   // the action name it dispatches
    EditRole role = EditRole::None;
    bool separator = false;
    static MenuItem item(std::string caption, std::string action, EditRole role = EditRole::None) {
        return {std::move(caption), std::move(action), role, false};
    }
    static MenuItem divider() { return {{}, {}, EditRole::None, true}; }
};

struct Menu {
    std::string name;
    std::vector<MenuItem> items;
};

struct FileDialogOptions {
    std::string title;
    std::string directory;
    bool save = false;
    std::vector<std::string> name_filters;  // "CSV files (*.csv)"
};

enum class Appearance { Light, Dark };

class Platform {
public:
    virtual ~Platform() = default;
    virtual void open_url(std::string_view url) = 0;
    virtual void reveal_path(std::string_view path) = 0;
    virtual void show_notification(const Notification& n) = 0;
    virtual std::optional<std::string> read_clipboard() = 0;
    virtual void write_clipboard(const std::string& text) = 0;
    virtual void set_menus(std::vector<Menu> menus) = 0;
    // Answers with the index of the chosen answer, or none when dismissed.
    virtual void prompt(PromptLevel level, const std::string& message,
                        const std::optional<std::string>& detail,
                        const std::vector<std::string>& answers,
                        std::function<void(std::optional<std::size_t>)> done) = 0;
    virtual void choose_file(const FileDialogOptions& options,
                             std::function<void(std::optional<std::string>)> done) = 0;
    virtual std::optional<Bounds> primary_display() const = 0;
    virtual Appearance appearance() const = 0;
    // Whether windows get a native surface (false in headless tests).
    virtual bool native_windows() const = 0;
    // Makes this program the desktop's handler of "<scheme>:" links.
    virtual void register_url_scheme(std::string_view scheme, std::string_view desktop_file_id) = 0;
    // Starts reporting appearance changes and resumes from sleep (from the event loop).
    virtual void watch_system(std::function<void(Appearance)> appearance_changed,
                              std::function<void()> resumed) = 0;
};

// The desktop platform over Qt (clipboard, dialogs, URLs) and D-Bus (notifications, file
// manager). Needs a QApplication.
std::unique_ptr<Platform> make_desktop_platform();

}  // namespace zevadev::ui
