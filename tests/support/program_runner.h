#pragma once
// Runs the shipped updater binary as a user would, in a folder of a test
// installation, and collects what it left behind.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramRun {
  int exit_code = -1;
  std::string out;  ///< standard output
  std::string err;  ///< standard error
};

/// Runs `program` with `arguments` in `working_dir`, with the environment of
/// the test plus `environment` ("NAME=value"), and waits at most
/// `timeout_seconds` (then it is killed and the run fails the test).
ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& working_dir,
                       const std::vector<std::string>& environment, int timeout_seconds = 60);

/// The text of every file below `folder`, concatenated.
std::string read_all_files_below(const std::filesystem::path& folder);

}  // namespace testing_support

namespace testing_support {

/// A program started in the background, killed if still running when this
/// object goes.
class BackgroundProgram {
 public:
  /// Starts `program` with `arguments` in `working_dir`, with the test's
  /// environment plus `environment`; its standard output and error go to the
  /// files `out` and `err`.
  BackgroundProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& working_dir,
                    const std::vector<std::string>& environment, const std::filesystem::path& out,
                    const std::filesystem::path& err);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  /// True while the program runs.
  bool running();
  /// Waits at most `timeout_seconds` for the program to end; its exit code,
  /// or -1 when it did not end in time or ended by a signal.
  int wait(int timeout_seconds);

 private:
  int pid_ = -1;
  int status_ = -1;
  bool ended_ = false;
};

/// An X server of its own (Xvfb) for a test that drives a real window as a
/// user would, with real key presses (xdotool).
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  /// "DISPLAY=:N", for a program's environment.
  std::string environment() const;
  /// Waits at most `timeout_seconds` for a visible window titled `title`.
  bool wait_for_window(const std::string& title, int timeout_seconds);
  /// Focuses the window titled `title` and presses `key` (xdotool's names).
  void press_key(const std::string& title, const std::string& key);
  /// Saves the whole screen as a PNG.
  void screenshot(const std::filesystem::path& png);

 private:
  int run(const std::string& command) const;
  int number_;
  std::unique_ptr<BackgroundProgram> server_;
};

}  // namespace testing_support
