/*
 * Turns logind's sleep signal and the application's palette changes into two callbacks: one is
 * told whether the window colour is dark, the other runs on waking.
 */
#include "system_watch.hpp"

#include <QDBusConnection>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace zevadev::ui {

SystemWatch::SystemWatch(std::function<void(bool)> appearance, std::function<void()> resumed)
    : appearance_(std::move(appearance)), resumed_(std::move(resumed)) {
    QDBusConnection::systemBus().connect("org.freedesktop.login1", "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                                         SLOT(prepare_for_sleep(bool)));
    // The filter hangs on the application object, so without one no palette change is reported.
    if (qApp) qApp->installEventFilter(this);
}

bool SystemWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && appearance_)
        appearance_(QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5);
    // The base filter returns false, so the event still reaches its target.
    return QObject::eventFilter(watched, event);
}

void SystemWatch::prepare_for_sleep(bool going_to_sleep) {
    if (!going_to_sleep && resumed_) resumed_();
}

}  // namespace zevadev::ui
