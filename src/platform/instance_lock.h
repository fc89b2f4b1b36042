#pragma once

#include <QString>
#include <memory>

namespace tamrik {

// A lock on a file that only one process holds at a time. The host's own lock:
// it goes with its process, however the process ends, so a killed holder never
// keeps a later one out.
class InstanceLock {
 public:
  enum class Outcome { taken, held, cannotOpen, cannotLock };

  InstanceLock();
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Tries once, without waiting, to take the lock on the file at path (made
  // owner-only when missing). Held until this object goes.
  Outcome tryTake(const QString& path);

 private:
  struct Held;
  std::unique_ptr<Held> m_held;
};

}  // namespace tamrik
