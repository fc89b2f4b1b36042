#pragma once

#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace standin {

// How a test wants the stand-in to behave, read from its inherited environment.
//
//   FAKE_SING_BOX_MODE              flags, separated by "," or ";":
//                                   exit-immediately, access-denied, file-not-found,
//                                   never-listen, no-outbound, block-probes,
//                                   socks-refuse, ignore-sigterm, spawn-child,
//                                   strict, ansi, warn-on-exit (a deprecation
//                                   warning as the last line of a requested exit)
//   FAKE_SING_BOX_EXIT_CODE         exit code of exit-immediately (default 1)
//   FAKE_SING_BOX_FAIL_STACKS       TUN stacks or interface names ("(none)" for an
//                                   unnamed one) for which the TUN start fails
//   FAKE_SING_BOX_TUN               "pretend": a TUN inbound "starts" (nothing is
//                                   opened) instead of the refusal every TUN
//                                   document otherwise gets at start: one stderr
//                                   line, "stand-in core: TUN needs a real sing-box
//                                   core", and exit code 1
//   FAKE_SING_BOX_LISTEN_DELAY_MS   open the listeners only after this long
//   FAKE_SING_BOX_EXIT_AFTER_MS     crash this long after listening
//   FAKE_SING_BOX_EXIT_WHEN_FILE    crash (like the above) once this file exists,
//                                   so a test decides the moment
//   FAKE_SING_BOX_EXIT_ERROR        the error a requested exit (exit-immediately,
//                                   the two above)
//                                   prints as a FATAL line; empty: no line at all.
//                                   Unset: exit-immediately says nothing and the
//                                   later exit prints a Go panic
//   FAKE_SING_BOX_WAIT_ERROR        never-listen prints this as an ERROR line
//                                   while it waits, then creates the file
//                                   "standin-waiting" in its working folder
//   FAKE_SING_BOX_STATS             "D,U": bytes added to the totals on every poll
//   FAKE_SING_BOX_CONNECTIONS_STATUS  status of GET /connections (default 200)
//   FAKE_SING_BOX_CONNECTIONS_BODY  body of GET /connections instead of the totals
//   FAKE_SING_BOX_TRAFFIC           "stream" (default, never ends) or "once"
//   FAKE_SING_BOX_TRAFFIC_BODY      line sent by GET /traffic instead of the rates
//   FAKE_SING_BOX_TRAFFIC_INTERVAL_MS  spacing of /traffic lines (default 1000)
struct Options {
  QSet<QString> flags;
  int exitCode = 1;
  QStringList failStacks;
  bool pretendTun = false;
  int listenDelayMs = 0;
  std::optional<int> exitAfterMs;
  std::optional<QString> exitError;
  QString exitWhenFile;
  QString waitError;
  qint64 statsDownloadStep = 0;
  qint64 statsUploadStep = 0;
  int connectionsStatus = 200;
  std::optional<QByteArray> connectionsBody;
  bool trafficOnce = false;
  std::optional<QByteArray> trafficBody;
  int trafficIntervalMs = 1000;
  bool isChild = false;  // the helper process of spawn-child

  bool has(const QString& flag) const { return flags.contains(flag); }
  static Options fromEnvironment(const QProcessEnvironment& env);
};

}  // namespace standin
