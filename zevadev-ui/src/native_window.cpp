/*
 * Connects a toolkit window to Qt in both directions. QtWindow turns Qt events into calls on the
 * toolkit window and paints its current frame, while QtSurface owns the QtWindow and carries out
 * the toolkit's requests such as showing, titling or hiding it. After each mouse, wheel, key or
 * input method event, queued foreground tasks run and then redraws are flushed. QtWindow keeps a
 * plain reference, so the toolkit window must outlive the surface.
 */
#include "native_window.hpp"

#include "input_method.hpp"
#include "paint.hpp"
#include "zevadev/ui/app.hpp"

#include <QCursor>
#include <chrono>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QWheelEvent>

namespace zevadev::ui {
namespace {

Modifiers mods(Qt::KeyboardModifiers m) {
    return {(m & Qt::ControlModifier) != 0, (m & Qt::AltModifier) != 0,
            (m & Qt::ShiftModifier) != 0};
}
MouseButton button(Qt::MouseButton b) {
    if (b == Qt::RightButton) return MouseButton::Right;
    if (b == Qt::MiddleButton) return MouseButton::Middle;
    return MouseButton::Left;
}

class QtWindow final : public QRasterWindow {
public:
    explicit QtWindow(zevadev::ui::Window& w) : window_(w) {
        const auto& o = w.options();
        setTitle(QString::fromStdString(o.title));
        setMinimumSize(
            QSize(static_cast<int>(o.min_size.width), static_cast<int>(o.min_size.height)));
        auto b = w.bounds();
        setGeometry(static_cast<int>(b.left()), static_cast<int>(b.top()),
                    static_cast<int>(b.size.width), static_cast<int>(b.size.height));
        if (!o.resizable) setFlag(Qt::MSWindowsFixedSizeDialogHint);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The frame is rebuilt only when something changed, so a repaint asked for by the system
        // reuses the last one. This comes before the painter is opened on the window.
        if (window_.dirty()) window_.draw();
        QPainter p(this);
        // The theme's background is filled without its alpha, so the window is always painted
        // opaque; a fully transparent background falls back to white.
        p.fillRect(QRect(QPoint(0, 0), size()),
                   window_.app().theme().color("background").a > 0
                       ? QColor::fromRgbF(window_.app().theme().color("background").r,
                                          window_.app().theme().color("background").g,
                                          window_.app().theme().color("background").b)
                       : QColor(Qt::white));
        paint_frame(window_.frame(), p,
                    std::chrono::duration<double, std::milli>(window_.app().clock().now()).count());
    }
    void resizeEvent(QResizeEvent* e) override {
        window_.resize(
            {static_cast<double>(e->size().width()), static_cast<double>(e->size().height())});
        QRasterWindow::resizeEvent(e);
    }
    void mousePressEvent(QMouseEvent* e) override {
        window_.mouse_down(
            {{e->position().x(), e->position().y()}, button(e->button()), mods(e->modifiers()), 1});
        after_input();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        window_.mouse_up(
            {{e->position().x(), e->position().y()}, button(e->button()), mods(e->modifiers()), 1});
        after_input();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        std::optional<MouseButton> pressed;
        // Only the left button is reported as held during a move; dragging with another button
        // looks like a plain move.
        if (e->buttons() & Qt::LeftButton) pressed = MouseButton::Left;
        Point at{e->position().x(), e->position().y()};
        window_.mouse_move({at, pressed, mods(e->modifiers())});
        after_input();
        // Looked up after the handlers and queued tasks have run, so the shape matches the state
        // they left.
        setCursor(shape(window_.cursor_at(at)));
    }
    static Qt::CursorShape shape(CursorStyle c) {
        switch (c) {
            case CursorStyle::Default: return Qt::ArrowCursor;
            case CursorStyle::Pointer: return Qt::PointingHandCursor;
            case CursorStyle::Text: return Qt::IBeamCursor;
            case CursorStyle::ResizeColumn: return Qt::SplitHCursor;
            case CursorStyle::ResizeRow: return Qt::SplitVCursor;
            case CursorStyle::Grab: return Qt::OpenHandCursor;
            case CursorStyle::Grabbing: return Qt::ClosedHandCursor;
            case CursorStyle::NotAllowed: return Qt::ForbiddenCursor;
        }
        return Qt::ArrowCursor;
    }
    // Touchpads that report pixels are followed exactly. Otherwise 120 units, one usual wheel
    // notch, become 48 pixels, and half a notch of 60 becomes 24. The sign is flipped because Qt
    // reports turning the wheel up as positive, while the toolkit is given a negative y for it.
    void wheelEvent(QWheelEvent* e) override {
        QPointF d = e->pixelDelta().isNull() ? QPointF(e->angleDelta()) / 120.0 * 48.0
                                             : QPointF(e->pixelDelta());
        window_.scroll_wheel(
            {{e->position().x(), e->position().y()}, {-d.x(), -d.y()}, mods(e->modifiers())});
        after_input();
    }
    // Key bindings get the key first. What they leave is typed as text, unless Ctrl or Alt is held
    // or the first character is not printable, which keeps Enter, Backspace and Escape from being
    // inserted as control characters.
    void keyPressEvent(QKeyEvent* e) override {
        auto k = keystroke_from_qt_event(e->key(), e->modifiers().toInt(), e->text().toStdString());
        bool handled = k && window_.key_down(*k);
        if (!handled && !e->text().isEmpty() &&
            !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            QChar c = e->text().front();
            if (c.isPrint()) window_.insert_text(e->text().toStdString());
        }
        after_input();
    }
    bool event(QEvent* e) override {
        // Does not return here: the event still goes on to the base class at the end.
        if (e->type() == QEvent::WindowActivate) window_.app().window_became_active(&window_);
        if (e->type() == QEvent::InputMethod) {
            deliver_input_method_event(window_, *static_cast<QInputMethodEvent*>(e));
            after_input();
            return true;
        }
        if (e->type() == QEvent::InputMethodQuery) {
            auto* q = static_cast<QInputMethodQueryEvent*>(e);
            auto caret = window_.input_caret_bounds();
            // Without a caret there is nothing to type into, so the input method is told it is
            // off. The caret rectangle lets it place its candidate window beside the text.
            if (q->queries() & Qt::ImEnabled) q->setValue(Qt::ImEnabled, caret.has_value());
            if ((q->queries() & Qt::ImCursorRectangle) && caret)
                q->setValue(Qt::ImCursorRectangle, QRectF(caret->left(), caret->top(),
                                                          caret->size.width, caret->size.height));
            q->accept();
            return true;
        }
        if (e->type() == QEvent::Close) {
            App& app = window_.app();
            zevadev::ui::Window* w = &window_;
            // Closing destroys this object; leave the event handler first.
            QMetaObject::invokeMethod(
                qApp, [&app, w] { app.close_window(w); }, Qt::QueuedConnection);
            // Refuses Qt's own closing; the queued call to close_window does the work instead. The
            // call is bound to qApp and not to this object, which will be gone by the end of it.
            e->ignore();
            return true;
        }
        return QRasterWindow::event(e);
    }

private:
    // Tasks come first, so that work posted by a handler, such as a picked menu entry, has made
    // its changes before the redraws are flushed.
    void after_input() {
        window_.app().executors().foreground().run_ready();
        window_.app().flush_redraws();
    }
    zevadev::ui::Window& window_;
};

class QtSurface final : public NativeSurface {
public:
    explicit QtSurface(zevadev::ui::Window& w) : window_(std::make_unique<QtWindow>(w)) {
        if (w.options().show) window_->show();
    }
    // A raster window repaints only a dirty region; update() marks the whole window and
    // schedules the paint, where requestUpdate() alone would paint nothing.
    void request_update() override { window_->update(); }
    void set_title(const std::string& t) override { window_->setTitle(QString::fromStdString(t)); }
    void activate() override {
        window_->requestActivate();
        window_->raise();
    }
    void minimize() override { window_->showMinimized(); }
    void toggle_maximized() override {
        if (window_->windowStates() & Qt::WindowMaximized)
            window_->showNormal();
        else
            window_->showMaximized();
    }
    // Only hides the window; the QtWindow itself is destroyed together with this surface.
    void close() override { window_->hide(); }
    QtWindow* qt() const { return window_.get(); }

private:
    std::unique_ptr<QtWindow> window_;
};

}  // namespace

// Commits finished text before setting the new preedit, since one event can carry both. The cursor
// defaults to the end of the preedit. Qt counts it in UTF-16 units and the toolkit takes UTF-8
// bytes, so the part before it is converted and measured: in "né" a cursor of 2 becomes 3. An
// empty preedit is passed on too, with cursor 0.
void deliver_input_method_event(Window& w, const QInputMethodEvent& e) {
    if (!e.commitString().isEmpty()) w.ime_commit(e.commitString().toStdString());
    qsizetype cursor = e.preeditString().size();
    for (const auto& a : e.attributes())
        if (a.type == QInputMethodEvent::Cursor) cursor = a.start;
    w.ime_preedit(e.preeditString().toStdString(),
                  static_cast<std::size_t>(e.preeditString().left(cursor).toUtf8().size()));
}

std::unique_ptr<NativeSurface> make_native_window(Window& window) {
    return std::make_unique<QtSurface>(window);
}

}  // namespace zevadev::ui

namespace zevadev::ui {

QImage grab_native_window(Window& window) {
    // The cast gives null both for a missing surface and for one of another kind, and either case
    // returns a null image.
    auto* surface = dynamic_cast<QtSurface*>(window.native());
    if (!surface) return {};
    QWindow* qw = surface->qt();
    QScreen* screen = qw->screen();
    if (!screen) return {};
    return screen->grabWindow(qw->winId()).toImage();
}

}  // namespace zevadev::ui
