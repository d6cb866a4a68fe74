/*
 * Tests the platform::App lifecycle through ProbeApp, which counts build() calls and runs an
 * optional hook from on_start(). The title is derived from the class name; an escape key posted
 * through the app's clock must end run() after exactly one build. An exception thrown from
 * on_start() must leave run() and be described with its type, message and the hook it came from.
 * Theme must reject unknown style and palette names.
 */
#include "platform/toolkit.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/error_context.h"
#include "support/gui_probe.h"

namespace {

class ProbeApp : public platform::App {
 public:
  std::unique_ptr<platform::Widget> build() override {
    ++builds;
    return std::make_unique<platform::Screen>();
  }
  void on_start() override {
    // An empty hook is skipped, since calling an empty std::function throws.
    if (start) start();
  }
  std::function<void()> start;
  int builds = 0;
};

TEST(Toolkit, TitleIsTheClassNameLessApp) {
  ProbeApp app;
  EXPECT_EQ(app.title(), "Probe");
}

TEST(Toolkit, EscapeClosesTheWindowAndRunReturns) {
  ProbeApp app;
  app.start = [&] { app.clock().post("escape", [&](double) { testing_support::queue_escape_key(app); }); };
  app.run();
  EXPECT_EQ(app.builds, 1);
}

TEST(Toolkit, ErrorInStartHookLeavesRunWithItsCall) {
  ProbeApp app;
  app.start = [] { throw std::out_of_range("no such key"); };
  try {
    app.run();
    FAIL() << "run() returned";
  } catch (const std::exception&) {
    const std::string report = platform::describe_error(std::current_exception());
    EXPECT_NE(report.find("std::out_of_range: no such key"), std::string::npos) << report;
    EXPECT_NE(report.find("in on_start"), std::string::npos) << report;
  }
}

TEST(Toolkit, ThemeRefusesUnknownNames) {
  platform::Theme theme;
  EXPECT_THROW(theme.set_style("Sepia"), std::invalid_argument);
  EXPECT_THROW(theme.set_primary_palette("Mauve"), std::invalid_argument);
  theme.set_style("Light");
  theme.set_primary_palette("Teal");
  EXPECT_EQ(theme.primary_palette(), "Teal");
}

}  // namespace
