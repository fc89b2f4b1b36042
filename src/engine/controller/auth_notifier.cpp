/*
 * Serializes the account record to JSON and keeps the sign-in state, which starts as, and after
 * every login call returns to, one guest user held in static storage. The login coroutines take
 * their arguments by value, overwrite them, and reset the state to that guest.
 */
#include "engine/controller/auth_notifier.h"

namespace tamrik {

namespace {
// Absent values become JSON null, so every key is present in the object whatever the user holds.
Json optionalText(const std::optional<QString>& v) { return v ? Json(v->toStdString()) : Json(nullptr); }
Json optionalNumber(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

Json AuthUser::toJson() const {
  Json j = Json::object();
  j["email"] = email.toStdString();
  j["id"] = id.toStdString();
  j["name"] = name.toStdString();
  j["avatarUrl"] = optionalText(avatarUrl);
  j["subscription_url"] = optionalText(subscriptionUrl);
  j["plan_name"] = optionalText(planName);
  j["is_premium"] = isPremium;
  j["total_traffic"] = optionalNumber(totalTraffic);
  j["used_traffic"] = optionalNumber(usedTraffic);
  // The expiry date is written as ISO 8601 text with milliseconds, or null when absent.
  j["expiry_date"] = expiryDate ? Json(expiryDate->toString(Qt::ISODateWithMs).toStdString()) : Json(nullptr);
  return j;
}

AuthNotifier::AuthNotifier(QObject* parent) : QObject(parent), m_state(guestState()) {}

// A function-local static: the guest is built once, on first call, and every caller gets a
// reference to that same object.
const AuthUser& AuthNotifier::guestUser() {
  // A reserved domain: the address reaches nobody.
  static const AuthUser guest{QStringLiteral("local@tamrik.invalid"),
                              QStringLiteral("local-guest"),
                              QStringLiteral("Local Mode"),
                              std::nullopt,
                              std::nullopt,
                              std::nullopt,
                              true,
                              std::nullopt,
                              std::nullopt,
                              std::nullopt};
  return guest;
}

const AuthState& AuthNotifier::guestState() {
  // The guest state has its user set, so isSignedIn is true, and it is neither loading nor
  // carrying an error.
  static const AuthState state{guestUser(), false, std::nullopt};
  return state;
}

QCoro::Task<> AuthNotifier::login(QString email, QString password) {
  // Nothing typed into the sign-in pages is kept: drop it here, unread.
  email.fill(QChar(0));
  // Filling the by-value copies changes only this coroutine's strings, never the caller's.
  password.fill(QChar(0));
  m_state = guestState();
  co_return;
}

QCoro::Task<> AuthNotifier::loginWithMagicLink(QString token) {
  token.fill(QChar(0));
  m_state = guestState();
  co_return;
}

}  // namespace tamrik
