#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <optional>

#include "common/json.h"

namespace tamrik {

struct AuthUser {
  QString email;
  QString id;
  QString name;
  std::optional<QString> avatarUrl;
  std::optional<QString> subscriptionUrl;
  std::optional<QString> planName;
  bool isPremium = false;
  std::optional<double> totalTraffic;
  std::optional<double> usedTraffic;
  std::optional<QDateTime> expiryDate;

  bool operator==(const AuthUser&) const = default;

  // Keys in this order: "email", "id", "name", "avatarUrl", "subscription_url",
  // "plan_name", "is_premium", "total_traffic", "used_traffic", "expiry_date".
  Json toJson() const;
};

struct AuthState {
  std::optional<AuthUser> user;  // none: signed out
  bool isLoading = false;
  std::optional<QString> errorMessage;

  bool operator==(const AuthState&) const = default;
};

// The sign-in state. There is no account service behind it: the application
// always runs as one local guest, signed in from the start. What the sign-in
// pages collect is never used, stored, sent or logged.
class AuthNotifier : public QObject {
  Q_OBJECT
 public:
  explicit AuthNotifier(QObject* parent = nullptr);

  static const AuthUser& guestUser();
  static const AuthState& guestState();

  AuthState build() const { return guestState(); }
  const AuthState& state() const { return m_state; }
  bool isSignedIn() const { return m_state.user.has_value(); }

  // Both end signed in as the guest; their arguments are dropped unread.
  QCoro::Task<> login(QString email = {}, QString password = {});
  QCoro::Task<> loginWithMagicLink(QString token = {});

 signals:
  void stateChanged();

 private:
  AuthState m_state;
};

}  // namespace tamrik
