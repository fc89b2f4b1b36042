/*
 * Maps a thrown failure to the kind name and message shown to the user. Both lookups rethrow the
 * stored exception and let the first matching catch clause decide, so clause order settles which
 * result wins when a type matches several.
 */
#include "servers/network/http_errors.h"

#include <stdexcept>

namespace tamrik {

// The message holds only the status, so 404 gives "HTTP 404"; the redacted address is kept apart
// for callers that show it.
HttpError::HttpError(int status, QString redactedAddress)
    : AppError(QStringLiteral("HTTP %1").arg(status)), m_status(status), m_address(std::move(redactedAddress)) {}

QString errorKindName(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutError&) {
    return QStringLiteral("TimeoutError");
  } catch (const HttpError&) {
    return QStringLiteral("HttpError");
  } catch (const NetworkError&) {
    return QStringLiteral("NetworkError");
  } catch (const FormatError&) {
    return QStringLiteral("FormatError");
  } catch (const std::invalid_argument&) {
    return QStringLiteral("ArgumentError");
  } catch (...) {
    // Not a kind of failure this table names.
    return QStringLiteral("Error");
  }
}

QString errorMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutError& e) {
    return e.textForm();
  } catch (const AppError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    // Not a std::exception: it carries no text to give.
    return QStringLiteral("unknown error");
  }
}

}  // namespace tamrik
