/*
 * Builds a test window around one QML page of the Tamrik module and drives it. PageHarness
 * registers the UI types, has PageServices install the view context, then compiles a small Window
 * document around the page text and creates it. Lookups walk both the object tree and the visual
 * item tree through findIn. The input helpers send mouse and key events to the window, then run
 * the event loop for a few milliseconds through settle(), so bindings catch up before the test
 * reads anything. grab() and renderFolder() save pictures of the window for inspection.
 */
#include "ui/support/page_harness.h"

#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QQmlComponent>
#include <QTest>
#include <QTimer>
#include <functional>

#include <gtest/gtest.h>

#include "ui/home/controller_port.h"
#include "ui/qml_setup.h"

namespace tamrik::test {

// Depth-first and preorder: a node's object children come first, then the visual children whose
// object parent is some other object, and the first match wins.
QObject* findIn(QObject* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QObject* child : root->children()) {
    if (auto* hit = findIn(child, name)) return hit;
  }
  if (auto* item = qobject_cast<QQuickItem*>(root)) {
    for (QQuickItem* child : item->childItems()) {
      // An item whose object parent is `root` was already visited by the children() loop; skipping
      // it avoids searching it twice.
      if (child->parent() == root) continue;  // already searched
      if (auto* hit = findIn(child, name)) return hit;
    }
  }
  return nullptr;
}

// Invisible items are skipped with their whole subtree. A text counts when Qt reports it
// truncated, or when contentWidth passes width by more than one pixel: with width 100, a
// contentWidth of 100.8 passes and 101.5 is cut.
QStringList cutLabels(QQuickItem* root) {
  QStringList cut;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    if (!item->isVisible()) return;
    if (item->inherits("QQuickText")) {
      const bool truncated = item->property("truncated").toBool();
      const double room = item->width();
      const double needed = item->property("contentWidth").toDouble();
      if (truncated || needed > room + 1) cut << item->property("text").toString();
    }
    for (QQuickItem* child : item->childItems()) walk(child);
  };
  walk(root);
  return cut;
}

// The controller may be a ProfileAdapter itself or a ControllerPort; a port gets an adapter built
// here and owned by portAdapter, so it lives as long as this object. Anything else leaves profile
// null.
PageServices::PageServices(QQmlEngine& engine, QObject* controller, const QMap<QString, QObject*>& services,
                           AppLocalizationsModel* l10n) {
  ui::AppViewContext context;
  context.profile = qobject_cast<ProfileAdapter*>(controller);
  if (auto* port = qobject_cast<ui::ControllerPort*>(controller)) {
    portAdapter = std::make_unique<ProfileAdapter>(port);
    context.profile = portAdapter.get();
  }
  context.l10n = l10n;
  context.router = qobject_cast<AppRouter*>(services.value(QStringLiteral("router")));
  context.auth = qobject_cast<ui::AuthPort*>(services.value(QStringLiteral("auth")));
  context.diagnostics = qobject_cast<ui::DiagnosticsSource*>(services.value(QStringLiteral("diagnostics")));
  context.speedTest = qobject_cast<SpeedTestService*>(services.value(QStringLiteral("speedTest")));
  // Each key is checked against the four known names, so a misspelt name fails the test instead of
  // leaving a service silently null; construction still goes on.
  for (auto it = services.constBegin(); it != services.constEnd(); ++it) {
    EXPECT_TRUE(QStringList({"router", "auth", "diagnostics", "speedTest"}).contains(it.key()))
        << "no service named " << it.key().toStdString();
  }
  ui::installAppViewContext(engine, context);
}

PageHarness::PageHarness(const QString& folder, const QString& pageQml, QObject* controller, QSize size,
                         const QMap<QString, QObject*>& context) {
  // The types and the view context are installed before the component is compiled, so the page's
  // bindings find them at creation.
  tamrik::ui::registerUiTypes(m_engine);
  m_services = std::make_unique<PageServices>(m_engine, controller, context, &m_l10n);
  // The window takes its size from `size`, e.g. {1180, 760} gives width 1180 and height 760, with
  // pageQml pasted in as its only child.
  const QString source = QStringLiteral(
                             "import QtQuick\nimport QtQuick.Window\nimport Tamrik\n"
                             "Window { width: %1; height: %2; visible: true; color: Theme.pageBackground\n%3\n}\n")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(pageQml);
  QQmlComponent component(&m_engine);
  // The base URL sits in the page's folder of the module, so names relative to that folder resolve
  // as they would from a file there.
  component.setData(source.toUtf8(),
                    QUrl(QString::fromLatin1(ui::kQmlModuleUrl) + QStringLiteral("%1/PageHarness.qml").arg(folder)));
  m_root.reset(component.create());
  // On failure the errors are gathered and m_window stays null, so every helper returns early and
  // find() returns null; a test should check errors().
  if (!m_root) {
    for (const auto& error : component.errors()) m_errors += error.toString() + QStringLiteral("\n");
    return;
  }
  m_window = qobject_cast<QQuickWindow*>(m_root.get());
  // Gives the first layout and bindings time to run before the test looks.
  settle(50);
}

