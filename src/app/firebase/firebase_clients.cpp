#include "app/firebase/firebase_clients.h"

#include "common/errors.h"

namespace tamrik {

void StandInCrashService::setCollectionEnabled(bool enabled) {
  // Throws before recording anything, so a failed call leaves neither a calls entry nor a changed
  // flag.
  if (failCollection) throw AppError(QStringLiteral("Crash service unavailable"));
  calls.append({QStringLiteral("setCollectionEnabled"), Json{{"enabled", enabled}}});
  collectionEnabled = enabled;
}

void StandInCrashService::setCustomKey(const QString& key, const QString& value) {
  calls.append({QStringLiteral("setCustomKey"), Json{{"key", key.toStdString()}, {"value", value.toStdString()}}});
  // Setting a key again overwrites its value, while calls still keeps every set.
  customKeys[key.toStdString()] = value.toStdString();
}

void StandInCrashService::setUserIdentifier(const QString& identifier) {
  calls.append({QStringLiteral("setUserIdentifier"), Json{{"identifier", identifier.toStdString()}}});
  userIdentifier = identifier;
}

void StandInCrashService::recordError(const ErrorInfo& error, const std::optional<QString>& stackTrace,
                                      const QString& reason, bool fatal) {
  Json args = Json::object();
  args["type"] = error.typeName.toStdString();
  args["error"] = error.text.toStdString();
  args["stackTrace"] = toJson(stackTrace);
  args["reason"] = reason.toStdString();
  args["fatal"] = fatal;
  calls.append({QStringLiteral("recordError"), std::move(args)});
}

QList<ServiceCall> StandInCrashService::recordedErrors() const {
  QList<ServiceCall> out;
  // Filters the shared call log by method name, keeping the recording order.
  for (const auto& c : calls)
    if (c.method == u"recordError") out.append(c);
  return out;
}

void StandInAnalyticsService::logEvent(const QString& name, const Json& parameters) {
  events.append({name, parameters});
}

}  // namespace tamrik
