/*
 * Runs an UpdaterApp inside platform::run_entry, whose result becomes the exit code.
 */
#include "platform/toolkit.h"
#include "updater/updater_app.h"

int main(int argc, char* argv[]) {
  return platform::run_entry(argc, argv, [] {
    UpdaterApp app;
    app.run();
  });
}