PageHarness::~PageHarness() = default;

QObject* PageHarness::find(const QString& objectName) const {
  if (!m_window) return nullptr;
  // The window's own object tree is searched first, then the content item's visual tree, because
  // the page's items need not be object children of the window.
  if (auto* hit = findIn(m_root.get(), objectName)) return hit;
  return findIn(m_window->contentItem(), objectName);
}

QQuickItem* PageHarness::item(const QString& objectName) const { return qobject_cast<QQuickItem*>(find(objectName)); }

QString PageHarness::text(const QString& objectName) const {
  auto* object = find(objectName);
  // A missing object gives "<no name>", so a failing comparison names the object that was not
  // found.
  return object ? object->property("text").toString() : QStringLiteral("<no %1>").arg(objectName);
}

void PageHarness::click(const QString& objectName) {
  auto* target = item(objectName);
  if (!target || !m_window) return;
  // The centre is mapped to scene coordinates because the click is given in window coordinates.
  const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
  QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  settle(10);
}

void PageHarness::typeText(const QString& text) {
  if (!m_window) return;
  // No settle follows, so a test lets the page answer with its own settle() before reading.
  for (const QChar c : text) QTest::keyClick(m_window, c.toLatin1());
}

void PageHarness::settle(int ms) {
  // Runs a local event loop until its timer quits it, so queued signals, resumed coroutines and
  // timers due within `ms` run; the test is always blocked for the whole time.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void PageHarness::activate() {
  if (!m_window) return;
  // The wait's result is ignored, so activate() goes on even when the window never becomes active.
  m_window->requestActivate();
  (void)QTest::qWaitForWindowActive(m_window);
  settle(50);
}

void PageHarness::press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
  if (!m_window) return;
  QTest::keyClick(m_window, key, modifiers);
  settle(20);
}

QString PageHarness::focused() const {
  QQuickItem* item = m_window ? m_window->activeFocusItem() : nullptr;
  return item ? item->objectName() : QString();
}

bool PageHarness::ringShown(const QString& ringName) const {
  QQuickItem* ring = item(ringName);
  return ring && ring->isVisible();
}

bool PageHarness::tabTo(const QString& objectName, int limit) {
  // Stops as soon as the focus arrives, and returns whether it did; with the default limit there
  // are at most 40 presses.
  for (int i = 0; i < limit && focused() != objectName; ++i) press(Qt::Key_Tab);
  return focused() == objectName;
}

void PageHarness::expectTabOrder(const QStringList& order) {
  // Tab is pressed before each check, so the first entry must be where the focus goes from where
  // it is now.
  for (const QString& control : order) {
    press(Qt::Key_Tab);
    EXPECT_EQ(focused().toStdString(), control.toStdString());
    EXPECT_TRUE(ringShown(control + "FocusRing")) << control.toStdString();
  }
  // The way back starts one before the last entry, which already has the focus: for {a, b, c} Tab
  // reaches a, b, c, then Shift+Tab reaches b, a.
  for (int i = int(order.size()) - 2; i >= 0; --i) {
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focused().toStdString(), order[i].toStdString());
  }
}

QString PageHarness::renderFolder() {
#ifdef TAMRIK_RENDER_DIR
  const QString folder = QStringLiteral(TAMRIK_RENDER_DIR);
#else
  const QString folder = QDir::tempPath() + QStringLiteral("/tamrik-renders");
#endif
  QDir().mkpath(folder);
  return folder;
}

QString PageHarness::grab(const QString& fileName) {
  if (!m_window) return {};
  // Lets pending frames render before the picture is taken; a failed save is not reported and the
  // path is returned anyway.
  settle(60);
  const QString path = renderFolder() + QStringLiteral("/") + fileName;
  m_window->grabWindow().save(path);
  return path;
}

}  // namespace tamrik::test
