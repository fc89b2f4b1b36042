#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>
#include <optional>

#include "common/errors.h"

namespace tamrik {

// An error reported by the platform side of a method channel (or by our client
// after normalising one): a code, an optional message and optional details.
class PlatformException : public AppError {
 public:
  PlatformException(QString code, std::optional<QString> message = std::nullopt, QVariant details = {})
      : AppError(message.value_or(QString())),
        m_code(std::move(code)),
        m_message(std::move(message)),
        m_details(std::move(details)) {}
  const QString& code() const { return m_code; }
  const std::optional<QString>& platformMessage() const { return m_message; }
  const QVariant& details() const { return m_details; }
  QString textForm() const override {
    return QStringLiteral("PlatformException(%1, %2, %3, null)")
        .arg(m_code, m_message.value_or(QStringLiteral("null")),
             m_details.isValid() ? m_details.toString() : QStringLiteral("null"));
  }

 private:
  QString m_code;
  std::optional<QString> m_message;
  QVariant m_details;
};

// No native handler answers the channel.
class MissingPluginException : public AppError {
 public:
  explicit MissingPluginException(const QString& method)
      : AppError(QStringLiteral("No implementation found for method %1").arg(method)) {}
};

// A named channel to native code, with the platform's standard codec: calls carry
// a method name and arguments and come back with a value or a PlatformException.
class MethodChannel {
 public:
  virtual ~MethodChannel() = default;
  virtual QString name() const = 0;
  virtual QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) = 0;
};

// The desktop build's channel: no native side exists, so every call fails at once
// with MissingPluginException, as it does in the Windows build.
class NullMethodChannel final : public MethodChannel {
 public:
  explicit NullMethodChannel(QString name) : m_name(std::move(name)) {}
  QString name() const override { return m_name; }
  QCoro::Task<QVariant> invokeMethod(QString method, QVariant) override {
    throw MissingPluginException(method);
    co_return QVariant();
  }

 private:
  QString m_name;
};

}  // namespace tamrik
