/*
 * Runs a ClockApp whose start hook posts steps to the clock and whose steps record what ran. The
 * tests check that steps keep the global posting order across threads. They also check that a step
 * posted during a pass runs in a later pass, after pending events. Finally, they check that stop,
 * Escape or an exception thrown by a step ends the loop before pending steps run.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolkit.h"
#include "support/gui_probe.h"

namespace {

// An application with an empty screen whose start hook runs `start`.
class ClockApp : public platform::App {
 public:
  std::unique_ptr<platform::Widget> build() override {
    return std::make_unique<platform::Screen>();
  }
  void on_start() override {
    if (start) start();
  }
  std::function<void()> start;
  std::vector<std::string> log;
};

TEST(Clock, KeepsPostingOrderAcrossThreads) {
  ClockApp app;
  std::mutex posting;
  int next_number = 0;
  std::vector<int> ran;
  // Three threads of 500 posts each give 1500 steps, which must run as 0, 1, and so on up to 1499.
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  app.start = [&] {
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kPerThread; ++i) {
          // The number records the global posting order.
          std::lock_guard lock(posting);
          const int number = next_number++;
          // Posting inside the lock ties each number to its place in the posting order; outside
          // the lock, two threads could post out of number order.
          app.clock().post("record", [&ran, number](double) { ran.push_back(number); });
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // All threads are joined first, so stop is posted after every record and runs last when the
    // order holds.
    app.clock().post("stop", [&](double) { app.stop(); });
  };
  app.run();
  ASSERT_EQ(ran.size(), 3u * kPerThread);
  for (std::size_t i = 0; i < ran.size(); ++i) ASSERT_EQ(ran[i], static_cast<int>(i));
}

TEST(Clock, StepPostedDuringAPassRunsInTheNextAfterEvents) {
  ClockApp app;
  app.start = [&] {
    app.clock().post("a", [&](double) {
      app.log.push_back("a");
      // Both are queued now; the event loop must see the event first.
      QTimer::singleShot(0, [&] { app.log.push_back("event"); });
      app.clock().post("b", [&](double) {
        app.log.push_back("b");
        app.stop();
      });
    });
    app.clock().post("c", [&](double) { app.log.push_back("c"); });
  };
  app.run();
  // a and c share the first pass. The zero timer set in a fires before b, which waits for the next
  // pass.
  EXPECT_EQ(app.log, (std::vector<std::string>{"a", "c", "event", "b"}));
}

TEST(Clock, EscapeDuringABlockingStepEndsTheLoopBeforeItsFollowUps) {
  ClockApp app;
  app.start = [&] {
    app.clock().post("block", [&](double) {
      app.log.push_back("block");
      testing_support::queue_escape_key(app);
      // The sleep keeps the step blocking while the Escape key waits. The follow-up is posted
      // after that and must never run.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      app.clock().post("follow-up", [&](double) { app.log.push_back("follow-up"); });
    });
  };
  app.run();  // returns normally: the window was closed
  EXPECT_EQ(app.log, std::vector<std::string>{"block"});
}

TEST(Clock, StepsAfterStopNeverRunAndLatePostsAreNoError) {
  ClockApp app;
  app.start = [&] {
    app.clock().post("stop", [&](double) {
      app.log.push_back("stop");
      app.stop();
    });
    app.clock().post("same pass", [&](double) { app.log.push_back("same pass"); });
  };
  app.run();
  // A post after run() has returned must neither throw nor run its step, even while events are
  // processed.
  app.clock().post("late", [&](double) { app.log.push_back("late"); });
  testing_support::process_events_for(50);
  EXPECT_EQ(app.log, std::vector<std::string>{"stop"});
}

TEST(Clock, ErrorInAStepEndsTheLoopAndLeavesRun) {
  ClockApp app;
  app.start = [&] {
    app.clock().post("failing step", [&](double) { throw std::runtime_error("disk on fire"); });
    app.clock().post("after", [&](double) { app.log.push_back("after"); });
  };
  try {
    app.run();
    FAIL() << "run() returned";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "disk on fire");
  }
  EXPECT_TRUE(app.log.empty());
}

}  // namespace
