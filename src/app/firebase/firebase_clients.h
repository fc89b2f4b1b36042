#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "common/json.h"
#include "common/reporting.h"

namespace tamrik {

// The crash-and-analytics service's clients. This host has no such service: the
// stand-ins below keep what they are given in memory, in call order, and send
// nothing, answering as the clients do when the service is present.

class CrashService {
 public:
  virtual ~CrashService() = default;
  virtual void setCollectionEnabled(bool enabled) = 0;
  virtual void setCustomKey(const QString& key, const QString& value) = 0;
  virtual void setUserIdentifier(const QString& identifier) = 0;
  virtual void recordError(const ErrorInfo& error, const std::optional<QString>& stackTrace, const QString& reason,
                           bool fatal) = 0;
};

class AnalyticsService {
 public:
  virtual ~AnalyticsService() = default;
  virtual void logEvent(const QString& name, const Json& parameters) = 0;
};

// Push messages: no channel on this platform; the client exists so the service
// that owns the switch is built as on other platforms.
class MessagingService {
 public:
  virtual ~MessagingService() = default;
  virtual bool isSupported() const = 0;
};

class PerformanceService {
 public:
  virtual ~PerformanceService() = default;
  virtual void setCollectionEnabled(bool enabled) = 0;
};

// One call a stand-in received: its name and arguments.
struct ServiceCall {
  QString method;
  Json arguments;
};

class StandInCrashService final : public CrashService {
 public:
  void setCollectionEnabled(bool enabled) override;
  void setCustomKey(const QString& key, const QString& value) override;
  void setUserIdentifier(const QString& identifier) override;
  void recordError(const ErrorInfo& error, const std::optional<QString>& stackTrace, const QString& reason,
                   bool fatal) override;

  // Makes setCollectionEnabled throw, as an unavailable service does.
  bool failCollection = false;

  QList<ServiceCall> calls;
  std::optional<bool> collectionEnabled;
  std::optional<QString> userIdentifier;
  Json customKeys = Json::object();  // last value per key, in first-set order
  QList<ServiceCall> recordedErrors() const;
};

class StandInAnalyticsService final : public AnalyticsService {
 public:
  void logEvent(const QString& name, const Json& parameters) override;
  QList<ServiceCall> events;
};

class StandInMessagingService final : public MessagingService {
 public:
  bool isSupported() const override { return false; }
};

class StandInPerformanceService final : public PerformanceService {
 public:
  void setCollectionEnabled(bool enabled) override { collectionEnabled = enabled; }
  std::optional<bool> collectionEnabled;
};

}  // namespace tamrik
