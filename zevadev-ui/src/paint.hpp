#pragma once

class QPainter;

namespace zevadev::ui {
struct Frame;
struct Theme;

// Paints a laid-out frame in paint order: shadows, background, border, then text or icon.
// `now_ms` drives spinning elements.
void paint_frame(const Frame& frame, QPainter& painter, double now_ms = 0);

}  // namespace zevadev::ui
