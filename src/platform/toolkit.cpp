/*
 * Starts the Qt toolkit and runs an application on it. run_entry creates the QGuiApplication and
 * parses the toolkit's options into a ToolkitState on its own stack. It publishes that state
 * through g_toolkit only while `body` runs, and turns an error escaping `body` into exit code 1.
 * App::run, called from `body`, uses that state to build the root widget, load Window.qml through
 * the shared engine and run a local event loop until the window closes or stop() ends it.
 */
#include "platform/toolkit.h"

#include <QCommandLineParser>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>

#include <array>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "platform/clock_impl.h"
#include "platform/error_context.h"
#include "platform/log.h"
#include "platform/qt_toolkit_state.h"
#include "platform/type_name.h"

namespace platform {

namespace qt {

namespace {
// Set only while run_entry runs `body`; the Reset guard clears it on every exit, so toolkit()
// throws afterwards instead of returning a dangling reference.
ToolkitState* g_toolkit = nullptr;
}  // namespace

ToolkitState& toolkit() {
  if (!g_toolkit) throw std::logic_error("the toolkit has not been started");
  return *g_toolkit;
}

}  // namespace qt

namespace {

// The Material Design colour palette, in the order of Material's enumeration.
constexpr std::array<const char*, 19> kMaterialPalettes = {
    "Red",       "Pink",       "Purple", "DeepPurple", "Indigo", "Blue",  "LightBlue",
    "Cyan",      "Teal",       "Green",  "LightGreen", "Lime",   "Yellow", "Amber",
    "Orange",    "DeepOrange", "Brown",  "Grey",       "BlueGrey"};

// The position is the number that the window's primaryPalette property takes; matching is
// case-sensitive, so "blue" gives -1.
int palette_index(const std::string& name) {
  for (std::size_t i = 0; i < kMaterialPalettes.size(); ++i) {
    if (name == kMaterialPalettes[i]) return static_cast<int>(i);
  }
  return -1;
}

// Parses "WxH" with positive whole numbers.
std::optional<QSize> parse_size(const QString& text) {
  // One to five digits each, with no leading zero: "800x600" gives 800 by 600, while "0x600",
  // "800X600" or "123456x1" give nothing, and no value can overflow int.
  static const QRegularExpression form(QStringLiteral("^([1-9][0-9]{0,4})x([1-9][0-9]{0,4})$"));
  const auto match = form.match(text);
  if (!match.hasMatch()) return std::nullopt;
  return QSize(match.captured(1).toInt(), match.captured(2).toInt());
}

// Closes the window on Escape.
class EscapeCloses : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      if (auto* window = qobject_cast<QWindow*>(watched)) {
        window->close();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

int run_entry(int argc, char** argv, const std::function<void()>& body) {
  // The style is fixed before the first QML engine exists.
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QGuiApplication application(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("updater"));
  // App::run ends its loop by watching the window's visibility, so closing the window must not
  // quit the application.
  QGuiApplication::setQuitOnLastWindowClosed(false);

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Downloads and installs the current release."));
  const QCommandLineOption help_option(
      {QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help and exits."));
  const QCommandLineOption size_option(QStringLiteral("size"),
                                       QStringLiteral("Window size in pixels, e.g. 800x600."),
                                       QStringLiteral("WxH"));
  const QCommandLineOption fullscreen_option(QStringLiteral("fullscreen"),
                                             QStringLiteral("Opens the window full screen."));
  parser.addOption(help_option);
  parser.addOption(size_option);
  parser.addOption(fullscreen_option);
  // An unknown option or a --size without a value fails here, and the exit comes before the log
  // starts or `body` runs.
  if (!parser.parse(QGuiApplication::arguments())) {
    std::cerr << "updater: " << parser.errorText().toStdString() << "\n";
    return 2;
  }
  if (parser.isSet(help_option)) {
    std::fputs(parser.helpText().toStdString().c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  qt::ToolkitState state;
  if (parser.isSet(size_option)) {
    state.window_size = parse_size(parser.value(size_option));
    if (!state.window_size) {
      std::cerr << "updater: --size takes WxH, e.g. 800x600\n";
      return 2;
    }
  }
  state.fullscreen = parser.isSet(fullscreen_option);

  start_log();
  QFontDatabase::addApplicationFont(QStringLiteral(":/toolkit/fonts/Roboto-Regular.ttf"));
  QQmlEngine engine;
  state.engine = &engine;
  // Published only after every option check, so a help or code-2 exit never exposes the state.
  // Reset is declared after the engine, so it is destroyed first and clears the pointer before the
  // engine goes.
  qt::g_toolkit = &state;
  struct Reset {
    ~Reset() { qt::g_toolkit = nullptr; }
  } reset;

  try {
    body();
  } catch (...) {
    log_error_line(describe_error(std::current_exception()));
    return 1;
  }
  return 0;
}

void Theme::set_style(const std::string& style) {
  if (style != "Light" && style != "Dark") {
    throw std::invalid_argument("unknown theme style \"" + style + "\" (Light or Dark)");
  }
  style_ = style;
}

void Theme::set_primary_palette(const std::string& palette) {
  if (palette_index(palette) < 0) {
    throw std::invalid_argument("unknown primary palette \"" + palette + "\"");
  }
  primary_palette_ = palette;
}

struct App::Window {
  std::unique_ptr<QQuickWindow> window;
  EscapeCloses escape_closes;
};

// Called only for its check: constructing an App with no running toolkit throws std::logic_error.
App::App() { qt::toolkit(); }

App::~App() {
  // The root's items leave the window before the window goes.
  root_.reset();
  window_.reset();
}

std::string App::title() const {
  // A class ns::UpdaterApp gives "ns::UpdaterApp", then "UpdaterApp", then "Updater"; a class
  // named just "App" keeps its name, since the size must exceed 3.
  std::string name = type_name(typeid(*this));
  if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  if (name.size() > 3 && name.ends_with("App")) name.resize(name.size() - 3);
  return name;
}

void* App::native_window() const { return window_ ? window_->window.get() : nullptr; }

void App::run() {
  auto& state = qt::toolkit();
  root_ = in_call("build", [&] { return build(); });
  if (!root_) throw std::logic_error("build returned no widget");

  QQmlComponent component(state.engine, QUrl(QStringLiteral("qrc:/toolkit/qml/Window.qml")),
                          QQmlComponent::PreferSynchronous);
  if (!component.isReady()) {
    throw std::runtime_error("cannot load the window: " + component.errorString().toStdString());
  }
  window_ = std::make_unique<Window>();
  window_->window.reset(qobject_cast<QQuickWindow*>(component.create()));
  if (!window_->window) throw std::runtime_error("the window component made no window");
  QQuickWindow& window = *window_->window;
  // The unique_ptr owns the window, so the engine is told not to delete it as well.
  QQmlEngine::setObjectOwnership(&window, QQmlEngine::CppOwnership);
  window.setTitle(QString::fromStdString(title()));
  // Window.qml takes numbers: 1 for "Dark" and 0 for "Light", and the palette as its index in
  // kMaterialPalettes.
  window.setProperty("materialTheme", theme_.style() == "Dark" ? 1 : 0);
  window.setProperty("primaryPalette", palette_index(theme_.primary_palette()));
  if (state.window_size) window.resize(*state.window_size);
  window.installEventFilter(&window_->escape_closes);
  QMetaObject::invokeMethod(&window, "adoptRoot",
                            Q_ARG(QVariant, QVariant::fromValue(
                                                static_cast<QObject*>(root_->native_item()))));

  in_call("on_start", [&] { on_start(); });

  QEventLoop loop;
  // Closing the window (close box or Escape) hides it and ends the loop.
  QObject::connect(&window, &QWindow::visibleChanged, &loop, [&loop](bool visible) {
    if (!visible) loop.exit(0);
  });
  clock_.impl_->start(loop);
  if (state.fullscreen) {
    window.showFullScreen();
  } else {
    window.show();
  }
  loop.exec();
  // The clock's error is taken before finish() and rethrown only after the window is hidden, so an
  // error from a posted step leaves run() with the window closed.
  std::exception_ptr error = clock_.impl_->error;
  clock_.impl_->finish();
  window.hide();
  if (error) std::rethrow_exception(error);
}

void App::stop() {
  // When the clock holds no loop, as before run() has started it, only the stop request is made.
  clock_.impl_->request_stop();
  if (clock_.impl_->loop) clock_.impl_->loop->exit(0);
}

}  // namespace platform
