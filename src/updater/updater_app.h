#pragma once
// The application object: it builds the window and carries the steps of one
// update, in the order they happen.

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/toolkit.h"
#include "updater/proxy_settings.h"

class UpdaterScreen;

class UpdaterApp : public platform::App {
 public:
  UpdaterApp() = default;
  /// Waits for the download worker, if one was started.
  ~UpdaterApp() override;

  /// Sets the theme (style "Light", then palette "Teal") and returns a new
  /// UpdaterScreen, the window's root.
  std::unique_ptr<platform::Widget> build() override;

  /// Reads the proxy settings, shows the first status and starts the
  /// download worker. A configuration error leaves here, before any worker.
  void on_start() override;

  /// Reads `proxy_settings` from "./../config.ini", section PROXY.
  void load_proxy_settings();

  /// The worker's whole body: downloads the release archive into
  /// "master.zip", posting the progress, then posts the installation.
  /// Every ordinary error is caught here and printed to standard output.
  void download_and_install_update_thread();

  /// Main thread: extracts "master.zip" into "update_temp", installs the
  /// release, cleans up, posts the final status and the restart.
  void install_update();

  /// Lays the release folder `temp_dir` over the installation folder "./../".
  void update_files(const std::string& temp_dir);

  /// Starts "./../main.exe" and stops the application.
  void restart_application();

  /// The proxies of the download by URL scheme; no value until loaded.
  std::optional<ProxySettings> proxy_settings;

 private:
  /// The window's root as the screen it is; throws when it is not one.
  UpdaterScreen& root_screen();
  /// Posts a step that shows `message` with `progress`.
  void post_status(std::string message, double progress);

  std::thread worker_;
};
