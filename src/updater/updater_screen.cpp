/*
 * Builds one vertical box with a centred label over a progress bar of maximum 100, and binds each
 * widget to a property. update_status then only sets the properties, and the bindings carry the
 * values to the widgets.
 */
#include "updater/updater_screen.h"

#include <charconv>
#include <memory>

namespace {
constexpr double kProgressMaximum = 100;
constexpr double kProgressBarHeight = 40;
}  // namespace

std::string StatusMessage::decimal_text(double number) {
  char buffer[64];
  // With no format given, to_chars writes the shortest text that reads back as the same double: 42
  // gives "42" and 0.5 gives "0.5".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  return std::string(buffer, result.ptr);
}

UpdaterScreen::UpdaterScreen(const platform::Screen::Options& options) : Screen(options) {
  auto box = std::make_unique<platform::BoxLayout>(platform::BoxLayout::Orientation::vertical);

  auto new_label = std::make_unique<platform::Label>(platform::Label::HorizontalAlign::center);
  label = new_label.get();

  auto new_bar = std::make_unique<platform::ProgressBar>(kProgressMaximum, kProgressBarHeight);
  progress_bar = new_bar.get();

  status_text.bind(*label, "text");
  progress_value.bind(*progress_bar, "value");

  box->add_widget(std::move(new_label));
  box->add_widget(std::move(new_bar));
  add_widget(std::move(box));

  update_status(status_text.get(), progress_value.get());
}

void UpdaterScreen::update_status(const StatusMessage& message, std::optional<double> progress) {
  status_text = message.text();
  if (progress) progress_value = *progress;
}
