#pragma once

#include <QHash>
#include <QString>

#include "common/async.h"
#include "platform/secure_store.h"
#include "support/hangs.h"

namespace tamrik::test {

// An in-memory secure store whose reads and writes can be told to fail or to
// never answer (until the store goes, which lets every hung call end, so no
// suspended call outlives the test).
class MemorySecureStore final : public SecureStore {
 public:
  enum class Mode { normal, fail, hang, corrupt };
  Mode readMode = Mode::normal;
  Mode writeMode = Mode::normal;
  QHash<QString, QString> values;
  int reads = 0;
  int writes = 0;

  QCoro::Task<SecureRead> read(QString key) override {
    ++reads;
    if (readMode == Mode::hang) co_await m_hangs.wait();
    if (readMode == Mode::fail) co_return SecureRead::failed();
    if (readMode == Mode::corrupt) co_return SecureRead::corrupt();
    auto it = values.constFind(key);
    co_return it == values.constEnd() ? SecureRead::absent() : SecureRead::found(*it);
  }
  QCoro::Task<bool> write(QString key, QString value) override {
    ++writes;
    if (writeMode == Mode::hang) co_await m_hangs.wait();
    if (writeMode != Mode::normal) co_return false;
    values.insert(key, value);
    co_return true;
  }
  QCoro::Task<bool> remove(QString key) override {
    values.remove(key);
    co_return true;
  }

 private:
  Hangs m_hangs;  // last: a resumed call still finds the rest in place
};

}  // namespace tamrik::test
