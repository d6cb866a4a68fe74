// Test binaries that need the window run their tests inside the toolkit's
// own entry, on Qt's offscreen platform, so they test the real window.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/toolkit.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Keep the toolkit's log and runtime files out of the real home folder.
  const auto scratch = std::filesystem::temp_directory_path() / "updater-gui-tests";
  std::filesystem::create_directories(scratch / "runtime");
  std::filesystem::permissions(scratch / "runtime", std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (scratch / "runtime").c_str(), 1);
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_QUICK_BACKEND", "software", 0);
  int result = 1;
  const int code = platform::run_entry(argc, argv, [&] { result = RUN_ALL_TESTS(); });
  return code != 0 ? code : result;
}
