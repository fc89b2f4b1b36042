/*
 * Builds the error types' messages and text forms, and turns any thrown value into one text.
 * errorTextForm rethrows the stored exception so that AppError's virtual textForm is picked first,
 * which keeps TimeoutError's duration in its text.
 */
#include "common/errors.h"

namespace tamrik {

// The message is kept as a std::string member, so the pointer that what() returns lives as long as
// the error.
AppError::AppError(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) {}

QString AppError::textForm() const { return QStringLiteral("Exception: ") + m_message; }

TimeoutError::TimeoutError(std::chrono::milliseconds limit, QString message)
    : AppError(std::move(message)), m_limit(limit) {}

QString TimeoutError::textForm() const {
  // Example: a limit of 1500 ms with message "x" gives "TimeoutException after 0:00:01.500000: x".
  return QStringLiteral("TimeoutException after %1: %2").arg(formatDurationClock(m_limit), message());
}

QString formatDurationClock(std::chrono::microseconds duration) {
  using namespace std::chrono;
  const bool negative = duration.count() < 0;
  // The sign is taken off first so every part is non-negative; -75 s gives "-0:01:15.000000".
  const auto total = negative ? -duration : duration;
  const auto h = duration_cast<hours>(total);
  const auto m = duration_cast<minutes>(total - h);
  const auto s = duration_cast<seconds>(total - h - m);
  const auto us = total - h - m - s;
  return QStringLiteral("%1%2:%3:%4.%5")
      .arg(negative ? QStringLiteral("-") : QString())
      .arg(h.count())
      .arg(m.count(), 2, 10, QChar(u'0'))
      .arg(s.count(), 2, 10, QChar(u'0'))
      .arg(us.count(), 6, 10, QChar(u'0'));
}

QString errorTextForm(const std::exception_ptr& error) {
  if (!error) return QStringLiteral("Exception: unknown error");
  try {
    // Rethrowing is the only way to learn the stored exception's type. AppError is caught before
    // std::exception because it derives from it.
    std::rethrow_exception(error);
  } catch (const AppError& e) {
    return e.textForm();
  } catch (const std::exception& e) {
    return QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
  } catch (...) {
    // Not a std::exception: it carries no text to give.
    return QStringLiteral("Exception: unknown error");
  }
}

QString stripExceptionPrefix(const QString& text) {
  static const QString prefix = QStringLiteral("Exception:");
  if (!text.startsWith(prefix)) return text;
  QString rest = text.mid(prefix.size());
  // "Exception: boom" and "Exception:boom" both give "boom"; a text without the prefix comes back
  // unchanged.
  if (rest.startsWith(u' ')) rest.remove(0, 1);
  return rest;
}

}  // namespace tamrik
