#pragma once

#include <QString>
#include <QStringView>
#include <optional>

#include "servers/models/server.h"

namespace tamrik {

// Which ports an authority may give: one, or (for a server that hops between
// ports) a comma-separated list of ports and runs "N-M".
enum class UriPorts { one, hoppingList };

// A share link split into its generic URI components. We use our own splitter
// instead of QUrl: QUrl splits "user@info" at the first "@", turns ACE host names
// into Unicode (which changes the SNI and the server id), and decodes broken
// escapes leniently.
struct ShareUri {
  QString scheme;    // as written
  QString userInfo;  // as written, not decoded; empty when there is none
  QString host;      // percent-decoded, lower-cased, IPv6 brackets removed
  std::optional<int> port;  // none when the link gives no port or an empty one; a list's first port
  QList<PortRange> portList;  // the whole list when the authority gives one
  QString path;      // as written
  QString query;     // as written, without the "?"
  QString fragment;  // as written, without the "#"
};

// Splits "scheme://userinfo@host:port/path?query#fragment". The user information
// ends at the LAST "@" of the authority, so an unescaped "@" in a password
// survives. The host is percent-decoded before it is checked. Fails on a
// malformed authority: a port that is not all digits or is outside 1..65535 (a
// list with such a port, a run whose start lies above its end, an empty item),
// a broken IPv6 literal, white space or control characters in the host. An
// empty host is not a failure here; callers decide.
std::optional<ShareUri> splitShareUri(const QString& link, UriPorts ports = UriPorts::one);

// The same split as views into the link, for reading it in place: valid only
// while the link is. The host is lower-cased, so it is a text of its own.
struct ShareUriView {
  QStringView scheme;
  QStringView userInfo;
  QString host;
  std::optional<int> port;
  QList<PortRange> portList;
  QStringView path;
  QStringView query;
  QStringView fragment;
};
std::optional<ShareUriView> splitShareUriView(QStringView link, UriPorts ports = UriPorts::one);

// A list of ports and runs ("443", "20000-50000", "443,20000-30000"), or none
// when an item is empty, not digits, outside 1..65535 or a run ends below its
// start.
std::optional<QList<PortRange>> parsePortList(QStringView text);

// Percent-decodes a URI component the lenient way share links need: a "%" that
// does not start a valid escape is kept literally, but valid escapes must form
// valid UTF-8 (else none).
std::optional<QString> decodeUriComponent(const QString& text);
std::optional<QString> decodeUriComponent(QStringView text);

// True when a character may not stand in a host name, whether written or
// percent-escaped (controls, spaces, ':' and the URI delimiters).
bool isForbiddenHostChar(QChar c);

}  // namespace tamrik
