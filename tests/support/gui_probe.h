#pragma once
// Helpers for tests that run a real window.

#include <functional>
#include <memory>
#include <string>

#include "platform/toolkit.h"

namespace testing_support {

/// The window of `app` grabbed as an image and sampled: the colour at
/// (x, y) as 0xRRGGBB.
unsigned pixel_at(platform::App& app, int x, int y);

/// Saves the window of `app` as a PNG at `path`.
void save_screenshot(platform::App& app, const std::string& path);

/// Sends a key press of Escape to the window of `app` through the event
/// queue, as a real key press arrives.
void queue_escape_key(platform::App& app);

/// Runs the toolkit's event processing for `milliseconds`, outside any step.
void process_events_for(int milliseconds);

}  // namespace testing_support
