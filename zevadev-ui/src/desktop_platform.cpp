/*
 * Implements the platform services for a Linux desktop with Qt, D-Bus and xdg-mime. Some calls
 * return before the work is done, such as prompts, notifications and scheme registration, while
 * choose_file and reveal_path hold the caller until they have an outcome. Results that may be
 * missing are passed as an empty optional. The object owns the system watcher, so watching lasts
 * no longer than the platform itself.
 */
#include "zevadev/ui/platform.hpp"

#include "system_watch.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

namespace zevadev::ui {
namespace {

class DesktopPlatform final : public Platform {
public:
    void open_url(std::string_view url) override {
        QDesktopServices::openUrl(
            QUrl(QString::fromUtf8(url.data(), static_cast<int>(url.size()))));
    }

    void reveal_path(std::string_view path) override {
        // The file manager's D-Bus service selects the file; without it, open the folder.
        QUrl file =
            QUrl::fromLocalFile(QString::fromUtf8(path.data(), static_cast<int>(path.size())));
        QDBusMessage m = QDBusMessage::createMethodCall(
            "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems");
        m << QStringList{file.toString()} << QString();
        // Waits up to 2000 ms for the reply, because the fallback depends on it. A missing service
        // and a timeout both arrive as an error message, and then the parent folder is opened
        // without selecting the file.
        QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, 2000);
        if (reply.type() == QDBusMessage::ErrorMessage)
            QDesktopServices::openUrl(
                QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath()));
    }

    void show_notification(const Notification& n) override {
        QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                        "/org/freedesktop/Notifications",
                                                        "org.freedesktop.Notifications", "Notify");
        // The order and types of these arguments must match the Notify signature. The 0u is
        // unsigned because the id of a notification to replace is a uint32, and 0 means a new one;
        // the empty list and map stand for no actions and no hints; -1 leaves the display time to
        // the server.
        m << QString("zevadev") << 0u << QString() << QString::fromStdString(n.title)
          << QString::fromStdString(n.body) << QStringList() << QVariantMap() << -1;
        // Does not wait for the reply or look at it, so a failed notification goes unreported.
        QDBusConnection::sessionBus().asyncCall(m);
    }

    std::optional<std::string> read_clipboard() override {
        QString t = QGuiApplication::clipboard()->text();
        // Only a null string counts as no text; an empty but non-null one is returned as an empty
        // string.
        if (t.isNull()) return std::nullopt;
        return t.toStdString();
    }
    void write_clipboard(const std::string& text) override {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    }
    void set_menus(std::vector<Menu> menus) override {
        // Linux desktops show no global menu bar for us; the menus stay available to the
        // program's own menu views.
        menus_ = std::move(menus);
    }

    void prompt(PromptLevel level, const std::string& message,
                const std::optional<std::string>& detail, const std::vector<std::string>& answers,
                std::function<void(std::optional<std::size_t>)> done) override {
        // The box is shown with open(), which returns at once, so it must outlive this function.
        // WA_DeleteOnClose makes it delete itself when it closes.
        auto* box = new QMessageBox();
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setIcon(level == PromptLevel::Critical  ? QMessageBox::Critical
                     : level == PromptLevel::Warning ? QMessageBox::Warning
                                                     : QMessageBox::Information);
        box->setText(QString::fromStdString(message));
        if (detail) box->setInformativeText(QString::fromStdString(*detail));
        std::vector<QAbstractButton*> buttons;
        for (const auto& a : answers)
            buttons.push_back(box->addButton(QString::fromStdString(a), QMessageBox::AcceptRole));
        // Shared by both handlers below, so that a box that was answered does not report a second,
        // empty result when it is destroyed.
        auto answered = std::make_shared<bool>(false);
        QObject::connect(box, &QMessageBox::buttonClicked,
                         [buttons, done, answered](QAbstractButton* b) {
                             for (std::size_t i = 0; i < buttons.size(); ++i)
                                 if (buttons[i] == b) {
                                     *answered = true;
                                     // Reports the position in answers, whatever order the buttons
                                     // appear in: for "Save" and "Discard", a click on the second
                                     // gives 1.
                                     done(i);
                                     return;
                                 }
                         });
        // Covers a box that goes away without one of the given answers. With an empty answers list
        // Qt supplies its own OK button, which matches nothing above, so the result also comes
        // from here.
        QObject::connect(box, &QObject::destroyed, [done, answered] {
            if (!*answered) done(std::nullopt);
        });
        box->open();
    }

    void choose_file(const FileDialogOptions& o,
                     std::function<void(std::optional<std::string>)> done) override {
        // QFileDialog goes through the desktop portal where the platform theme offers it.
        QString filter;
        for (const auto& f : o.name_filters) {
            // Qt separates filters with two semicolons, as in "Images (*.png);;Text (*.txt)".
            if (!filter.isEmpty()) filter += ";;";
            filter += QString::fromStdString(f);
        }
        // These static dialogs run their own event loop until the user finishes, so done is called
        // before choose_file returns, unlike in prompt. An empty path means the dialog was
        // cancelled.
        QString path =
            o.save ? QFileDialog::getSaveFileName(nullptr, QString::fromStdString(o.title),
                                                  QString::fromStdString(o.directory), filter)
                   : QFileDialog::getOpenFileName(nullptr, QString::fromStdString(o.title),
                                                  QString::fromStdString(o.directory), filter);
        if (path.isEmpty())
            done(std::nullopt);
        else
            done(path.toStdString());
    }

    std::optional<Bounds> primary_display() const override {
        QScreen* s = QGuiApplication::primaryScreen();
        if (!s) return std::nullopt;
        QRect g = s->geometry();
        return Bounds{{static_cast<double>(g.x()), static_cast<double>(g.y())},
                      {static_cast<double>(g.width()), static_cast<double>(g.height())}};
    }
    Appearance appearance() const override {
        QColor window = QGuiApplication::palette().color(QPalette::Window);
        // Derives the appearance from the window background: a lightness of 0.2 gives Dark, and
        // exactly 0.5 gives Light.
        return window.lightnessF() < 0.5 ? Appearance::Dark : Appearance::Light;
    }
    bool native_windows() const override { return true; }

    // A scheme "foo" is registered as the type x-scheme-handler/foo. The process runs detached and
    // its result is not checked.
    void register_url_scheme(std::string_view scheme, std::string_view desktop_file_id) override {
        // Arguments go to xdg-mime as a list, never through a shell.
        QProcess::startDetached(
            "xdg-mime",
            {"default",
             QString::fromUtf8(desktop_file_id.data(), static_cast<int>(desktop_file_id.size())),
             "x-scheme-handler/" +
                 QString::fromUtf8(scheme.data(), static_cast<int>(scheme.size()))});
    }

    void watch_system(std::function<void(Appearance)> appearance_changed,
                      std::function<void()> resumed) override {
        // Calling this again replaces the earlier watcher, so only the latest pair of callbacks
        // stays in use.
        watch_ = std::make_unique<SystemWatch>(
            [cb = std::move(appearance_changed)](bool dark) {
                cb(dark ? Appearance::Dark : Appearance::Light);
            },
            std::move(resumed));
    }

private:
    std::vector<Menu> menus_;
    std::unique_ptr<SystemWatch> watch_;
};

}  // namespace

std::unique_ptr<Platform> make_desktop_platform() { return std::make_unique<DesktopPlatform>(); }

}  // namespace zevadev::ui
