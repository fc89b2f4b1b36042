#pragma once

#include <QString>
#include <exception>
#include <optional>

#include "common/log.h"

namespace tamrik::workers {

// The key a subscription address is stored under: trimmed, one trailing "/" removed.
QString subscriptionKey(const QString& url);

// Logs at the level with the failure's text form as the entry's error.
void logFailure(Logger& logger, DiagnosticsLogLevel level, const QString& message, const QString& tag,
                const std::exception_ptr& error);

}  // namespace tamrik::workers
