#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <functional>

#include "common/clock.h"
#include "ui/common/keyed_list_model.h"
#include "ui/logs/diagnostics_source.h"
#include "ui/logs/logs_rules.h"
#include "ui/logs/logs_texts.h"

namespace tamrik::ui {

// One shown card of the live feed.
struct LogRow {
  QString key;  // the entry's line and its occurrence, oldest first
  QString time;  // local "HH:mm:ss"
  int level = 0;  // position in DiagnosticsLogLevel
  QString levelName;  // upper case
  QString tag;
  QString message;  // sanitised

  bool operator==(const LogRow&) const = default;
};

// The shown entries (newest first) as rows with keys that stay with an entry
// while newer ones arrive.
QList<LogRow> logRows(const QList<DiagnosticsEntry>& shown);

class LogRowsModel : public KeyedListModel<LogRow> {
  Q_OBJECT

 public:
  enum Role { TimeRole = Qt::UserRole + 1, LevelRole, LevelNameRole, TagRole, MessageRole };
  using KeyedListModel::KeyedListModel;

  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  QString keyOf(const LogRow& row) const override { return row.key; }
};

// The logs page: its filters (which live as long as the page), the counts, the
// feed, and the copy, export and clear actions with their outcome texts.
class LogsViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY languageCodeChanged)
  Q_PROPERTY(QString status READ status NOTIFY statusChanged)
  Q_PROPERTY(QString loadError READ loadError NOTIFY statusChanged)
  Q_PROPERTY(QString preset READ preset WRITE setPreset NOTIFY filtersChanged)
  Q_PROPERTY(bool issuesOnly READ issuesOnly WRITE setIssuesOnly NOTIFY filtersChanged)
  Q_PROPERTY(int visibleLimit READ visibleLimit WRITE setVisibleLimit NOTIFY filtersChanged)
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY filtersChanged)
  Q_PROPERTY(QVariantList presetOptions READ presetOptions NOTIFY languageCodeChanged)
  Q_PROPERTY(QVariantList limitOptions READ limitOptions CONSTANT)
  Q_PROPERTY(int totalCount READ totalCount NOTIFY countsChanged)
  Q_PROPERTY(int filteredCount READ filteredCount NOTIFY countsChanged)
  Q_PROPERTY(int shownCount READ shownCount NOTIFY countsChanged)
  Q_PROPERTY(bool canCopy READ canCopy NOTIFY countsChanged)
  Q_PROPERTY(bool canExport READ canCopy NOTIFY countsChanged)
  Q_PROPERTY(bool canClear READ canClear NOTIFY countsChanged)
  Q_PROPERTY(QObject* rows READ rows CONSTANT)

 public:
  static constexpr int kExportedMessageMs = 5000;

  explicit LogsViewModel(QObject* parent = nullptr);

  QObject* source() const { return m_source; }
  void setSource(QObject* value);
  QString languageCode() const { return m_i18n.languageCode; }
  void setLanguageCode(const QString& value);
  QString status() const;
  QString loadError() const;
  QString preset() const { return toString(m_filter.preset); }
  void setPreset(const QString& value);
  bool issuesOnly() const { return m_filter.issuesOnly; }
  void setIssuesOnly(bool value);
  int visibleLimit() const { return m_limit; }
  void setVisibleLimit(int value);
  QString query() const { return m_filter.query; }
  void setQuery(const QString& value);
  QVariantList presetOptions() const;
  QVariantList limitOptions() const;
  int totalCount() const { return int(m_entries.size()); }
  int filteredCount() const { return int(m_filtered.size()); }
  int shownCount() const { return int(m_rows->rowCount()); }
  bool canCopy() const { return shownCount() > 0; }
  bool canClear() const { return totalCount() > 0; }
  LogRowsModel* rows() const { return m_rows; }
  QList<DiagnosticsEntry> shownEntries() const { return m_filtered.mid(0, m_limit); }

  // A text of the page's table in its language.
  Q_INVOKABLE QString t(const QString& key, const QVariantMap& values = {}) const { return m_i18n.t(key, values); }
  // The actions on the rows shown now; each ends in a `message`.
  Q_INVOKABLE void copyShown();
  Q_INVOKABLE void exportShown();
  // After the user confirmed.
  Q_INVOKABLE void clearLog();

  // Seams: the clipboard, the clock of export names and the export folder.
  void setClipboard(std::function<void(const QString&)> write, std::function<QString()> read);
  void setClock(const Clock* clock) { m_clock = clock; }
  void setExportFolder(const QString& folder) { m_exportFolder = folder; }

 signals:
  void sourceChanged();
  void languageCodeChanged();
  void statusChanged();
  void filtersChanged();
  void countsChanged();
  // An outcome for the snack bar; 0 ms: its usual duration.
  void message(const QString& text, int durationMs);

 private:
  void refresh();
  friend struct LogsFlows;

  QPointer<DiagnosticsSource> m_source;
  LogsI18n m_i18n = LogsI18n::of(QStringLiteral("en"));
  LogFilter m_filter;
  int m_limit = 150;
  QList<DiagnosticsEntry> m_entries;
  QList<DiagnosticsEntry> m_filtered;
  LogRowsModel* m_rows;
  std::function<void(const QString&)> m_writeClipboard;
  std::function<QString()> m_readClipboard;
  const Clock* m_clock = &SystemClock::instance();
  QString m_exportFolder;
};

}  // namespace tamrik::ui
