#include "updater/updater_app.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/temp_dir.h"
#include "updater/updater_screen.h"

namespace {

TEST(UpdaterApp, TitleThemeAndRootScreen) {
  UpdaterApp app;
  EXPECT_EQ(app.title(), "Updater");
  EXPECT_FALSE(app.proxy_settings.has_value());
  const auto root = app.build();
  EXPECT_EQ(app.theme().style(), "Light");
  EXPECT_EQ(app.theme().primary_palette(), "Teal");
  EXPECT_NE(dynamic_cast<UpdaterScreen*>(root.get()), nullptr);
}

// An application whose build hook returns some other screen.
class OtherRootApp : public UpdaterApp {
 public:
  std::unique_ptr<platform::Widget> build() override {
    return std::make_unique<platform::Screen>();
  }
  void on_start() override {
    UpdaterApp::on_start();
    clock().post("close", [this](double) { stop(); });
  }
};

TEST(UpdaterApp, StartHookDoesNothingButSayWhenTheRootIsNoUpdaterScreen) {
  // No configuration anywhere: reading it would be an error.
  testing_support::TempDir root;
  std::filesystem::create_directories(root / "work");
  testing_support::ScopedWorkingDir in(root / "work");

  testing::internal::CaptureStdout();
  OtherRootApp app;
  app.run();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Root-Widget ist nicht vom Typ UpdaterScreen. Es ist: platform::Screen\n");
  EXPECT_FALSE(app.proxy_settings.has_value());
}

}  // namespace
