#pragma once

#include <QString>
#include <exception>

#include "common/errors.h"

namespace tamrik {

// A request that never got an HTTP answer (refused, reset, unknown host, TLS).
// Its text names the address reduced to scheme and host only.
class NetworkError : public AppError {
 public:
  using AppError::AppError;
};

// An answer outside 200 to 299: "HTTP <status>", carrying the redacted address.
class HttpError : public AppError {
 public:
  HttpError(int status, QString redactedAddress);
  int status() const { return m_status; }
  const QString& address() const { return m_address; }

 private:
  int m_status;
  QString m_address;
};

// An answer that cannot be used: too large, not decodable.
class FormatError : public AppError {
 public:
  using AppError::AppError;
};

// The kind name shown in attempt texts: "NetworkError", "HttpError", "TimeoutError",
// "FormatError", "ArgumentError" or "Error".
QString errorKindName(const std::exception_ptr& error);
// The plain message of whatever was thrown, without any "Exception: " prefix.
QString errorMessage(const std::exception_ptr& error);

}  // namespace tamrik
