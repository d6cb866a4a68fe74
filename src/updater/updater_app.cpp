/*
 * Builds the themed window, then at start reads the proxies and runs the download on a worker
 * thread that the destructor joins. Status changes reach the screen as steps posted to the clock.
 * Each step looks up the root screen only when it runs, through root_screen, which throws if the
 * root has another type.
 */
#include "updater/updater_app.h"

#include <iostream>
#include <stdexcept>

#include "platform/type_name.h"
#include "updater/file_replacement.h"
#include "updater/updater_screen.h"

namespace {
constexpr const char* kConfigFile = "./../config.ini";
}  // namespace

UpdaterApp::~UpdaterApp() {
  // The download is never cut off: the process ends after the worker.
  if (worker_.joinable()) worker_.join();
}

std::unique_ptr<platform::Widget> UpdaterApp::build() {
  theme().set_style("Light");
  theme().set_primary_palette("Teal");
  return std::make_unique<UpdaterScreen>();
}

void UpdaterApp::on_start() {
  auto* screen = dynamic_cast<UpdaterScreen*>(root());
  // A root of another type ends the start here: no proxies are read and no worker is started.
  if (!screen) {
    std::cout << "Root-Widget ist nicht vom Typ UpdaterScreen. Es ist: "
              << (root() ? platform::type_name(typeid(*root())) : std::string("kein Widget"))
              << std::endl;
    return;
  }
  load_proxy_settings();
  screen->update_status("Verbindung zum Update-Server...");
  // The worker captures this. The destructor joins it, so the object outlives the worker.
  worker_ = std::thread([this] { download_and_install_update_thread(); });
}

void UpdaterApp::load_proxy_settings() { proxy_settings = read_proxy_settings(kConfigFile); }

void UpdaterApp::update_files(const std::string& temp_dir) {
  replace_installation_files(temp_dir);
}

UpdaterScreen& UpdaterApp::root_screen() {
  auto* screen = dynamic_cast<UpdaterScreen*>(root());
  if (!screen) throw std::logic_error("the window's root is not an UpdaterScreen");
  return *screen;
}

void UpdaterApp::post_status(std::string message, double progress) {
  clock().post("update_status", [this, message = std::move(message), progress](double) {
    root_screen().update_status(message, progress);
  });
}
