#pragma once
// The widgets of the material-design toolkit, as the program sees them: a
// screen, a box that stacks its children, a label and a progress bar. Each
// is a handle on an item of the window; no toolkit type shows through.
// Main thread only.

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace platform {

/// The value of a widget property: text or a number.
using PropertyValue = std::variant<std::string, double>;

/// A rectangle in window pixels.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

class Widget {
 public:
  virtual ~Widget();
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  /// Makes `child` the last child of this widget, which takes ownership.
  /// Returns the child.
  Widget& add_widget(std::unique_ptr<Widget> child);
  /// The children in the order they were added.
  const std::vector<std::unique_ptr<Widget>>& children() const { return children_; }

  /// Writes `value` into the widget property `name` ("text", "value", ...).
  /// Throws std::invalid_argument for a property the widget lacks or a value
  /// of the wrong kind.
  void set_property(const std::string& name, const PropertyValue& value);
  /// Reads the widget property `name`.
  PropertyValue property(const std::string& name) const;

  /// Where the widget lies in its window, once the window has laid it out.
  Rect geometry() const;

  /// The toolkit item behind this widget, for the toolkit's own code.
  void* native_item() const;

 protected:
  /// Creates the item described by the toolkit's component `component`.
  explicit Widget(const std::string& component);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<std::unique_ptr<Widget>> children_;
};

/// A container that fills the window (or its parent) and draws no
/// background of its own; each child fills it.
class Screen : public Widget {
 public:
  /// Named options of a screen.
  struct Options {
    std::string name;  ///< an identifier, for finding the screen; may be empty
  };
  explicit Screen(const Options& options = {});
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

/// Stacks its children with no margin and no gap; each spans the box's
/// width (vertical) or height (horizontal).
class BoxLayout : public Widget {
 public:
  enum class Orientation { vertical, horizontal };
  explicit BoxLayout(Orientation orientation);
};

/// A line of text in the theme's body style (Roboto 16 px) and primary text
/// colour, taking all the room its box leaves it. Property "text".
class Label : public Widget {
 public:
  enum class HorizontalAlign { left, center, right };
  explicit Label(HorizontalAlign align = HorizontalAlign::left);
};

/// A horizontal progress bar. Property "value" keeps what was assigned; the
/// bar shows it limited to 0..maximum. Never animates on its own.
class ProgressBar : public Widget {
 public:
  /// `fixed_height`: height in pixels that the box does not stretch.
  ProgressBar(double maximum, double fixed_height);
};

}  // namespace platform
