/*
 * Supplies the built-in host names of the service.
 */
#include "servers/network/service_hosts.h"

namespace tamrik {

ServiceHosts ServiceHosts::defaults() {
  ServiceHosts hosts;
  hosts.subscriptionBaseDomains = {QStringLiteral("tamrik.app"), QStringLiteral("tamrik.net"),
                                   QStringLiteral("tamrik.io"), QStringLiteral("tamrikvpn.com"),
                                   QStringLiteral("tamrik.org")};
  // Derived from the first base domain, so reordering the list changes it: "tamrik.app" gives
  // "sub.tamrik.app".
  hosts.primaryManagedHost = QStringLiteral("sub.") + hosts.subscriptionBaseDomains.first();
  hosts.portalHost = QStringLiteral("my.tamrik.app");
  return hosts;
}

}  // namespace tamrik
