/*
 * Lists the entries of a folder whose names start with a prefix and end with a suffix, ignoring
 * case, and can require an exact number of characters between the two.
 */
#include "platform/folder_names.h"

namespace tamrik {

bool nameMatches(const QString& name, const QString& prefix, const QString& suffix, std::optional<qsizetype> middle) {
  const qsizetype between = name.size() - prefix.size() - suffix.size();
  // A negative gap rejects names where prefix and suffix would overlap, such as "ab" with prefix
  // "ab" and suffix "b".
  if (between < 0 || (middle && between != *middle)) return false;
  return name.startsWith(prefix, Qt::CaseInsensitive) && name.endsWith(suffix, Qt::CaseInsensitive);
}

QStringList namesIn(const QDir& folder, const QString& prefix, const QString& suffix, QDir::Filters filters,
                    QDir::SortFlags sort, std::optional<qsizetype> middle) {
  QStringList names = folder.entryList(filters, sort);
  names.removeIf([&](const QString& name) { return !nameMatches(name, prefix, suffix, middle); });
  return names;
}

}  // namespace tamrik
