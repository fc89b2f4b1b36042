/*
 * Talks to the X server through XCB to find and close another process's windows. The constructor
 * connects to the display from DISPLAY and keeps the root window of that display's screen; on any
 * failure m_connection stays null, connected() is false, and shownWindowsOf() and requestClose()
 * return an empty list or false. Each query is a blocking request and reply pair, and each reply
 * is freed with std::free. atom() interns names and atomsOf() reads 32-bit property values; the
 * two public queries build on them.
 */
#include "ui/support/x11_client.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tamrik::test {

X11Client::X11Client() {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  if (!connection || xcb_connection_has_error(connection)) {
    if (connection) xcb_disconnect(connection);
    return;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Advances to the screen number the display name gives; if the server has fewer screens, rem
  // reaches 0 and the connection is dropped.
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    xcb_disconnect(connection);
    return;
  }
  m_connection = connection;
  m_root = screens.data->root;
}

X11Client::~X11Client() {
  if (m_connection) xcb_disconnect(m_connection);
}

std::uint32_t X11Client::atom(const char* name) {
  // With only_if_exists 0 the atom is created when missing; a failed reply gives XCB_ATOM_NONE.
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const std::uint32_t value = reply->atom;
  std::free(reply);
  return value;
}

QList<std::uint32_t> X11Client::atomsOf(std::uint32_t window, std::uint32_t property) {
  QList<std::uint32_t> values;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      m_connection, xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
  if (!reply) return values;
  // Properties of any format other than 32 give an empty list; the byte length divided by 4 is the
  // value count.
  if (reply->format == 32) {
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    for (int i = 0; i < count; ++i) values << data[i];
  }
  std::free(reply);
  return values;
}

QList<std::uint32_t> X11Client::shownWindowsOf(qint64 pid) {
  QList<std::uint32_t> found;
  if (!m_connection) return found;
  const std::uint32_t pidAtom = atom("_NET_WM_PID");
  // Only direct children of the root are checked, so only top-level windows count.
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
  if (!tree) return found;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int count = xcb_query_tree_children_length(tree);
  for (int i = 0; i < count; ++i) {
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    // A window without _NET_WM_PID gives an empty list, whose value(0) is 0; the pid is compared
    // as a 32-bit value.
    if (viewable && atomsOf(children[i], pidAtom).value(0) == std::uint32_t(pid)) found << children[i];
  }
  std::free(tree);
  return found;
}

bool X11Client::requestClose(std::uint32_t window) {
  if (!m_connection) return false;
  const std::uint32_t protocols = atom("WM_PROTOCOLS");
  const std::uint32_t deleteWindow = atom("WM_DELETE_WINDOW");
  // The message is sent only to windows that list WM_DELETE_WINDOW among their WM_PROTOCOLS.
  if (!atomsOf(window, protocols).contains(deleteWindow)) return false;
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = protocols;
  event.data.data32[0] = deleteWindow;
  event.data.data32[1] = XCB_CURRENT_TIME;
  // With no event mask and no propagation, the event goes to the client that created the window.
  xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  // True means only that the request was flushed, not that the window closed.
  return xcb_flush(m_connection) > 0;
}

}  // namespace tamrik::test
