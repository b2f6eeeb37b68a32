#pragma once

#include <QObject>

#include <functional>

namespace zevadev::ui {

// Watches the session for resume-from-sleep (logind's PrepareForSleep(false) on the system bus)
// and for palette changes of the application (a light or dark desktop).
class SystemWatch final : public QObject {
    Q_OBJECT

public:
    SystemWatch(std::function<void(bool dark)> appearance, std::function<void()> resumed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void prepare_for_sleep(bool going_to_sleep);

private:
    std::function<void(bool)> appearance_;
    std::function<void()> resumed_;
};

}  // namespace zevadev::ui
