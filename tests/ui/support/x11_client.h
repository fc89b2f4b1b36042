#pragma once

#include <QList>
#include <QtGlobal>
#include <cstdint>

struct xcb_connection_t;

namespace tamrik::test {

// A small client of the X display named by DISPLAY, for tests that drive
// another process's windows as a window manager would.
class X11Client {
 public:
  X11Client();
  ~X11Client();
  X11Client(const X11Client&) = delete;
  X11Client& operator=(const X11Client&) = delete;

  bool connected() const { return m_connection != nullptr; }
  // The top-level windows on screen that belong to that process (by the
  // process id each window names).
  QList<std::uint32_t> shownWindowsOf(qint64 pid);
  // Asks the window to close as a window manager's close button does (the
  // WM_DELETE_WINDOW message); false when the window does not take that message.
  bool requestClose(std::uint32_t window);

 private:
  std::uint32_t atom(const char* name);
  QList<std::uint32_t> atomsOf(std::uint32_t window, std::uint32_t property);

  xcb_connection_t* m_connection = nullptr;
  std::uint32_t m_root = 0;
};

}  // namespace tamrik::test
