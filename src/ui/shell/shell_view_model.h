#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "ui/home/controller_port.h"

namespace tamrik::ui {

// The side rail and the frame around the three branches: which button is
// active, how far the page is inset, when the fade-and-rise replays, the run
// mode card and the traffic totals.
class ShellViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
  Q_PROPERTY(QString currentPath READ currentPath WRITE setCurrentPath NOTIFY pathChanged)
  Q_PROPERTY(int activeIndex READ activeIndex NOTIFY pathChanged)
  Q_PROPERTY(int leftInset READ leftInset NOTIFY pathChanged)
  Q_PROPERTY(int branchIndex READ branchIndex WRITE setBranchIndex NOTIFY branchIndexChanged)
  Q_PROPERTY(bool tunMode READ tunMode NOTIFY stateChanged)
  Q_PROPERTY(QString rxText READ rxText NOTIFY stateChanged)
  Q_PROPERTY(QString txText READ txText NOTIFY stateChanged)

 public:
  explicit ShellViewModel(QObject* parent = nullptr);

  QObject* controller() const { return m_controllerObject; }
  void setController(QObject* value);
  void setPort(ControllerPort* port);

  QString currentPath() const { return m_path; }
  void setCurrentPath(const QString& path);
  // 0 map, 1 servers, 2 settings, by the path's prefix; -1 for anything else.
  int activeIndex() const;
  // The map page lays its own controls clear of the rail.
  int leftInset() const { return m_path.startsWith(QStringLiteral("/map")) ? 0 : 98; }

  int branchIndex() const { return m_branch; }
  // A new branch replays the transition; moves inside a branch do not.
  void setBranchIndex(int index);

  bool tunMode() const { return m_runMode == ConnectionRunMode::tun; }
  QString rxText() const { return m_rx; }
  QString txText() const { return m_tx; }

  // Always forwards, also for the mode already set (the setter then keeps it).
  Q_INVOKABLE void setRunMode(bool tun);

  // Where each rail button goes.
  Q_INVOKABLE static QString branchPath(int index);

  // Byte totals as the rail and the subscription card write them.
  static QString formatBytes(qint64 bytes);

 signals:
  void controllerChanged();
  void pathChanged();
  void branchIndexChanged();
  void stateChanged();
  void transitionRequested();

 private:
  void onStateChanged();

  QPointer<QObject> m_controllerObject;
  QPointer<ControllerPort> m_port;
  QString m_path = QStringLiteral("/map");
  int m_branch = -1;
  ConnectionRunMode m_runMode = ConnectionRunMode::proxy;
  QString m_rx = QStringLiteral("0 B");
  QString m_tx = QStringLiteral("0 B");
};

}  // namespace tamrik::ui
