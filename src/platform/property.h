#pragma once
// Observable properties: a value whose every assignment is written into the
// widget properties bound to it.

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/widgets.h"

namespace platform {

/// An observable value of type T (std::string or double). Main thread only,
/// like the widgets it writes into.
template <class T>
class Property {
  static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, double>,
                "a widget property holds text or a number");

 public:
  explicit Property(T initial) : value_(std::move(initial)) {}

  const T& get() const { return value_; }
  operator const T&() const { return value_; }

  /// Stores `value` and writes it into every bound widget property, also when
  /// it equals the value held before: a bound widget always shows the last
  /// assignment, even one made before its first frame.
  Property& operator=(T value) {
    value_ = std::move(value);
    for (auto& [widget, name] : bindings_) widget->set_property(name, value_);
    return *this;
  }

  /// Binds property `widget_property` of `widget` to this value: from the
  /// next assignment on, every change is written into it. The widget must
  /// outlive the binding.
  void bind(Widget& widget, std::string widget_property) {
    bindings_.emplace_back(&widget, std::move(widget_property));
  }

 private:
  T value_;
  std::vector<std::pair<Widget*, std::string>> bindings_;
};

}  // namespace platform
