#pragma once
// The updater's only screen: one status line above one progress bar.

#include <concepts>
#include <optional>
#include <string>

#include "platform/property.h"
#include "platform/widgets.h"

/// A status message: text, or a number shown as its decimal text.
class StatusMessage {
 public:
  StatusMessage(std::string text) : text_(std::move(text)) {}
  StatusMessage(const char* text) : text_(text) {}
  template <class Number>
    requires std::integral<Number> || std::floating_point<Number>
  StatusMessage(Number number) : text_(decimal_text(static_cast<double>(number))) {}

  const std::string& text() const { return text_; }

 private:
  static std::string decimal_text(double number);
  std::string text_;
};

class UpdaterScreen : public platform::Screen {
 public:
  /// Builds the content: a vertical box with `label` above `progress_bar`.
  /// `options` go to the base screen unchanged.
  explicit UpdaterScreen(const platform::Screen::Options& options = {});

  /// Shows `message` as the status text; sets the progress only when one is
  /// given (0 counts as given). The progress is neither limited nor checked:
  /// the bar shows it limited to 0..100.
  virtual void update_status(const StatusMessage& message,
                             std::optional<double> progress = std::nullopt);

  /// What the label shows.
  platform::Property<std::string> status_text{"Überprüfung auf Updates..."};
  /// What the bar shows, on the scale 0 to 100.
  platform::Property<double> progress_value{0};

  platform::Label* label = nullptr;
  platform::ProgressBar* progress_bar = nullptr;
};
