#pragma once
// Shared state of the Qt-based toolkit files (toolkit, widgets, clock).
// Only src/platform/*.cpp include this.

#include <QQmlEngine>
#include <QSize>

#include <optional>

namespace platform::qt {

struct ToolkitState {
  QQmlEngine* engine = nullptr;
  std::optional<QSize> window_size;  ///< --size
  bool fullscreen = false;           ///< --fullscreen
};

/// The running toolkit. Throws std::logic_error before run_entry started it.
ToolkitState& toolkit();

}  // namespace platform::qt
