#include "standin_options.h"

#include <QRegularExpression>

namespace standin {

namespace {

// Surrounding spaces are ignored. An absent or non-integer value gives none, so callers fall back
// through value_or.
std::optional<int> intValue(const QProcessEnvironment& env, const QString& name) {
  if (!env.contains(name)) return std::nullopt;
  bool ok = false;
  const int value = env.value(name).trimmed().toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

Options Options::fromEnvironment(const QProcessEnvironment& env) {
  Options options;
  // Any run of commas, semicolons or whitespace splits flags, and each flag is lower-cased:
  // "Strict; ANSI" gives strict and ansi.
  static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
  for (const QString& flag : env.value(QStringLiteral("FAKE_SING_BOX_MODE")).split(separators, Qt::SkipEmptyParts)) {
    options.flags.insert(flag.trimmed().toLower());
  }
  options.exitCode = intValue(env, QStringLiteral("FAKE_SING_BOX_EXIT_CODE")).value_or(1);
  for (const QString& item : env.value(QStringLiteral("FAKE_SING_BOX_FAIL_STACKS")).split(u',', Qt::SkipEmptyParts)) {
    options.failStacks.append(item.trimmed());
  }
  options.pretendTun = env.value(QStringLiteral("FAKE_SING_BOX_TUN")).trimmed() == QStringLiteral("pretend");
  // A negative delay is clamped to 0.
  options.listenDelayMs = qMax(0, intValue(env, QStringLiteral("FAKE_SING_BOX_LISTEN_DELAY_MS")).value_or(0));
  options.exitAfterMs = intValue(env, QStringLiteral("FAKE_SING_BOX_EXIT_AFTER_MS"));
  options.exitWhenFile = env.value(QStringLiteral("FAKE_SING_BOX_EXIT_WHEN_FILE")).trimmed();
  // A set but empty variable keeps an empty string, which is distinct from unset (nullopt).
  if (env.contains(QStringLiteral("FAKE_SING_BOX_EXIT_ERROR"))) {
    options.exitError = env.value(QStringLiteral("FAKE_SING_BOX_EXIT_ERROR")).trimmed();
  }
  options.waitError = env.value(QStringLiteral("FAKE_SING_BOX_WAIT_ERROR")).trimmed();
  // Only an exact two-item list counts. Unreadable or negative numbers become 0, so "512,-3" gives
  // steps of 512 and 0, while "5" or "1,2,3" leave both steps at 0.
  const QStringList stats = env.value(QStringLiteral("FAKE_SING_BOX_STATS")).split(u',');
  if (stats.size() == 2) {
    options.statsDownloadStep = qMax<qint64>(0, stats[0].trimmed().toLongLong());
    options.statsUploadStep = qMax<qint64>(0, stats[1].trimmed().toLongLong());
  }
  options.connectionsStatus = intValue(env, QStringLiteral("FAKE_SING_BOX_CONNECTIONS_STATUS")).value_or(200);
  if (env.contains(QStringLiteral("FAKE_SING_BOX_CONNECTIONS_BODY"))) {
    options.connectionsBody = env.value(QStringLiteral("FAKE_SING_BOX_CONNECTIONS_BODY")).toUtf8();
  }
  options.trafficOnce = env.value(QStringLiteral("FAKE_SING_BOX_TRAFFIC")).trimmed() == QStringLiteral("once");
  if (env.contains(QStringLiteral("FAKE_SING_BOX_TRAFFIC_BODY"))) {
    options.trafficBody = env.value(QStringLiteral("FAKE_SING_BOX_TRAFFIC_BODY")).toUtf8();
  }
  // Clamped to 10..60000 ms: 5 becomes 10 and 90000 becomes 60000.
  options.trafficIntervalMs =
      qBound(10, intValue(env, QStringLiteral("FAKE_SING_BOX_TRAFFIC_INTERVAL_MS")).value_or(1000), 60'000);
  options.isChild = env.value(QStringLiteral("FAKE_SING_BOX_ROLE")) == QStringLiteral("child");
  return options;
}

}  // namespace standin
