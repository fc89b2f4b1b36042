#pragma once

#include <chrono>

#include "common/clock.h"

namespace tamrik::test {

// A clock that moves only when told to.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(qint64 startMs = 1'767'225'600'000) : m_now(startMs) {}  // 2026-01-01T00:00:00Z
  qint64 nowMs() const override { return m_now; }
  void setNowMs(qint64 ms) { m_now = ms; }
  void advance(std::chrono::milliseconds by) { m_now += by.count(); }

 private:
  qint64 m_now;
};

}  // namespace tamrik::test
