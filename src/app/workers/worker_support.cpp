/*
 * Provides small helpers shared by the workers: the key a subscription is stored under, and
 * failure logging in the common error text form.
 */
#include "app/workers/worker_support.h"

#include "common/errors.h"
#include "common/text.h"

namespace tamrik::workers {

QString subscriptionKey(const QString& url) {
  QString key = trimText(url);
  // Only one slash goes: "a//" becomes "a/".
  if (key.endsWith(u'/')) key.chop(1);
  return key;
}

void logFailure(Logger& logger, DiagnosticsLogLevel level, const QString& message, const QString& tag,
                const std::exception_ptr& error) {
  logger.log(level, message, tag, errorTextForm(error));
}

}  // namespace tamrik::workers
