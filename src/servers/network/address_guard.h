#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <optional>

namespace tamrik {

// Loopback, private (10/8, 172.16/12, 192.168/16, fc00::/7), link-local
// (169.254/16, fe80::/10), "this network" (0/8) and the unspecified address: the
// machine itself and the networks around it, never the internet. An IPv4 address
// written in IPv6 form counts as the IPv4 address it carries.
bool isInternalAddress(const QHostAddress& address);

// Keeps a download that reached a public host from being led on, by a redirect
// or by a link in what that host served, to the user's own machine or local
// network. The address a user typed is fetched as typed: the guard only judges
// the steps after it, so a download that starts on the local network may stay
// there.
class InternalAddressGuard {
 public:
  using Classifier = std::function<bool(const QHostAddress&)>;
  using Resolver = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;
  static constexpr std::chrono::milliseconds kLookupLimit{5000};

  struct Options {
    Classifier isInternal;  // isInternalAddress when empty
    Resolver resolve;       // the system's resolver, within lookupLimit, when empty
    std::chrono::milliseconds lookupLimit = kLookupLimit;
  };

  InternalAddressGuard() : InternalAddressGuard(Options{}) {}
  explicit InternalAddressGuard(Options options);

  // An address literal is judged by the classifier, a name of this machine
  // ("localhost", "*.localhost") is internal; another name gives none.
  std::optional<bool> internalWithoutLookup(const QString& host) const;
  // A name is internal when any address it resolves to is. Names are looked up
  // only when allowed; a name that is not looked up, or not found, counts as
  // public.
  QCoro::Task<bool> isInternal(QString host, bool mayLookUp) const;
  // Whether a download at `from` may go on to `to`: never from a public host to
  // an internal one.
  QCoro::Task<bool> allowsStep(QUrl from, QUrl to, bool mayLookUp) const;

 private:
  Options m_options;
};

}  // namespace tamrik
