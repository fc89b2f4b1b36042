#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "engine/vpn_channel/vpn_platform.h"

namespace tamrik {

// A service created once, on first read, and kept for the run; tests may put their
// own in before the first read.
template <typename T>
class LazyServiceProvider {
 public:
  LazyServiceProvider(QString name, std::function<std::shared_ptr<T>()> factory)
      : m_name(std::move(name)), m_factory(std::move(factory)) {}
  const QString& name() const { return m_name; }
  std::shared_ptr<T> read() {
    if (!m_instance) m_instance = m_factory();
    return m_instance;
  }
  void overrideWith(std::shared_ptr<T> instance) { m_instance = std::move(instance); }

 private:
  QString m_name;
  std::function<std::shared_ptr<T>()> m_factory;
  std::shared_ptr<T> m_instance;
};

// The one VpnService of the run.
inline LazyServiceProvider<VpnService> vpnServiceProvider{QStringLiteral("vpnServiceProvider"),
                                                          [] { return std::make_shared<VpnService>(); }};

}  // namespace tamrik
