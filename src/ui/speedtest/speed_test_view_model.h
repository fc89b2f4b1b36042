#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "app/l10n/app_localizations.h"
#include "servers/models/server.h"
#include "ui/home/controller_port.h"

namespace tamrik::ui {

// The speed-test page for one server: which server it is (followed through every
// new state, so a server an import removed turns into "Unknown server"), and the
// test's frame at rest. No measurement exists: Run changes nothing.
class SpeedTestViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
  // The router's decoded path parameter.
  Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY changed)
  Q_PROPERTY(QString status READ status NOTIFY changed)  // "loading" | "failed" | "ready"
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool serverFound READ serverFound NOTIFY changed)
  Q_PROPERTY(QString serverTitle READ serverTitle NOTIFY changed)
  Q_PROPERTY(QString serverLine READ serverLine NOTIFY changed)
  Q_PROPERTY(bool runEnabled READ serverFound NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString pingLabel READ pingLabel NOTIFY changed)
  Q_PROPERTY(QString downloadLabel READ downloadLabel NOTIFY changed)
  Q_PROPERTY(QString uploadLabel READ uploadLabel NOTIFY changed)
  Q_PROPERTY(QString progressLabel READ progressLabel NOTIFY changed)
  Q_PROPERTY(QString stageLine READ stageLine NOTIFY changed)
  Q_PROPERTY(QString throughputLabel READ throughputLabel NOTIFY changed)
  Q_PROPERTY(QString chartHint READ chartHint NOTIFY changed)
  Q_PROPERTY(QString runLabel READ runLabel NOTIFY changed)
  // The resting figures: no value yet, nothing transferred.
  Q_PROPERTY(QString noValue READ noValue CONSTANT)
  Q_PROPERTY(double downloadFraction READ downloadFraction NOTIFY changed)
  Q_PROPERTY(double uploadFraction READ uploadFraction NOTIFY changed)

 public:
  explicit SpeedTestViewModel(QObject* parent = nullptr);

  QObject* controller() const { return m_controllerObject; }
  void setController(QObject* value);
  void setPort(ControllerPort* port);
  QString serverId() const { return m_serverId; }
  void setServerId(const QString& value);

  QString status() const;
  QString errorText() const;
  bool serverFound() const { return m_server.has_value(); }
  QString serverTitle() const;
  QString serverLine() const;
  QString title() const { return m_l10n.t(QStringLiteral("speed.title")); }
  QString pingLabel() const { return m_l10n.t(QStringLiteral("speed.ping")); }
  QString downloadLabel() const { return m_l10n.t(QStringLiteral("speed.download")); }
  QString uploadLabel() const { return m_l10n.t(QStringLiteral("speed.upload")); }
  QString progressLabel() const { return m_l10n.t(QStringLiteral("speed.progress")); }
  QString stageLine() const;
  QString throughputLabel() const { return m_l10n.t(QStringLiteral("speed.throughput")); }
  QString chartHint() const { return m_l10n.t(QStringLiteral("speed.run_graph")); }
  QString runLabel() const { return m_l10n.t(QStringLiteral("speed.run")); }
  QString noValue() const { return QStringLiteral("-"); }
  double downloadFraction() const { return 0.0; }
  double uploadFraction() const { return 0.0; }

  // A progress row's figure: the share of 0..1 in whole percent ("0%"); a share
  // outside 0..1 is held at its end, one that is not a number counts as 0, so
  // the text always agrees with the bar.
  Q_INVOKABLE static QString percentText(double fraction);
  Q_INVOKABLE static double barFraction(double fraction);

  // There is no measurement: Run is accepted and nothing changes.
  Q_INVOKABLE void run();

  // The server line: the city, " - ", and the connection block's host, or the
  // server's address when the block has none.
  static QString serverLineFor(const Server& server);

 signals:
  void controllerChanged();
  void changed();

 private:
  void refresh();

  QPointer<QObject> m_controllerObject;
  QPointer<ControllerPort> m_port;
  QMetaObject::Connection m_stateConnection;
  QString m_serverId;
  std::optional<Server> m_server;
  AppLocalizations m_l10n = AppLocalizations::forLanguageCode(QStringLiteral("en"));
};

}  // namespace tamrik::ui
