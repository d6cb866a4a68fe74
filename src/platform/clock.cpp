#include "platform/clock.h"

#include "platform/clock_impl.h"
#include "platform/error_context.h"

namespace platform {

namespace {
// One frame at 60 frames per second.
constexpr int kFrameMilliseconds = 16;
}  // namespace

Clock::Clock() : impl_(std::make_unique<Impl>()) {}
Clock::~Clock() = default;

void Clock::post(std::string name, Step step) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->accepting) return;
  impl_->queue.push_back({std::move(name), std::move(step)});
}

void Clock::Impl::start(QEventLoop& event_loop) {
  loop = &event_loop;
  running = true;
  error = nullptr;
  timer = std::make_unique<QTimer>();
  timer->setSingleShot(true);
  timer->setInterval(kFrameMilliseconds);
  // A single shot, armed again after each pass: input that queued while a
  // step held the main thread is handled before the next pass starts.
  QObject::connect(timer.get(), &QTimer::timeout, [this] { pass(); });
  since_last_pass.start();
  timer->start();
}

void Clock::Impl::finish() {
  running = false;
  timer.reset();
  loop = nullptr;
  std::lock_guard lock(mutex);
  accepting = false;
  queue.clear();
}

void Clock::Impl::pass() {
  std::vector<Entry> due;
  {
    std::lock_guard lock(mutex);
    due.swap(queue);
  }
  const double elapsed = since_last_pass.restart() / 1000.0;
  for (auto& entry : due) {
    if (!running) break;
    try {
      in_call(entry.name, [&] { entry.step(elapsed); });
    } catch (...) {
      // An error must not cross the event loop: end the loop and let run()
      // pass it on.
      error = std::current_exception();
      running = false;
      if (loop) loop->exit(1);
      return;
    }
  }
  if (running && timer) timer->start();
}

}  // namespace platform
