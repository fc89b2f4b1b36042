#pragma once

#include <QString>
#include <chrono>
#include <exception>
#include <string>

namespace tamrik {

// An inner step's failure with a fixed English message. Its text form is what the
// screens strip "Exception: " from.
class AppError : public std::exception {
 public:
  explicit AppError(QString message);
  const QString& message() const { return m_message; }
  virtual QString textForm() const;
  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  QString m_message;
  std::string m_what;
};

// A wait that ran past its limit.
class TimeoutError : public AppError {
 public:
  explicit TimeoutError(std::chrono::milliseconds limit, QString message = QStringLiteral("Future not completed"));
  std::chrono::milliseconds limit() const { return m_limit; }
  QString textForm() const override;

 private:
  std::chrono::milliseconds m_limit;
};

// "H:MM:SS.ffffff", hours unpadded: 75 s gives "0:01:15.000000".
QString formatDurationClock(std::chrono::microseconds duration);

// The text form of whatever was thrown: AppError's own form, "Exception: " + what()
// for other standard exceptions, or a fixed text.
QString errorTextForm(const std::exception_ptr& error);

// Removes one leading "Exception:" (and the space after it) from an error text.
QString stripExceptionPrefix(const QString& text);

}  // namespace tamrik
