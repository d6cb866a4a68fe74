#pragma once
// The clock's machinery, shared by clock.cpp and toolkit.cpp only.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace platform {

struct Clock::Impl {
  struct Entry {
    std::string name;
    Step step;
  };

  /// Arms the frame timer; posted steps run from now on, in `loop`.
  void start(QEventLoop& loop);
  /// Ends the passes: pending steps are dropped and later posts ignored.
  void finish();
  /// Asks the running pass to stop after the current step.
  void request_stop() { running = false; }
  /// One pass: runs the steps posted before it began, in order.
  void pass();

  std::mutex mutex;
  std::vector<Entry> queue;  // guarded by mutex
  bool accepting = true;     // guarded by mutex

  // Main thread only.
  bool running = false;
  std::unique_ptr<QTimer> timer;
  QEventLoop* loop = nullptr;
  QElapsedTimer since_last_pass;
  std::exception_ptr error;
};

}  // namespace platform
