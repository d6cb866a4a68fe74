#pragma once
// The frame clock: the one way other threads hand work to the main thread.
//
// A step posted from any thread runs once on the main thread, at the next
// frame, after every step posted before it. A pass runs the steps that were
// posted before it began; a step posted during a pass waits for the next
// one. Between two passes the window draws and handles its input, so a
// close request that queued while a step blocked the main thread is handled
// before the steps that this step posted. Steps still pending when the main
// loop ends never run, and posting after that is no error.

#include <functional>
#include <memory>
#include <string>

namespace platform {

class Clock {
 public:
  /// A posted step. It receives the seconds elapsed since the previous pass.
  using Step = std::function<void(double elapsed_seconds)>;

  Clock();
  ~Clock();
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  /// Posts `step` to run once on the main thread at the next frame. Safe to
  /// call from any thread at any time. `name` names the step in the report
  /// of an error that leaves it.
  void post(std::string name, Step step);

 private:
  friend class App;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
