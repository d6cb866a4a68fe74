#include "support/gui_probe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QQuickWindow>

#include <stdexcept>

namespace testing_support {

namespace {
QQuickWindow& window_of(platform::App& app) {
  auto* window = static_cast<QQuickWindow*>(app.native_window());
  if (!window) throw std::logic_error("the app has no window yet");
  return *window;
}
}  // namespace

unsigned pixel_at(platform::App& app, int x, int y) {
  const QImage image = window_of(app).grabWindow();
  return image.pixel(x, y) & 0xFFFFFFu;
}

void save_screenshot(platform::App& app, const std::string& path) {
  window_of(app).grabWindow().save(QString::fromStdString(path));
}

void queue_escape_key(platform::App& app) {
  QCoreApplication::postEvent(&window_of(app),
                              new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
}

void process_events_for(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace testing_support
