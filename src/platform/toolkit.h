#pragma once
// The application side of the material-design toolkit: the program's entry,
// the theme and the application base that owns the window and its main loop.
// No toolkit type shows through.

#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/widgets.h"

namespace platform {

/// Runs the program's entry. Starts the toolkit first, which reads its own
/// start-up options from the command line (-h/--help, --size WxH,
/// --fullscreen and the platform's own, such as -platform), then calls
/// `body`, which creates the application and runs it. Returns the exit code:
///   0  `body` returned, or the help option was given (usage on stdout);
///   1  an error left `body`: its report (kind, text, chain of calls) goes to
///      standard error and so to the toolkit's log file;
///   2  an option the toolkit does not know (one line on standard error),
///      before `body` runs and before any window opens.
/// From the toolkit's start on, every line written to standard error through
/// log_error_line() and every toolkit warning is also stored in a dated log
/// file (see log.h).
int run_entry(int argc, char** argv, const std::function<void()>& body);

/// The application theme: a style ("Light" or "Dark") and a primary palette
/// named after the Material Design colour palette ("Teal", "Indigo", ...).
/// Material draws the progress bar in the accent colour, so the accent
/// follows the primary palette.
class Theme {
 public:
  /// Throws std::invalid_argument for a style other than "Light" or "Dark".
  void set_style(const std::string& style);
  /// Throws std::invalid_argument for a name outside the Material palette.
  void set_primary_palette(const std::string& palette);
  const std::string& style() const { return style_; }
  const std::string& primary_palette() const { return primary_palette_; }

 private:
  std::string style_ = "Light";
  std::string primary_palette_ = "Blue";
};

/// The application base. A program derives from it, overrides build() and,
/// where it needs one, on_start(), and calls run() once from the entry.
/// Needs a running toolkit (run_entry, or a test's toolkit).
class App {
 public:
  App();
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  /// The build hook: returns the widget that becomes the window's root.
  /// Called once, at the start of run().
  virtual std::unique_ptr<Widget> build() = 0;
  /// The start hook: called once after build() and before the main loop,
  /// while nothing is drawn yet.
  virtual void on_start() {}

  /// Calls build(), opens the window with the root in it, calls on_start()
  /// and runs the main loop until stop() is called or the window is closed
  /// (its close box or the Escape key). An error that leaves build(),
  /// on_start() or a posted step ends the loop, closes the window and passes
  /// on from here.
  void run();
  /// Ends the main loop; steps not yet run never run. Main thread only.
  void stop();

  Theme& theme() { return theme_; }
  /// The window's root widget: nullptr before build() has returned.
  Widget* root() const { return root_.get(); }
  /// The clock that runs posted steps on the main thread.
  Clock& clock() { return clock_; }
  /// The window's title: the application class's name less its ending "App".
  std::string title() const;

  /// The toolkit's window, for the toolkit's own code and its tests.
  void* native_window() const;

 private:
  struct Window;
  Theme theme_;
  Clock clock_;
  std::unique_ptr<Widget> root_;
  std::unique_ptr<Window> window_;
};

}  // namespace platform
