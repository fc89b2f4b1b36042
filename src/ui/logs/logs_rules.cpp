/*
 * Implements the logs page's filtering and text building. A fixed preset table gives each preset
 * its value name, its label key and the lower-case keywords that select entries. Lookups index the
 * table by the enum's integer value, so its order must match the enum declaration. _applyFilters
 * combines the level filter, the preset keywords and the free-text query. It then orders the
 * result newest first. The payload and file-name builders turn entries into copy or export text.
 */
#include "ui/logs/logs_rules.h"

#include <algorithm>

#include "common/clock.h"

namespace tamrik::ui {

namespace {

struct PresetInfo {
  LogPreset preset;
  const char* name;
  const char* labelKey;
  QStringList keywords;
};

// Built once on first use. The entries follow the enum order (all, coreOnly, network, background,
// authUi) because infoOf indexes by that value. Keywords are lower case because they are compared
// with lower-cased text.
const QList<PresetInfo>& presets() {
  static const QList<PresetInfo> all = {
      {LogPreset::all, "all", "preset_all", {}},
      {LogPreset::coreOnly,
       "coreOnly",
       "preset_core",
       {"vpn", "tun", "core", "sing-box", "xray", "connect_failed", "windows_connect_failed", "disconnect_failed",
        "proxy runtime"}},
      {LogPreset::network,
       "network",
       "preset_network",
       {"network", "dns", "http", "api", "regionhealth", "latency", "ping", "subscription"}},
      {LogPreset::background,
       "background",
       "preset_background",
       {"worker", "background", "googledriveremoteconfig", "latencysyncworker", "pingsweepworker",
        "subscriptionsyncworker", "forcedupdategate"}},
      {LogPreset::authUi,
       "authUi",
       "preset_auth_ui",
       {"auth", "login", "register", "profile", "onboarding", "bootstrap", "pushnotifications"}},
  };
  return all;
}

// Any preset added to the enum needs a row here at the same position, or the index would point at
// the wrong row or past the end.
const PresetInfo& infoOf(LogPreset preset) { return presets()[static_cast<int>(preset)]; }

bool isTrailingSpace(QChar c) { return c.isSpace(); }

QString chopTrailingSpace(QString text) {
  qsizetype end = text.size();
  while (end > 0 && isTrailingSpace(text[end - 1])) --end;
  text.truncate(end);
  return text;
}

}  // namespace

QString toString(LogPreset preset) { return QString::fromLatin1(infoOf(preset).name); }

std::optional<LogPreset> logPresetFromString(const QString& name) {
  for (const auto& info : presets()) {
    // The match is exact and case-sensitive, so "coreonly" gives nullopt.
    if (name == QLatin1String(info.name)) return info.preset;
  }
  return std::nullopt;
}

QString _presetLabel(LogPreset preset) { return QString::fromLatin1(infoOf(preset).labelKey); }

bool _matchPreset(const DiagnosticsEntry& entry, LogPreset preset) {
  const auto& keywords = infoOf(preset).keywords;
  // The "all" preset has no keywords and keeps every entry.
  if (keywords.isEmpty()) return true;
  const QString text = (entry.tag + u' ' + entry.message).toLower();
  // A plain substring test: tag "DNS" with message "lookup" gives "dns lookup", which holds "dns"
  // and so matches network. "api" would also match inside a longer word.
  return std::any_of(keywords.begin(), keywords.end(), [&](const QString& k) { return text.contains(k); });
}

QList<DiagnosticsEntry> _applyFilters(const QList<DiagnosticsEntry>& entries, const LogFilter& filter) {
  const QString query = filter.query.trimmed().toLower();
  QList<DiagnosticsEntry> kept;
  // Walked newest-written first, so the stable sort keeps that order for ties.
  for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
    const DiagnosticsEntry& e = *it;
    if (filter.issuesOnly && e.level != DiagnosticsLogLevel::error && e.level != DiagnosticsLogLevel::warn) continue;
    if (!_matchPreset(e, filter.preset)) continue;
    // An empty or all-blank query keeps every entry.
    if (!query.isEmpty() && !(e.tag.toLower() + u' ' + e.message.toLower()).contains(query)) continue;
    kept.append(e);
  }
  // Example: oldest-first input A(t1), B(t2), C(t2) is walked as C, B, A. The sort then gives C,
  // B, A, with the tie between B and C kept as walked.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const DiagnosticsEntry& a, const DiagnosticsEntry& b) { return a.timestamp > b.timestamp; });
  return kept;
}

QString _sanitizeLogMessage(const QString& message) {
  QString text = chopTrailingSpace(message);
  // Only one final dot is removed. "Done. " becomes "Done." then "Done", while "Wait.." becomes
  // "Wait.".
  if (text.endsWith(u'.')) text = chopTrailingSpace(text.chopped(1));
  return text;
}

QString _buildLogPayload(const QList<DiagnosticsEntry>& entries) {
  QStringList lines;
  lines.reserve(entries.size());
  for (const auto& e : entries) {
    lines.append(e.timestamp.toLocalTime().toString(Qt::ISODateWithMs) + QStringLiteral(" | ") +
                 toString(e.level).toUpper() + QStringLiteral(" | ") + e.tag + QStringLiteral(" | ") +
                 _sanitizeLogMessage(e.message));
  }
  return lines.join(u'\n');
}

QString exportFileName(LogPreset preset, const QDateTime& nowUtc) {
  QString time = isoUtc(nowUtc.toMSecsSinceEpoch());
  // The colons of the ISO time are replaced so the text can be used in a file name.
  time.replace(u':', u'-');
  return QStringLiteral("tamrik_logs_") + toString(preset) + u'_' + time + QStringLiteral(".log");
}

}  // namespace tamrik::ui
