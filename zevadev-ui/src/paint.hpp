#pragma once

class QPainter;

namespace zevadev::ui {
struct Frame;
struct Theme;

// Paints a laid-out frame in paint order: shadows, background, border, then text or icon.
void paint_frame(const Frame& frame, QPainter& painter);

}  // namespace zevadev::ui
