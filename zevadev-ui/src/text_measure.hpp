#pragma once

#include "zevadev/ui/layout.hpp"

#include <memory>

class QFont;

namespace zevadev::ui {

// Metrics from Qt with the UI font (QFontMetricsF; elision with Qt's own "…").
std::unique_ptr<TextMeasurer> make_text_measurer();
QFont font_for(const ResolvedText& style);

}  // namespace zevadev::ui
