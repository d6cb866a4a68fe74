#include "updater/updater_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "support/gui_probe.h"
#include "updater/updater_app.h"

namespace {

using platform::PropertyValue;

// The real application with its real build hook, whose start hook runs a
// check in the first pass instead of starting an update.
class CheckedUpdaterApp : public UpdaterApp {
 public:
  explicit CheckedUpdaterApp(std::function<void(CheckedUpdaterApp&, UpdaterScreen&)> check)
      : check_(std::move(check)) {}
  void on_start() override {
    clock().post("check", [this](double) {
      check_(*this, *dynamic_cast<UpdaterScreen*>(root()));
      stop();
    });
  }

 private:
  std::function<void(CheckedUpdaterApp&, UpdaterScreen&)> check_;
};

std::string text_of(const platform::Widget& widget) {
  return std::get<std::string>(widget.property("text"));
}
double number(const platform::Widget& widget, const char* name) {
  return std::get<double>(widget.property(name));
}

TEST(UpdaterScreen, StartsWithItsDefaultsInOneVerticalBox) {
  UpdaterScreen screen;
  EXPECT_EQ(screen.status_text.get(), "Überprüfung auf Updates...");
  EXPECT_EQ(screen.progress_value.get(), 0);
  EXPECT_EQ(text_of(*screen.label), "Überprüfung auf Updates...");
  EXPECT_EQ(number(*screen.progress_bar, "value"), 0);
  EXPECT_EQ(number(*screen.progress_bar, "to"), 100);

  ASSERT_EQ(screen.children().size(), 1u);
  auto* box = dynamic_cast<platform::BoxLayout*>(screen.children()[0].get());
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->children().size(), 2u);
  EXPECT_EQ(box->children()[0].get(), screen.label);
  EXPECT_EQ(box->children()[1].get(), screen.progress_bar);
}

TEST(UpdaterScreen, UpdateStatusSetsTextAndOnlyAGivenProgress) {
  struct Case {
    const char* name;
    StatusMessage message;
    std::optional<double> progress;
    std::string text;
    double value;
    double shown;  // the bar's filled share
  };
  const Case cases[] = {
      {"message alone keeps 30", "Nur Text", std::nullopt, "Nur Text", 30, 0.30},
      {"progress 0 is given", "Null", 0, "Null", 0, 0},
      {"number as message", 7, 10, "7", 10, 0.10},
      {"150 reads 150, shows full", "Voll", 150, "Voll", 150, 1},
      {"-5 shows empty", "Leer", -5, "Leer", -5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterScreen screen;
    screen.update_status("vorher", 30);
    screen.update_status(c.message, c.progress);
    EXPECT_EQ(screen.status_text.get(), c.text);
    EXPECT_EQ(text_of(*screen.label), c.text);
    EXPECT_EQ(screen.progress_value.get(), c.value);
    EXPECT_DOUBLE_EQ(number(*screen.progress_bar, "position"), c.shown);
  }
}

TEST(UpdaterScreen, WindowShowsLabelAboveA40PixelTealBar) {
  CheckedUpdaterApp app([](CheckedUpdaterApp& app, UpdaterScreen& screen) {
    screen.update_status("Download des Updates...", 100);
    const unsigned background = testing_support::pixel_at(app, 5, 5);
    const unsigned bar_middle = testing_support::pixel_at(app, 400, 580);
    if (const char* dir = std::getenv("UPDATER_SCREENSHOT_DIR")) {
      testing_support::save_screenshot(app, std::string(dir) + "/updater-window.png");
    }
    const platform::Rect label = screen.label->geometry();
    const platform::Rect bar = screen.progress_bar->geometry();
    EXPECT_EQ(background, 0xFAFAFAu);
    EXPECT_EQ(bar_middle, 0x009688u);
    EXPECT_EQ(bar.x, 0);
    EXPECT_EQ(bar.y, 560);
    EXPECT_EQ(bar.width, 800);
    EXPECT_EQ(bar.height, 40);
    EXPECT_EQ(label.y, 0);
    EXPECT_EQ(label.width, 800);
    EXPECT_EQ(label.height, 560);
    EXPECT_EQ(number(*screen.label, "horizontalAlignment"), 4);  // centred
  });
  app.run();
}

}  // namespace
