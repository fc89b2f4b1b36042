#pragma once

namespace tamrik::test {

// A block of loopback ports that one test alone may use while the object lives.
//
// Blocks lie below the host's ephemeral ports, so no server listening on port 0
// and no outgoing connection ever lands in one (a connection to a port nobody
// listens on can otherwise meet itself, and the port then looks open). A lock
// file per block keeps the test processes running side by side, and the tests of
// one process, apart; the lock goes with its holder, even when that one crashes.
// Every port of a block is free of listeners when it is handed out.
class LoopbackPortBlock {
 public:
  static constexpr int kMaxWidth = 64;

  explicit LoopbackPortBlock(int width = 41);
  ~LoopbackPortBlock();
  LoopbackPortBlock(const LoopbackPortBlock&) = delete;
  LoopbackPortBlock& operator=(const LoopbackPortBlock&) = delete;

  // The first port; 0 when no block could be held.
  int base() const { return m_base; }
  int width() const { return m_width; }

 private:
  int m_base = 0;
  int m_width = 0;
  int m_lockFd = -1;
};

}  // namespace tamrik::test
