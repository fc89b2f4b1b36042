/*
 * Takes a single-instance lock file without waiting. tryTake reports the lock as taken, held by
 * another process, or impossible to take. The QLockFile then stays in Held for as long as the
 * InstanceLock lives.
 */
#include "platform/instance_lock.h"

#include <QLockFile>

namespace tamrik {

struct InstanceLock::Held {
  std::unique_ptr<QLockFile> file;
};

InstanceLock::InstanceLock() = default;
InstanceLock::~InstanceLock() = default;

InstanceLock::Outcome InstanceLock::tryTake(const QString& path) {
  auto lock = std::make_unique<QLockFile>(path);
  lock->setStaleLockTime(0);
  if (lock->tryLock(0)) {
    m_held = std::make_unique<Held>(Held{std::move(lock)});
    return Outcome::taken;
  }
  return lock->error() == QLockFile::LockFailedError ? Outcome::held : Outcome::cannotLock;
}

}  // namespace tamrik
