#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "common/async.h"
#include "common/clock.h"
#include "common/log.h"
#include "platform/secure_store.h"

namespace tamrik {

struct DiagnosticsEntry {
  QDateTime timestamp;  // UTC
  DiagnosticsLogLevel level = DiagnosticsLogLevel::info;
  QString tag;
  QString message;

  bool operator==(const DiagnosticsEntry&) const = default;

  // "2026-01-01T00:00:00.000Z|INFO|tag|message", line breaks in the message
  // turned into spaces.
  QString toLine() const;
  // None for fewer than four "|" parts or an unreadable time; an unknown level
  // reads as info.
  static std::optional<DiagnosticsEntry> fromLine(const QString& line);
};

struct DiagnosticsLoggerOptions {
  std::chrono::milliseconds keyStoreLimit{std::chrono::seconds(5)};
  // Called after the new file content is on disk under its temporary name and
  // before it replaces the log; returning false stops there, as a crash would.
  std::function<bool()> beforeReplace;
  // Removes a file; true when it is gone. Tests make it fail, as a folder the
  // process may not change does for a user.
  std::function<bool(const QString& path)> removeFile;
};

// The application's one log: one AES-256-GCM sealed file in the application
// folder, rewritten whole on every write. Writes and clears run one after
// another in call order.
class DiagnosticsLogger : public QObject, public Logger {
  Q_OBJECT

 public:
  static constexpr int kMaxEntries = 600;
  static constexpr qsizetype kMaxBytes = 524288;
  static constexpr qsizetype kTrimBytes = 327680;
  static inline const QString kKeyName = QStringLiteral("tamrik_diagnostics_aes_key");
  static inline const QString kFileName = QStringLiteral("diagnostics.log.enc");
  static inline const QString kBadFileSuffix = QStringLiteral(".bad");
  // Side logs kept at start, the newest ones.
  static constexpr int kKeptSideLogs = 3;

  using Options = DiagnosticsLoggerOptions;

  DiagnosticsLogger(SecureStore& store, QString appSupportDir, const Clock& clock = SystemClock::instance(),
                    Options options = {}, QObject* parent = nullptr);

  // Removes the side logs (see obtainKey) beyond the newest kKeptSideLogs, each
  // with its key, then reads the stored log and publishes its entries. Never fails.
  QCoro::Task<> init();

  // Queues one write. The task completes when the line is in the file, or fails
  // with the reason (key store, cipher or file); then the line stays in memory and
  // goes into the file with the next write that succeeds, and entries keep their
  // value. The error text is written in brackets as given ("Type: text").
  QCoro::Task<> write(DiagnosticsLogLevel level, QString message, QString tag,
                      std::optional<QString> error = std::nullopt, std::optional<QString> stackTrace = std::nullopt);

  // Logger: queues the write without waiting for it.
  void log(DiagnosticsLogLevel level, const QString& message, const QString& source,
           const std::optional<QString>& error = std::nullopt,
           const std::optional<QString>& stackTrace = std::nullopt) override;

  // The stored lines joined by "\n", or "No logs yet". Read from the file, after
  // every write queued before it.
  QCoro::Task<QString> formattedLog();

  // Queued: deletes the log and the kept copy of a log under an old key, or
  // where a file cannot be deleted replaces it with an empty one; then publishes
  // no entries. The key stays. When a file can be neither deleted nor emptied it
  // fails with AppError and publishes what the log still holds, so nothing
  // looks cleared that a later read would bring back.
  QCoro::Task<> clear();

  // Completes once every operation queued before it has run.
  QCoro::Task<> drain();

  const QList<DiagnosticsEntry>& entries() const { return m_entries; }
  // The file this run writes: the log, or a log of this run's own when the
  // store cannot give the log's key (see obtainKey).
  QString filePath() const { return m_filePath; }
  // The name the file's key is stored under.
  QString keyName() const { return m_keyName; }
  QString badFilePath() const { return m_filePath + kBadFileSuffix; }

  // The entry's message as log() composes it from its parts.
  static QString composeMessage(DiagnosticsLogLevel level, const QString& message,
                                const std::optional<QString>& error, const std::optional<QString>& stackTrace);
  // The last kTrimBytes of the text's UTF-8 form, from the first line start on.
  static QString trimToTail(const QString& text);

 signals:
  void entriesChanged();

 private:
  struct Key {
    QByteArray bytes;  // empty: no key stored and none made
  };
  struct Gate {
    detail::Latch latch;
    bool done = false;
  };
  enum class FileState { missing, readable, undecryptable, unreadable };
  struct FileRead {
    FileState state = FileState::missing;
    QStringList lines;
  };

  template <typename T>
  QCoro::Task<T> enqueue(std::function<QCoro::Task<T>()> operation);

  // The key of the file in use. A key the store positively lacks is made and
  // stored (createIfAbsent). When the store cannot give it (a keychain that
  // failed this run) and a write asks (forWrite), the run moves to a log file of
  // its own under a new key, so that the existing log is neither overwritten nor
  // sealed again under another key; with no existing log the key is simply made.
  QCoro::Task<Key> obtainKey(bool createIfAbsent, bool forWrite = false);
  QCoro::Task<Key> makeKey(QString name);
  void startRunFile();
  // The side logs in the folder, oldest first, with the names of their keys.
  struct SideLog {
    QString path;
    QString keyName;
  };
  QList<SideLog> sideLogs() const;
  QCoro::Task<> pruneSideLogs();
  FileRead readFile(const QByteArray& key) const { return readFileAt(m_filePath, key); }
  static FileRead readFileAt(const QString& path, const QByteArray& key);
  // Reads the log at `path`, adds the lines, seals it again and puts it in
  // place; gives the whole text. Touches only the files: it runs on a worker.
  static QString appendSealed(const QString& path, const QString& badPath, const QByteArray& key,
                              const QStringList& lines, const std::function<bool()>& beforeReplace);
  QCoro::Task<QStringList> readLinesLeniently();
  QCoro::Task<> runWrite(QString line);
  void publish(const QStringList& lines);
  // Deletes the file or leaves it empty; false when it still holds content.
  bool discardFile(const QString& path) const;

  SecureStore& m_store;
  const Clock& m_clock;
  Options m_options;
  QString m_filePath;
  QString m_keyName = kKeyName;
  QHash<QString, QByteArray> m_madeKeys;  // keys this run made and stored, by name
  QList<DiagnosticsEntry> m_entries;
  QStringList m_unwritten;  // lines whose write failed, oldest first
  std::shared_ptr<Gate> m_tail;  // completion of the last queued operation
};

}  // namespace tamrik
