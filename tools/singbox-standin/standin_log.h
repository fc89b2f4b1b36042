#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

namespace standin {

// The real core's levels, most verbose first.
enum class Level { trace, debug, info, warn, error, fatal, panic };

// Writes lines the way the real core does on a non-terminal ("INFO[0012] ..."),
// one flushed line at a time on stderr, optionally with its colour codes.
class Log {
 public:
  static Log& instance();

  void configure(const QString& levelName, bool disabled, bool ansi);
  void setAnsi(bool ansi) { m_ansi = ansi; }
  void write(Level level, const QString& message);
  // A fatal line is printed whatever the configured level.
  void fatal(const QString& message);

 private:
  Log();
  QElapsedTimer m_clock;
  Level m_threshold = Level::info;
  bool m_disabled = false;
  bool m_ansi = false;
};

inline void logInfo(const QString& m) { Log::instance().write(Level::info, m); }
inline void logDebug(const QString& m) { Log::instance().write(Level::debug, m); }
inline void logWarn(const QString& m) { Log::instance().write(Level::warn, m); }
inline void logError(const QString& m) { Log::instance().write(Level::error, m); }

}  // namespace standin
