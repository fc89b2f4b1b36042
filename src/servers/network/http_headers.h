#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace tamrik {

// Response headers: each lower-case header name with all its values in order.
using HttpHeaders = QMap<QString, QStringList>;

// The first usable value among the names, in their order: an exact key first, then
// the first key equal ignoring case; only a header's first value counts, trimmed,
// and a blank one falls through to the next name.
std::optional<QString> headerValue(const HttpHeaders& headers, const QStringList& names);

}  // namespace tamrik
