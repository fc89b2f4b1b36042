/*
 * Backs the logs page. The page sets a DiagnosticsSource. Its entries go through the filters and
 * the visible limit, and the result is turned into rows for the list model. Every change to the
 * source's entries, the preset, the issues-only switch, the limit or the query reruns refresh.
 * Copy, export and clear act on the entries currently shown. Each reports a localised message,
 * carrying a display time, through the message signal. Clearing runs as a detached coroutine that
 * reports only while the view model still exists.
 */
#include "ui/logs/logs_view_model.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QHash>

#include "common/async.h"
#include "common/errors.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"

namespace tamrik::ui {

namespace {

// The only visible limits setVisibleLimit accepts, in the order limitOptions lists them.
constexpr int kLimits[] = {50, 150, 300, 600};

}  // namespace

// Expects the shown entries newest first. It returns one row per entry at the same index.
QList<LogRow> logRows(const QList<DiagnosticsEntry>& shown) {
  QList<LogRow> rows(shown.size());
  QHash<QString, int> seen;
  // Occurrences are counted from the oldest, so an entry keeps its key while
  // newer ones are put above it.
  for (qsizetype i = shown.size() - 1; i >= 0; --i) {
    const DiagnosticsEntry& e = shown[i];
    const QString line = e.toLine();
    // Example: three identical lines at indices 0, 1, 2 get keys #2, #1, #0. A new identical entry
    // at index 0 gets #3, and the older ones keep their keys.
    const int n = seen[line]++;
    rows[i] = {line + u'#' + QString::number(n),
               e.timestamp.toLocalTime().toString(QStringLiteral("HH:mm:ss")),
               static_cast<int>(e.level),
               toString(e.level).toUpper(),
               e.tag,
               _sanitizeLogMessage(e.message)};
  }
  return rows;
}

QVariant LogRowsModel::data(const QModelIndex& index, int role) const {
  // An index past the current rows, or an invalid index, gives an empty variant.
  if (!index.isValid() || index.row() >= rows().size()) return {};
  const LogRow& row = rows()[index.row()];
  switch (role) {
    case TimeRole: return row.time;
    case LevelRole: return row.level;
    case LevelNameRole: return row.levelName;
    case TagRole: return row.tag;
    case MessageRole: return row.message;
    default: return {};
  }
}

// These names are the roles the QML delegate reads. The key is not exposed as a role.
QHash<int, QByteArray> LogRowsModel::roleNames() const {
  return {{TimeRole, "time"}, {LevelRole, "level"}, {LevelNameRole, "levelName"}, {TagRole, "tag"},
          {MessageRole, "message"}};
}

// The actions that wait. The page may be gone when they end; then only the
// log's own work completes.
struct LogsFlows {
  // The source is passed as a QPointer so that the coroutine holds no raw pointer to it across the
  // await.
  static QCoro::Task<> clear(QPointer<LogsViewModel> vm, QPointer<DiagnosticsSource> source) {
    QString failure;
    bool failed = false;
    try {
      co_await source->clear();
    } catch (const AppError& e) {
      failed = true;
      // An AppError gives its own message. Any other exception gives its stripped error text.
      failure = e.message();
    } catch (...) {
      failed = true;
      failure = stripExceptionPrefix(errorTextForm(std::current_exception()));
    }
    // The log's clear still completes when the page is gone; only the message is dropped.
    if (!vm) co_return;
    if (failed) {
      emit vm->message(vm->t(QStringLiteral("clear_failed"), {{QStringLiteral("error"), failure}}), 0);
    } else {
      emit vm->message(vm->t(QStringLiteral("cleared_done")), 0);
    }
  }
};

LogsViewModel::LogsViewModel(QObject* parent)
    : QObject(parent), m_rows(new LogRowsModel(this)), m_exportFolder(AppPaths::fromSystem().tempDir) {
  m_writeClipboard = [](const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  };
  m_readClipboard = []() -> QString {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
  };
}

void LogsViewModel::setSource(QObject* value) {
  auto* next = qobject_cast<DiagnosticsSource*>(value);
  if (m_source == next) return;
  // Every connection from the old source to this object is dropped, so it no longer drives
  // refresh.
  if (m_source) disconnect(m_source, nullptr, this, nullptr);
  m_source = next;
  if (m_source) {
    connect(m_source, &DiagnosticsSource::entriesChanged, this, &LogsViewModel::refresh);
    connect(m_source, &DiagnosticsSource::statusChanged, this, &LogsViewModel::statusChanged);
  }
  emit sourceChanged();
  emit statusChanged();
  // Refreshing at once shows the new source's entries, or none when the value is not a
  // DiagnosticsSource.
  refresh();
}

void LogsViewModel::setLanguageCode(const QString& value) {
  // The raw code is compared and stored. LogsI18n does no normalization.
  if (m_i18n.languageCode == value) return;
  m_i18n = LogsI18n::of(value);
  emit languageCodeChanged();
  emit statusChanged();  // the load error's text
}

// With no source the page keeps showing "loading".
QString LogsViewModel::status() const { return m_source ? m_source->status() : QStringLiteral("loading"); }

QString LogsViewModel::loadError() const {
  return t(QStringLiteral("logger_load_error"), {{QStringLiteral("error"), m_source ? m_source->error() : QString()}});
}

void LogsViewModel::setPreset(const QString& value) {
  const auto next = logPresetFromString(value);
  // Unknown preset names are ignored and leave the filter unchanged.
  if (!next || *next == m_filter.preset) return;
  m_filter.preset = *next;
  emit filtersChanged();
  refresh();
}

void LogsViewModel::setIssuesOnly(bool value) {
  if (value == m_filter.issuesOnly) return;
  m_filter.issuesOnly = value;
  emit filtersChanged();
  refresh();
}

void LogsViewModel::setVisibleLimit(int value) {
  // A value outside kLimits is ignored, for example 100.
  if (value == m_limit || std::find(std::begin(kLimits), std::end(kLimits), value) == std::end(kLimits)) return;
  m_limit = value;
  emit filtersChanged();
  refresh();
}

void LogsViewModel::setQuery(const QString& value) {
  if (value == m_filter.query) return;
  m_filter.query = value;
  emit filtersChanged();
  refresh();
}

QVariantList LogsViewModel::presetOptions() const {
  QVariantList options;
  // Listed in enum order, each with its value name for setPreset and its translated label.
  for (LogPreset p : {LogPreset::all, LogPreset::coreOnly, LogPreset::network, LogPreset::background,
                      LogPreset::authUi}) {
    options.append(QVariantMap{{QStringLiteral("value"), toString(p)}, {QStringLiteral("label"), t(_presetLabel(p))}});
  }
  return options;
}

QVariantList LogsViewModel::limitOptions() const {
  QVariantList options;
  for (int limit : kLimits) {
    options.append(QVariantMap{{QStringLiteral("value"), limit}, {QStringLiteral("label"), QString::number(limit)}});
  }
  return options;
}

void LogsViewModel::refresh() {
  // m_entries keeps the full log, which the "total" count shows. m_filtered keeps what passes the
  // filters, before the visible limit is applied.
  m_entries = m_source ? m_source->entries() : QList<DiagnosticsEntry>{};
  m_filtered = _applyFilters(m_entries, m_filter);
  m_rows->setRows(logRows(shownEntries()));
  emit countsChanged();
}

void LogsViewModel::setClipboard(std::function<void(const QString&)> write, std::function<QString()> read) {
  m_writeClipboard = std::move(write);
  m_readClipboard = std::move(read);
}

void LogsViewModel::copyShown() {
  const QList<DiagnosticsEntry> shown = shownEntries();
  // With nothing shown, copy writes nothing and shows no message. Export behaves the same way.
  if (shown.isEmpty()) return;
  const QString payload = _buildLogPayload(shown);
  m_writeClipboard(payload);
  // Setting the clipboard reports nothing; only reading it back tells whether
  // it holds the text now.
  if (m_readClipboard() == payload) {
    // The count is converted to int so the QVariantMap holds a plain number for the {count}
    // placeholder.
    emit message(t(QStringLiteral("copied_count"), {{QStringLiteral("count"), int(shown.size())}}), 0);
  } else {
    emit message(t(QStringLiteral("copy_failed")), 0);
  }
}

void LogsViewModel::exportShown() {
  const QList<DiagnosticsEntry> shown = shownEntries();
  if (shown.isEmpty()) return;
  // The export holds hosts and errors and lands in a shared folder: it is
  // created owner-only under a temporary name and renamed into place, so a link
  // planted at the name is replaced, never written through.
  const QString path = QDir(m_exportFolder).filePath(exportFileName(m_filter.preset, m_clock->nowUtc()));
  const AtomicWrite written = writeFileAtomically(path, _buildLogPayload(shown).toUtf8());
  if (written) {
    // Only this message passes a non-zero display time; every other message passes 0.
    emit message(t(QStringLiteral("exported_path"), {{QStringLiteral("path"), path}}), kExportedMessageMs);
  } else {
    emit message(t(QStringLiteral("export_failed"), {{QStringLiteral("error"), written.error}}), 0);
  }
}

void LogsViewModel::clearLog() {
  // Without a source, clear does nothing and shows no message.
  if (!m_source) return;
  fireAndForget(LogsFlows::clear(QPointer<LogsViewModel>(this), m_source));
}

}  // namespace tamrik::ui
