#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include <QVariantList>
#include <memory>

#include "app/l10n/app_localizations.h"
#include "engine/speedtest/speed_test_service.h"
#include "servers/models/server.h"
#include "ui/home/controller_port.h"

namespace tamrik::ui {

// The speed-test page for one server: which server it is (followed through every
// new state, so a server an import removed turns into "Unknown server"), and its
// speed test: Run starts a run of the speed-test service for that server and
// the page follows its reports. A run ends with the page: cancel() or the view
// model's end stops it, and nothing of it keeps running.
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
  // The speed-test service (a SpeedTestService); without one Run does nothing.
  Q_PROPERTY(QObject* tester READ tester WRITE setTester NOTIFY changed)
  Q_PROPERTY(bool running READ running NOTIFY progressed)
  Q_PROPERTY(bool runEnabled READ runEnabled NOTIFY progressed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString pingLabel READ pingLabel NOTIFY changed)
  Q_PROPERTY(QString downloadLabel READ downloadLabel NOTIFY changed)
  Q_PROPERTY(QString uploadLabel READ uploadLabel NOTIFY changed)
  Q_PROPERTY(QString progressLabel READ progressLabel NOTIFY changed)
  Q_PROPERTY(QString stageLine READ stageLine NOTIFY progressed)
  Q_PROPERTY(QString throughputLabel READ throughputLabel NOTIFY changed)
  Q_PROPERTY(QString chartHint READ chartHint NOTIFY changed)
  Q_PROPERTY(QString runLabel READ runLabel NOTIFY progressed)
  // The resting figures: no value yet, nothing transferred.
  Q_PROPERTY(QString noValue READ noValue CONSTANT)
  Q_PROPERTY(double downloadFraction READ downloadFraction NOTIFY progressed)
  Q_PROPERTY(double uploadFraction READ uploadFraction NOTIFY progressed)
  // The figures: "-" until measured; ping in whole ms, rates in Mbit/s.
  Q_PROPERTY(QString pingValue READ pingValue NOTIFY progressed)
  Q_PROPERTY(QString downloadValue READ downloadValue NOTIFY progressed)
  Q_PROPERTY(QString uploadValue READ uploadValue NOTIFY progressed)
  // Why the run ended at "Error", one short line; empty otherwise.
  Q_PROPERTY(QString reasonLine READ reasonLine NOTIFY progressed)
  // The chart: points {x: seconds into the stage, y: Mbit/s} of each transfer,
  // the stage's length and the top of the scale.
  Q_PROPERTY(QVariantList downloadPoints READ downloadPoints NOTIFY progressed)
  Q_PROPERTY(QVariantList uploadPoints READ uploadPoints NOTIFY progressed)
  Q_PROPERTY(bool hasPoints READ hasPoints NOTIFY progressed)
  Q_PROPERTY(double chartSeconds READ chartSeconds NOTIFY progressed)
  Q_PROPERTY(double chartTop READ chartTop NOTIFY progressed)

 public:
  explicit SpeedTestViewModel(QObject* parent = nullptr);
  ~SpeedTestViewModel() override;

  QObject* controller() const { return m_controllerObject; }
  void setController(QObject* value);
  void setPort(ControllerPort* port);
  QString serverId() const { return m_serverId; }
  void setServerId(const QString& value);
  QObject* tester() const { return m_testerObject; }
  void setTester(QObject* value);
  void setService(SpeedTestService* service);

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
  QString runLabel() const;
  QString noValue() const { return QStringLiteral("-"); }
  // Until the run's last report (Complete or Error) has arrived.
  bool running() const {
    return m_run && m_report.stage != SpeedTestStage::complete && m_report.stage != SpeedTestStage::error;
  }
  bool runEnabled() const { return serverFound() && !running(); }
  double downloadFraction() const { return m_report.downloadFraction; }
  double uploadFraction() const { return m_report.uploadFraction; }
  QString pingValue() const;
  QString downloadValue() const { return rateText(m_report.downloadMbps); }
  QString uploadValue() const { return rateText(m_report.uploadMbps); }
  QString reasonLine() const;
  QVariantList downloadPoints() const { return pointsOf(m_report.downloadPoints); }
  QVariantList uploadPoints() const { return pointsOf(m_report.uploadPoints); }
  bool hasPoints() const { return !m_report.downloadPoints.isEmpty() || !m_report.uploadPoints.isEmpty(); }
  double chartSeconds() const;
  double chartTop() const;
  const SpeedTestReport& report() const { return m_report; }

  // A rate as the page shows it: one decimal ("94.2"), "-" for none.
  static QString rateText(std::optional<double> mbps);

  // A progress row's figure: the share of 0..1 in whole percent ("0%"); a share
  // outside 0..1 is held at its end, one that is not a number counts as 0, so
  // the text always agrees with the bar.
  Q_INVOKABLE static QString percentText(double fraction);
  Q_INVOKABLE static double barFraction(double fraction);

  // Starts a run for the page's server (a run in progress goes on as it is).
  // When the app is connected, the run goes through the core's local proxy;
  // when it is connected to this server, the ping is the core's delay test.
  Q_INVOKABLE void run();
  // Ends a run in progress; the page shows what it had.
  Q_INVOKABLE void cancel();

  // The server line: the city, " - ", and the connection block's host, or the
  // server's address when the block has none.
  static QString serverLineFor(const Server& server);

 signals:
  void controllerChanged();
  void changed();
  // The run's figures and stage (at each report, at most four times a second
  // within a stage): apart from `changed`, so the page's other bindings stay.
  void progressed();

 private:
  void refresh();
  void take(const SpeedTestReport& report);
  static QVariantList pointsOf(const QList<SpeedTestPoint>& points);

  QPointer<QObject> m_controllerObject;
  QPointer<ControllerPort> m_port;
  QMetaObject::Connection m_stateConnection;
  QString m_serverId;
  std::optional<Server> m_server;
  QPointer<QObject> m_testerObject;
  QPointer<SpeedTestService> m_service;
  std::unique_ptr<SpeedTestRun> m_run;
  SpeedTestReport m_report;
  AppLocalizations m_l10n = AppLocalizations::forLanguageCode(QStringLiteral("en"));
};

}  // namespace tamrik::ui
