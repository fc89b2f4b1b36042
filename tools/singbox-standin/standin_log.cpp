#include "standin_log.h"

#include <cstdio>

namespace standin {

namespace {

const char* levelTag(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
    case Level::fatal: return "FATAL";
    case Level::panic: return "PANIC";
  }
  // Reached only for a value outside the enum.
  return "INFO";
}

const char* levelColour(Level level) {
  switch (level) {
    case Level::trace:
    case Level::debug: return "\x1b[37m";
    case Level::info: return "\x1b[36m";
    case Level::warn: return "\x1b[33m";
    default: return "\x1b[31m";
  }
}

}  // namespace

Log& Log::instance() {
  static Log log;
  return log;
}

Log::Log() { m_clock.start(); }

void Log::configure(const QString& levelName, bool disabled, bool ansi) {
  static const QStringList names{"trace", "debug", "info", "warn", "error", "fatal", "panic"};
  // Names map to enum positions, so this list must keep the enum's order. An unknown name leaves
  // the previous threshold in place.
  const qsizetype index = names.indexOf(levelName.trimmed().toLower());
  if (index >= 0) m_threshold = static_cast<Level>(index);
  m_disabled = disabled;
  m_ansi = ansi;
}

void Log::write(Level level, const QString& message) {
  if (m_disabled || level < m_threshold) return;
  // Whole seconds, zero-padded to four digits: 12.7 s prints as [0012].
  const qint64 seconds = m_clock.elapsed() / 1000;
  QString line;
  if (m_ansi) {
    line = QString::fromLatin1(levelColour(level)) + QString::fromLatin1(levelTag(level)) +
           QStringLiteral("\x1b[0m");
  } else {
    line = QString::fromLatin1(levelTag(level));
  }
  line += QStringLiteral("[%1] ").arg(seconds, 4, 10, QLatin1Char('0')) + message + u'\n';
  const QByteArray bytes = line.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

void Log::fatal(const QString& message) {
  // Both filters are saved and restored, so a fatal line leaves later filtering unchanged.
  const bool disabled = m_disabled;
  const Level threshold = m_threshold;
  m_disabled = false;
  m_threshold = Level::trace;
  write(Level::fatal, message);
  m_disabled = disabled;
  m_threshold = threshold;
}

}  // namespace standin
