/*
 * Each Widget owns a QQuickItem made from a QML component loaded from the resource path
 * qrc:/toolkit/qml/<name>.qml, with components cached per engine. A Widget owns its item and its
 * child widgets, and attaches each child's item to its own through the item's adoptChild method.
 * Properties go through Qt's meta-object system, with text or number chosen by whether the
 * property is a QString. Subclasses pick a component by name and set their first properties
 * through native_item.
 */
#include "platform/widgets.h"

#include <QHash>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQuickItem>

#include <stdexcept>

#include "platform/qt_toolkit_state.h"

namespace platform {

namespace {

// Loads each component once per engine; components are small and reused.
QQmlComponent& component_named(const std::string& name) {
  auto& state = qt::toolkit();
  static QHash<QString, QQmlComponent*> cache;
  static QQmlEngine* cached_for = nullptr;
  // When the toolkit's engine differs from the one the cache was filled for, every cached
  // component is deleted and the cache starts over, so components are never reused across engines.
  if (cached_for != state.engine) {
    qDeleteAll(cache);
    cache.clear();
    cached_for = state.engine;
  }
  const QString key = QString::fromStdString(name);
  auto it = cache.find(key);
  if (it == cache.end()) {
    auto* component = new QQmlComponent(
        state.engine, QUrl(QStringLiteral("qrc:/toolkit/qml/%1.qml").arg(key)),
        QQmlComponent::PreferSynchronous);
    it = cache.insert(key, component);
  }
  // A component that failed to load stays cached, so every later request for that name throws the
  // same error again.
  if (!(*it)->isReady()) {
    throw std::runtime_error("cannot load toolkit component " + name + ": " +
                             (*it)->errorString().toStdString());
  }
  return **it;
}

QQuickItem* create_item(const std::string& name) {
  QObject* object = component_named(name).create();
  auto* item = qobject_cast<QQuickItem*>(object);
  if (!item) {
    // The component made something that is not an item; it is deleted before throwing so it does
    // not leak.
    delete object;
    throw std::runtime_error("toolkit component " + name + " is not an item");
  }
  // Keeps the QML engine from collecting the item; the Widget destructor deletes it instead.
  QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
  return item;
}

}  // namespace

struct Widget::Impl {
  QQuickItem* item = nullptr;
};

Widget::Widget(const std::string& component) : impl_(std::make_unique<Impl>()) {
  impl_->item = create_item(component);
}

Widget::~Widget() {
  // Children are destroyed before this widget's item, so each child's item goes while its parent
  // item still exists.
  children_.clear();
  delete impl_->item;
}

Widget& Widget::add_widget(std::unique_ptr<Widget> child) {
  if (!child) throw std::invalid_argument("add_widget: no widget given");
  QVariant child_item = QVariant::fromValue(static_cast<QObject*>(child->impl_->item));
  // invokeMethod returns false when the item has no adoptChild method; the child is then never
  // stored and is destroyed as the exception leaves.
  if (!QMetaObject::invokeMethod(impl_->item, "adoptChild", Q_ARG(QVariant, child_item))) {
    throw std::logic_error("add_widget: this widget takes no children");
  }
  children_.push_back(std::move(child));
  return *children_.back();
}

void Widget::set_property(const std::string& name, const PropertyValue& value) {
  const QMetaObject* meta = impl_->item->metaObject();
  const int index = meta->indexOfProperty(name.c_str());
  if (index < 0) throw std::invalid_argument("widget has no property " + name);
  const QMetaProperty property = meta->property(index);
  // Only QString properties take text; every other type gets a double, which write() may still
  // refuse below.
  const bool wants_text = property.metaType().id() == QMetaType::QString;
  QVariant variant;
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (!wants_text) throw std::invalid_argument("widget property " + name + " takes a number");
    variant = QString::fromStdString(*text);
  } else {
    if (wants_text) throw std::invalid_argument("widget property " + name + " takes text");
    variant = std::get<double>(value);
  }
  if (!property.write(impl_->item, variant)) {
    throw std::invalid_argument("cannot write widget property " + name);
  }
}

PropertyValue Widget::property(const std::string& name) const {
  const QVariant variant = impl_->item->property(name.c_str());
  if (!variant.isValid()) throw std::invalid_argument("widget has no property " + name);
  if (variant.metaType().id() == QMetaType::QString) return variant.toString().toStdString();
  return variant.toDouble();
}

Rect Widget::geometry() const {
  // The top-left corner in scene coordinates; width and height are the item's own size.
  const QPointF origin = impl_->item->mapToScene(QPointF(0, 0));
  return {origin.x(), origin.y(), impl_->item->width(), impl_->item->height()};
}

void* Widget::native_item() const { return impl_->item; }

Screen::Screen(const Options& options) : Widget("Screen"), name_(options.name) {

}

BoxLayout::BoxLayout(Orientation orientation)
    : Widget(orientation == Orientation::vertical ? "VerticalBox" : "HorizontalBox") {}

Label::Label(HorizontalAlign align) : Widget("Label") {
  static_cast<QQuickItem*>(native_item())
      ->setProperty("horizontalAlignment", int(align == HorizontalAlign::center ? Qt::AlignHCenter
                                           : align == HorizontalAlign::right ? Qt::AlignRight
                                                                             : Qt::AlignLeft));
}

ProgressBar::ProgressBar(double maximum, double fixed_height) : Widget("ProgressBar") {
  auto* item = static_cast<QQuickItem*>(native_item());
  item->setProperty("to", maximum);
  item->setProperty("fixedHeight", fixed_height);
}

}  // namespace platform
