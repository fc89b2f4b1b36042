#pragma once

#include <QString>
#include <QStringList>

namespace tamrik {

// The VPN service's own host names. They are settings so tests can use reserved
// domains and builds for another deployment can change them in one place.
struct ServiceHosts {
  // Subscription base domains in the order the managed-host check tries them.
  QStringList subscriptionBaseDomains;
  // The managed subscription host that bare tokens are turned into addresses on.
  QString primaryManagedHost;
  // The account portal; its "www." variant is accepted too.
  QString portalHost;

  static ServiceHosts defaults();
};

// The messenger's link hosts (support links and channel pages).
struct TelegramHosts {
  QString shortHost = QStringLiteral("t.me");
  QString altHost = QStringLiteral("telegram.me");
  QString altHost2 = QStringLiteral("telegram.dog");
  // Where the channel page is fetched from: normally "https://" + shortHost. Tests
  // point it at a loopback server; the addresses handed on still name shortHost.
  QString pageBaseUrl = QStringLiteral("https://t.me");

  QStringList all() const { return {shortHost, altHost, altHost2}; }
};

}  // namespace tamrik
