#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "app/diagnostics/diagnostics_logger.h"

namespace tamrik::ui {

// The logs page's filters and its copy/export text. Pure functions over the
// logger's entries.

enum class LogPreset { all, coreOnly, network, background, authUi };

// The value name ("coreOnly"), which export file names carry.
QString toString(LogPreset preset);
std::optional<LogPreset> logPresetFromString(const QString& name);
// The page's label key for the preset ("preset_core").
QString _presetLabel(LogPreset preset);

struct LogFilter {
  LogPreset preset = LogPreset::all;
  bool issuesOnly = false;
  QString query;  // as typed; trimmed and lower-cased here
};

// Whether lower(tag + " " + message) holds one of the preset's keywords.
bool _matchPreset(const DiagnosticsEntry& entry, LogPreset preset);
// The entries (oldest first, as the logger keeps them) that pass, newest first.
// Entries of the same time keep the newest-written first.
QList<DiagnosticsEntry> _applyFilters(const QList<DiagnosticsEntry>& entries, const LogFilter& filter);

// Trailing white space dropped; then one final "." and the white space before it.
QString _sanitizeLogMessage(const QString& message);
// One line per entry, "local ISO time | LEVEL | tag | message", joined by "\n"
// with none after the last.
QString _buildLogPayload(const QList<DiagnosticsEntry>& entries);
// "tamrik_logs_<preset>_<UTC ISO time with '-' for ':'>.log"
QString exportFileName(LogPreset preset, const QDateTime& nowUtc);

}  // namespace tamrik::ui
