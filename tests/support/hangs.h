#pragma once

#include <coroutine>
#include <vector>

namespace tamrik::test {

// Calls a fake makes never answer: each waits until release() or the end of
// this object, which resumes it at once, so no suspended frame outlives the
// test that made it. Keep it the last member of its owner, so a resumed call
// still finds the rest of the owner in place.
class Hangs {
 public:
  Hangs() = default;
  Hangs(const Hangs&) = delete;
  Hangs& operator=(const Hangs&) = delete;
  ~Hangs() { release(); }

  struct Awaiter {
    Hangs* hangs;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { hangs->m_waiters.push_back(waiter); }
    void await_resume() const noexcept {}
  };
  Awaiter wait() { return Awaiter{this}; }

  void release() {
    std::vector<std::coroutine_handle<>> waiters;
    waiters.swap(m_waiters);
    for (auto waiter : waiters) waiter.resume();
  }

 private:
  std::vector<std::coroutine_handle<>> m_waiters;
};

}  // namespace tamrik::test
