#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>

#include "servers/models/profile.h"
#include "ui/home/controller_port.h"

namespace tamrik::ui {

// The first-run page: the guide, then the import page. Finishing (Skip, Done or
// a successful import) stores the start view, the run mode and the seen flag, one
// write after the other, and then asks for the start view's location.
//
// The link the user types never lands in a property of this object: QML hands
// each change to inputChanged() (which keeps only whether it can be imported)
// and the text itself only to importLink(), which passes it on to the controller.
class OnboardingViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
  // 0: the guide, 1: the import page.
  Q_PROPERTY(int page READ page WRITE setPage NOTIFY pageChanged)
  Q_PROPERTY(QString finishLabel READ finishLabel NOTIFY pageChanged)
  // The start view and run mode the guide shows and finishing stores.
  Q_PROPERTY(bool modesLoaded READ modesLoaded NOTIFY modesChanged)
  Q_PROPERTY(bool mapMode READ mapMode NOTIFY modesChanged)
  Q_PROPERTY(QString runMode READ runMode NOTIFY modesChanged)  // "tun" | "proxy"
  Q_PROPERTY(bool finishing READ finishing NOTIFY busyChanged)
  Q_PROPERTY(bool importing READ importing NOTIFY busyChanged)
  Q_PROPERTY(bool imported READ imported NOTIFY busyChanged)
  Q_PROPERTY(bool finishEnabled READ finishEnabled NOTIFY busyChanged)
  Q_PROPERTY(bool nextEnabled READ nextEnabled NOTIFY busyChanged)
  Q_PROPERTY(bool pasteEnabled READ pasteEnabled NOTIFY busyChanged)
  Q_PROPERTY(bool importEnabled READ importEnabled NOTIFY busyChanged)
  Q_PROPERTY(QString importButtonLabel READ importButtonLabel NOTIFY busyChanged)
  Q_PROPERTY(QString importError READ importError NOTIFY busyChanged)
  Q_PROPERTY(QString hint READ hint CONSTANT)

 public:
  explicit OnboardingViewModel(QObject* parent = nullptr);

  QObject* controller() const { return m_controllerObject; }
  void setController(QObject* value);
  void setPort(ControllerPort* port);
  // Where Paste reads from (the system clipboard unless a test says otherwise).
  void setClipboardReader(std::function<QString()> reader) { m_clipboard = std::move(reader); }
  // The pause between a successful import and the navigation (tests shorten it).
  void setSuccessPause(std::chrono::milliseconds pause) { m_successPause = pause; }

  int page() const { return m_page; }
  void setPage(int value);
  QString finishLabel() const;
  bool modesLoaded() const { return m_modesLoaded; }
  bool mapMode() const { return m_mapMode; }
  QString runMode() const { return toString(m_runMode); }
  bool finishing() const { return m_finishing; }
  bool importing() const { return m_importing; }
  bool imported() const { return m_imported; }
  bool finishEnabled() const { return m_modesLoaded && !m_finishing && !m_importing; }
  bool nextEnabled() const { return !m_finishing && !m_importing; }
  bool pasteEnabled() const { return !m_importing; }
  bool importEnabled() const { return m_modesLoaded && m_canImport && !m_importing && !m_imported; }
  QString importButtonLabel() const { return m_importLabel; }
  QString importError() const { return m_importError; }
  QString hint() const;

  // Whether a typed text may be handed to the import: trimmed and not empty,
  // and an app link ("tamrik://…", any case) or an http(s) address with a host.
  static bool canImport(const QString& text);
  // What the import sends for a text: an app link becomes the subscription
  // address the router would import for it; a link that gives none, and any
  // other text, goes on as typed (trimmed), so the controller's own answer shows.
  static QString importSource(const QString& text);

  // Every change of the link field (the text is judged, not kept).
  Q_INVOKABLE void inputChanged(const QString& text);
  // The clipboard's text, trimmed, for the field; empty when there is nothing
  // to paste (the field then stays as it is).
  Q_INVOKABLE QString pastedText() const;
  Q_INVOKABLE void importLink(const QString& text);
  // Skip and Done.
  Q_INVOKABLE void finish();
  // The system back action: the import page goes back to the guide; on the
  // guide the page may be left (leaveRequested).
  Q_INVOKABLE void back();

  static inline const QString kConnectLabel = QStringLiteral("Connect Velqora");
  static inline const QString kImportingLabel = QStringLiteral("Importing...");
  static inline const QString kImportedLabel = QStringLiteral("Imported");
  static inline const QString kRetryLabel = QStringLiteral("Retry");
  static inline const QString kInvalidInput = QStringLiteral("Enter full subscription link in https:// format");

 signals:
  void controllerChanged();
  void pageChanged();
  void modesChanged();
  void busyChanged();
  void snackBarRequested(const QString& text);
  // Replace the location with the start view ("/map" or "/servers").
  void goRequested(const QString& location);
  void leaveRequested();

 private:
  friend struct OnboardingFlows;
  void takeModes();
  QString startLocation() const;

  QPointer<QObject> m_controllerObject;
  QPointer<ControllerPort> m_port;
  QMetaObject::Connection m_stateConnection;
  std::function<QString()> m_clipboard;
  std::chrono::milliseconds m_successPause{520};
  int m_page = 0;
  bool m_modesLoaded = false;
  bool m_mapMode = false;
  ConnectionRunMode m_runMode = ConnectionRunMode::proxy;
  bool m_finishing = false;
  bool m_importing = false;
  bool m_imported = false;
  bool m_canImport = false;
  QString m_importLabel = kConnectLabel;
  QString m_importError;
};

}  // namespace tamrik::ui
