#pragma once

#include <QQmlEngine>
#include <QQuickItem>
#include <QMap>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <memory>

#include "app/l10n/app_localizations_model.h"
#include "ui/router/app_view_context.h"

namespace tamrik::test {

// The first object under `root` (itself included) with that objectName, through
// both the object tree and the visual item tree, so popups and delegates count.
QObject* findIn(QObject* root, const QString& name);

// The visible texts under `root` that are elided or wider than the room they
// were given.
QStringList cutLabels(QQuickItem* root);

// The services a page test hands its engine (installAppViewContext): the
// controller as Services.profile (a fake port through a ProfileAdapter over it,
// kept here), the others by their names in `services` ("router", "auth",
// "diagnostics", "speedTest"), and the localisations.
struct PageServices {
  PageServices(QQmlEngine& engine, QObject* controller, const QMap<QString, QObject*>& services,
               AppLocalizationsModel* l10n);
  std::unique_ptr<ProfileAdapter> portAdapter;
};

// Loads one page of the module Tamrik in a window on the offscreen platform,
// with a controller object as Services.profile and the localisations as
// `L10n`, and finds its items by objectName (popups and sheets included).
class PageHarness {
 public:
  // `pageQml` is the body placed in the window, e.g. "HomeScreen { anchors.fill: parent }";
  // `folder` is the page's folder in the module, e.g. "screens".
  // `context` adds more services by name (the diagnostics log, for one).
  PageHarness(const QString& folder, const QString& pageQml, QObject* controller, QSize size = {1180, 760},
              const QMap<QString, QObject*>& context = {});
  ~PageHarness();

  QQuickWindow* window() const { return m_window; }
  QQmlEngine& engine() { return m_engine; }
  QString errors() const { return m_errors; }
  // The page's language ("en", "de", …).
  void setLanguage(const QString& code) { m_l10n.setLanguageCode(code); }

  QObject* find(const QString& objectName) const;
  QQuickItem* item(const QString& objectName) const;
  QString text(const QString& objectName) const;
  // A mouse click in the middle of the item.
  void click(const QString& objectName);
  // Types Latin-1 text into whatever has the keyboard focus.
  void typeText(const QString& text);
  // Lets bindings, timers and animations run.
  void settle(int ms = 30);
  // The keyboard: makes the window active (so that its focus moves), presses
  // a key on it and lets the page answer, names the item with the focus, and
  // says whether the focus ring of that name shows.
  void activate();
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  QString focused() const;
  bool ringShown(const QString& ringName) const;
  // Presses Tab until `objectName` has the focus, at most `limit` times.
  bool tabTo(const QString& objectName, int limit = 40);
  // Expects Tab to reach each control of `order` in turn with its focus ring
  // shown, then Shift+Tab to go back through them (a test failure otherwise).
  void expectTabOrder(const QStringList& order);
  // Writes the window's picture; returns the path.
  QString grab(const QString& fileName);

  static QString renderFolder();

 private:
  QQmlEngine m_engine;
  AppLocalizationsModel m_l10n;
  std::unique_ptr<PageServices> m_services;
  QQuickWindow* m_window = nullptr;
  std::unique_ptr<QObject> m_root;
  QString m_errors;
};

}  // namespace tamrik::test
