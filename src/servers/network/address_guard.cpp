/*
 * Decides whether a host name or address points at this machine or its local network, and whether
 * a download may move from one URL to the next. A host is judged without the network first:
 * brackets, a final dot and case are stripped, localhost names count as internal, and address
 * literals go to the classifier. Only names left undecided are resolved, with the configured
 * resolver bounded by lookupLimit, and a name is internal when any of its addresses is. allowsStep
 * judges the target first and looks at the source only when the target is internal.
 */
#include "servers/network/address_guard.h"

#include <QHostInfo>
#include <memory>
#include <utility>

#include "common/async.h"

namespace tamrik {

bool isInternalAddress(const QHostAddress& given) {
  if (given.isNull()) return false;
  QHostAddress address = given;
  bool carriesIPv4 = false;
  const quint32 v4 = given.toIPv4Address(&carriesIPv4);  // also unwraps ::ffff:a.b.c.d
  if (carriesIPv4) address = QHostAddress(v4);
  if (address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast()) return true;
  if (address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6)) return true;
  // The list is parsed once, on the first call; a function-local static is initialised
  // thread-safely.
  static const std::pair<QHostAddress, int> kLocalNetworks[] = {
      QHostAddress::parseSubnet(QStringLiteral("0.0.0.0/8")),
      QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
      QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
      QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
  };
  for (const auto& network : kLocalNetworks) {
    if (address.isInSubnet(network)) return true;
  }
  return false;
}

namespace {

// For example, "[::1]" gives "::1" and "Example.COM." gives "example.com", so address literals
// parse and the localhost test ignores case and a final dot.
QString bareHost(QString host) {
  if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
  if (host.endsWith(u'.')) host.chop(1);
  return host.toLower();
}

// The latch is both the callback's context object and the signal being awaited. On a time-out the
// pending look-up is aborted and found, still empty, is returned.
QCoro::Task<QList<QHostAddress>> systemLookup(QString host, std::chrono::milliseconds limit) {
  auto latch = std::make_shared<detail::Latch>();
  auto found = std::make_shared<QList<QHostAddress>>();
  const int id = QHostInfo::lookupHost(host, latch.get(), [latch = latch.get(), found](const QHostInfo& info) {
    *found = info.addresses();
    emit latch->fired();
  });
  const bool answered = co_await waitForSignal(latch.get(), &detail::Latch::fired, limit);
  if (!answered) QHostInfo::abortHostLookup(id);
  QList<QHostAddress> addresses = *found;
  co_return addresses;
}

std::optional<bool> judgeWithoutLookup(const InternalAddressGuard::Classifier& isInternal, const QString& rawHost) {
  const QString host = bareHost(rawHost);
  if (host == u"localhost" || host.endsWith(QStringLiteral(".localhost"))) return true;
  const QHostAddress literal(host);
  if (literal.isNull()) return std::nullopt;
  return isInternal(literal);
}

// Takes what it needs by value: the guard may be gone once the look-up answers.
QCoro::Task<bool> judge(InternalAddressGuard::Options options, QString host, bool mayLookUp) {
  if (const auto known = judgeWithoutLookup(options.isInternal, host)) co_return *known;
  // A blank host, or a look-up that is not allowed, counts as public.
  if (!mayLookUp || bareHost(host).isEmpty()) co_return false;
  QList<QHostAddress> addresses;
  try {
    QCoro::Task<QList<QHostAddress>> lookup = options.resolve(bareHost(host));
    addresses = co_await withTimeout(std::move(lookup), options.lookupLimit);
  } catch (...) {
    co_return false;  // not found in time: nothing to connect to
  }
  // One internal address is enough, so a name that resolves to both public and private addresses
  // is judged internal.
  for (const QHostAddress& address : addresses) {
    if (options.isInternal(address)) co_return true;
  }
  co_return false;
}

}  // namespace

InternalAddressGuard::InternalAddressGuard(Options options) : m_options(std::move(options)) {
  // Empty options are filled in here so judge can call both functions without checks. The default
  // resolver captures the limit by value.
  if (!m_options.isInternal) m_options.isInternal = isInternalAddress;
  if (!m_options.resolve) {
    const auto limit = m_options.lookupLimit;
    m_options.resolve = [limit](QString host) { return systemLookup(std::move(host), limit); };
  }
}

std::optional<bool> InternalAddressGuard::internalWithoutLookup(const QString& host) const {
  return judgeWithoutLookup(m_options.isInternal, host);
}

QCoro::Task<bool> InternalAddressGuard::isInternal(QString host, bool mayLookUp) const {
  return judge(m_options, std::move(host), mayLookUp);
}

QCoro::Task<bool> InternalAddressGuard::allowsStep(QUrl from, QUrl to, bool mayLookUp) const {
  const Options options = m_options;  // copied before the first wait
  QString toHost = to.host();
  if (!co_await judge(options, std::move(toHost), mayLookUp)) co_return true;
  QString fromHost = from.host();
  co_return co_await judge(options, std::move(fromHost), mayLookUp);
}

}  // namespace tamrik
