// The installation of the downloaded archive and the restart, on the main
// thread.

#include <iostream>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/zip.h"
#include "updater/updater_app.h"
#include "updater/updater_screen.h"
#include "updater/working_files.h"

namespace {
constexpr const char* kApplication = "./../main.exe";
}  // namespace

void UpdaterApp::install_update() {
  // Extracts into "update_temp". The release itself lies one level down, in "velmora_release", and
  // that is what the next step installs.
  platform::extract_zip(kArchiveFile, kExtractFolder);
  // A throw here ends the method with "master.zip" and "update_temp" still in place, and with
  // neither the final status nor the restart posted.
  update_files(kReleaseFolder);
  platform::delete_file(kArchiveFile);
  if (platform::exists(kExtractFolder)) {
    platform::delete_tree(kExtractFolder);
    std::cout << "Ordner erfolgreich gelöscht." << std::endl;
  } else {
    std::cout << "Der Ordner update_temp existiert nicht und kann nicht gelöscht werden."
              << std::endl;
  }
  // Posted before the restart step, so the clock runs it first.
  clock().post("update_status", [this](double) {
    root_screen().update_status("Update abgeschlossen. Anwendung wird neu gestartet...", 100);
  });
  clock().post("restart_application", [this](double) { restart_application(); });
}

void UpdaterApp::restart_application() {
  platform::start_process(kApplication);
  stop();
}
