/*
 * Looks up a response header by trying each name in turn, an exact key before a case-insensitive
 * scan.
 */
#include "servers/network/http_headers.h"

#include "common/text.h"

namespace tamrik {

std::optional<QString> headerValue(const HttpHeaders& headers, const QStringList& names) {
  auto usable = [](const QStringList& values) -> std::optional<QString> {
    if (values.isEmpty()) return std::nullopt;
    const QString v = trimText(values.first());
    if (v.isEmpty()) return std::nullopt;
    return v;
  };
  for (const QString& name : names) {
    const auto exact = headers.constFind(name);
    if (exact != headers.constEnd()) {
      if (auto v = usable(*exact)) return v;
    }
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
      if (it.key().compare(name, Qt::CaseInsensitive) != 0) continue;
      if (auto v = usable(*it)) return v;
      // Only the first key equal ignoring case is tried; when its value is blank the search moves
      // on to the next name, not to a later matching key.
      break;
    }
  }
  return std::nullopt;
}

}  // namespace tamrik
