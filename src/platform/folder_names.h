#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <optional>

namespace tamrik {

// Whether `name` starts with `prefix` and ends with `suffix` (letters in either
// case), with exactly `middle` characters between them when that is given: what
// QDir's name filter "prefix*suffix" (or "prefix??????" for six) matches for
// prefixes and suffixes without wildcard characters. Listings match names
// through this instead of a filter, since every filtered listing compiles a
// pattern, and with it the whole regular-expression engine is loaded and run.
bool nameMatches(const QString& name, const QString& prefix, const QString& suffix,
                 std::optional<qsizetype> middle = std::nullopt);

// The entries of `folder` passing `filters` whose names match as above, in the
// order `sort` gives.
QStringList namesIn(const QDir& folder, const QString& prefix, const QString& suffix, QDir::Filters filters,
                    QDir::SortFlags sort = QDir::NoSort, std::optional<qsizetype> middle = std::nullopt);

}  // namespace tamrik
