#pragma once

#include <QHash>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/app_paths.h"
#include "platform/secure_store.h"

namespace tamrik {

// Secrets in the host's keychain (Secret Service, KWallet, the macOS or Windows
// credential stores) through qtkeychain. Each call waits at most opLimit; a
// keychain that does not answer in time counts as a failure, never as "absent".
// What the keychain answered is kept in memory, so each entry is asked for once
// a run and a write of the value already stored costs nothing; every write
// still answers only once the keychain has taken it.
class KeychainSecureStore final : public SecureStore {
 public:
  explicit KeychainSecureStore(QString service, std::chrono::milliseconds opLimit = std::chrono::seconds(5));

  QCoro::Task<SecureRead> read(QString key) override;
  QCoro::Task<bool> write(QString key, QString value) override;
  QCoro::Task<bool> remove(QString key) override;

 private:
  QString m_service;
  std::chrono::milliseconds m_limit;
  // Known value (or known absence, as nullopt) per key.
  QHash<QString, std::optional<QString>> m_known;
};

// Asks the candidate once for a key nobody stores; when it answers (found or
// absent) within the limit it is used, otherwise the fallback is.
QCoro::Task<std::shared_ptr<SecureStore>> chooseSecureStore(std::shared_ptr<SecureStore> candidate,
                                                            std::shared_ptr<SecureStore> fallback,
                                                            std::chrono::milliseconds probeLimit);

// The run's secure store for the application folder (see StartSecureStore): the
// keychain when one answers within probeLimit, else the owner-only file in the
// application folder. Chosen once per folder and run; later calls get the same
// store. Secrets never go to the plain store.
QCoro::Task<std::shared_ptr<SecureStore>> makeSecureStore(
    AppPaths paths, std::chrono::milliseconds probeLimit = std::chrono::milliseconds(1500));

}  // namespace tamrik
