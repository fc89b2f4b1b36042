#include "app/diagnostics/diagnostics_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "app/diagnostics/aes_gcm.h"
#include "platform/atomic_file.h"
#include "common/errors.h"
#include "common/off_thread.h"
#include "common/text.h"
#include "platform/folder_names.h"

namespace tamrik {

namespace {

QString levelLineName(DiagnosticsLogLevel level) { return toString(level).toUpper(); }

QStringList lastLines(QStringList lines, int max) {
  if (lines.size() > max) lines = lines.mid(lines.size() - max);
  return lines;
}

// Replaces the log file, or throws AppError. A stop through the test seam
// stands for a crash but, unlike one, leaves no temporary file: nothing sweeps
// this folder at the next start.
void writeLogFile(const QString& path, const QByteArray& content, const std::function<bool()>& beforeReplace) {
  const AtomicWrite written = writeFileAtomically(path, content, beforeReplace);
  if (written.abandoned) removeStaleTempFiles(path);
  written.throwIfFailed();
}

}  // namespace

QString DiagnosticsEntry::toLine() const {
  QString text = message;
  text.replace(u'\n', u' ').replace(u'\r', u' ');
  return timestamp.toUTC().toString(Qt::ISODateWithMs) + u'|' + levelLineName(level) + u'|' + tag + u'|' + text;
}

std::optional<DiagnosticsEntry> DiagnosticsEntry::fromLine(const QString& line) {
  const QStringList parts = line.split(u'|');
  if (parts.size() < 4) return std::nullopt;
  QDateTime time = QDateTime::fromString(parts[0], Qt::ISODateWithMs);
  if (!time.isValid()) time = QDateTime::fromString(parts[0], Qt::ISODate);
  if (!time.isValid()) return std::nullopt;
  DiagnosticsEntry entry;
  entry.timestamp = time.toUTC();
  entry.level = diagnosticsLogLevelFromString(trimText(parts[1]).toLower()).value_or(DiagnosticsLogLevel::info);
  entry.tag = trimText(parts[2]);
  entry.message = trimText(parts.mid(3).join(u'|'));
  return entry;
}

DiagnosticsLogger::DiagnosticsLogger(SecureStore& store, QString appSupportDir, const Clock& clock, Options options,
                                     QObject* parent)
    : QObject(parent),
      m_store(store),
      m_clock(clock),
      m_options(std::move(options)),
      m_filePath(QDir(appSupportDir).filePath(kFileName)) {}

QString DiagnosticsLogger::composeMessage(DiagnosticsLogLevel level, const QString& message,
                                          const std::optional<QString>& error,
                                          const std::optional<QString>& stackTrace) {
  QStringList parts{message};
  if (error) parts << QStringLiteral("(") + *error + QStringLiteral(")");
  // Stacks are long; only the levels meant for investigating keep them.
  if (stackTrace && (level == DiagnosticsLogLevel::error || level == DiagnosticsLogLevel::debug)) parts << *stackTrace;
  return trimText(parts.join(u' '));
}

QString DiagnosticsLogger::trimToTail(const QString& text) {
  if (text.isEmpty()) return text;
  const QByteArray utf8 = text.toUtf8();
  if (utf8.size() <= kTrimBytes) return text;
  // The cut may fall inside a character: its leftover continuation bytes are
  // skipped rather than decoded into replacement characters.
  qsizetype start = utf8.size() - kTrimBytes;
  while (start < utf8.size() && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) ++start;
  const QString tail = decodeUtf8Lenient(utf8.mid(start));
  const qsizetype newline = tail.indexOf(u'\n');
  return newline < 0 ? tail : tail.mid(newline + 1);
}

template <typename T>
QCoro::Task<T> DiagnosticsLogger::enqueue(std::function<QCoro::Task<T>()> operation) {
  auto previous = m_tail;
  auto mine = std::make_shared<Gate>();
  m_tail = mine;
  if (previous && !previous->done) co_await qCoro(&previous->latch, &detail::Latch::fired);
  // Wakes the next operation from the event loop rather than from inside this one,
  // so a long queue does not nest.
  struct Release {
    std::shared_ptr<Gate> gate;
    ~Release() {
      gate->done = true;
      auto g = gate;
      QTimer::singleShot(0, &g->latch, [g] { emit g->latch.fired(); });
    }
  } release{mine};
  if constexpr (std::is_void_v<T>) {
    co_await operation();
  } else {
    co_return co_await operation();
  }
}

QCoro::Task<DiagnosticsLogger::Key> DiagnosticsLogger::obtainKey(bool createIfAbsent, bool forWrite) {
  SecureRead read = SecureRead::failed();
  try {
    auto call = m_store.read(m_keyName);
    auto limited = withTimeout(std::move(call), m_options.keyStoreLimit);
    read = co_await std::move(limited);
  } catch (const std::exception&) {
    read = SecureRead::failed();
  }
  if (read.status == SecureRead::Status::found && !read.value.isEmpty()) {
    auto key = decodeBase64Strict(read.value);
    if (key && key->size() == aesgcm::kKeyBytes) co_return Key{*key};
    read = SecureRead::corrupt();
  }
  if (read.status == SecureRead::Status::found || read.status == SecureRead::Status::absent) {
    if (!createIfAbsent) co_return Key{};
    Key made = co_await makeKey(m_keyName);
    co_return made;
  }
  // A key this run made is this run's own: a store that cannot give it back now
  // (a keychain that took it and then failed) must not make the run seal its
  // file again under yet another key.
  if (const auto made = m_madeKeys.constFind(m_keyName); made != m_madeKeys.constEnd()) co_return Key{*made};
  // The key is there but cannot be had. A key made after a failed read would
  // lock the existing log away for good, so only a write, and only into a file
  // no key has sealed yet, gets a new one.
  if (!forWrite) throw AppError(QStringLiteral("Diagnostics key could not be read"));
  if (m_keyName == kKeyName && QFile::exists(m_filePath)) startRunFile();
  Key made = co_await makeKey(m_keyName);
  co_return made;
}

namespace {

const QString kSideLogPrefix = QStringLiteral("diagnostics-");
const QString kSideLogSuffix = QStringLiteral(".log.enc");

}  // namespace

void DiagnosticsLogger::startRunFile() {
  const auto tag = aesgcm::randomBytes(4);
  const QString run = m_clock.nowUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")) + u'-' +
                      QString::fromLatin1(tag ? tag->toHex() : QByteArray::number(m_clock.nowUtc().toMSecsSinceEpoch()));
  m_filePath = QFileInfo(m_filePath).dir().filePath(kSideLogPrefix + run + kSideLogSuffix);
  m_keyName = kKeyName + u'_' + run;
}

QList<DiagnosticsLogger::SideLog> DiagnosticsLogger::sideLogs() const {
  const QDir folder = QFileInfo(m_filePath).dir();
  // The run's name starts with its time of start (to the second, then a random
  // tag), so name order is start order.
  const QStringList names = namesIn(folder, kSideLogPrefix, kSideLogSuffix, QDir::Files, QDir::Name);
  QList<SideLog> logs;
  for (const QString& name : names) {
    const QString run = name.mid(kSideLogPrefix.size(), name.size() - kSideLogPrefix.size() - kSideLogSuffix.size());
    if (run.isEmpty()) continue;
    logs.append({folder.filePath(name), kKeyName + u'_' + run});
  }
  return logs;
}

QCoro::Task<> DiagnosticsLogger::pruneSideLogs() {
  const QList<SideLog> logs = sideLogs();
  for (qsizetype i = 0; i + kKeptSideLogs < logs.size(); ++i) {
    const SideLog& old = logs.at(i);
    bool keyGone = false;
    try {
      auto call = m_store.remove(old.keyName);
      auto limited = withTimeout(std::move(call), m_options.keyStoreLimit);
      keyGone = co_await std::move(limited);
    } catch (const std::exception&) {
      keyGone = false;
    }
    // A log whose key could not be removed stays with it, for a later start.
    if (!keyGone) continue;
    discardFile(old.path);
    discardFile(old.path + kBadFileSuffix);
  }
}

QCoro::Task<DiagnosticsLogger::Key> DiagnosticsLogger::makeKey(QString name) {
  auto fresh = aesgcm::randomBytes(aesgcm::kKeyBytes);
  if (!fresh) throw AppError(QStringLiteral("No random bytes for the diagnostics key"));
  bool stored = false;
  const QString encoded = QString::fromLatin1(fresh->toBase64());
  try {
    auto call = m_store.write(name, encoded);
    auto limited = withTimeout(std::move(call), m_options.keyStoreLimit);
    stored = co_await std::move(limited);
  } catch (const std::exception&) {
    stored = false;
  }
  if (!stored) throw AppError(QStringLiteral("Diagnostics key could not be stored"));
  m_madeKeys.insert(name, *fresh);
  co_return Key{*fresh};
}

DiagnosticsLogger::FileRead DiagnosticsLogger::readFileAt(const QString& path, const QByteArray& key) {
  QFile file(path);
  if (!file.exists()) return {FileState::missing, {}};
  if (!file.open(QIODevice::ReadOnly)) return {FileState::unreadable, {}};
  const QByteArray content = file.readAll();
  if (file.error() != QFileDevice::NoError) return {FileState::unreadable, {}};
  if (content.isEmpty()) return {FileState::readable, {}};

  const QStringList fields = decodeUtf8Lenient(content).split(u':');
  if (fields.size() != 3) return {FileState::undecryptable, {}};
  const auto nonce = decodeBase64Strict(fields[0]);
  const auto ciphertext = decodeBase64Strict(fields[1]);
  const auto tag = decodeBase64Strict(fields[2]);
  if (!nonce || !ciphertext || !tag) return {FileState::undecryptable, {}};
  const auto plain = aesgcm::open(key, {*nonce, *ciphertext, *tag});
  if (!plain) return {FileState::undecryptable, {}};

  const QString text = trimText(decodeUtf8Lenient(*plain));
  if (text.isEmpty()) return {FileState::readable, {}};
  return {FileState::readable, lastLines(text.split(u'\n'), kMaxEntries)};
}

QCoro::Task<QStringList> DiagnosticsLogger::readLinesLeniently() {
  // Reads never fail and change nothing but a missing key for an existing file.
  try {
    const bool fileExists = QFile::exists(m_filePath);
    if (!fileExists) co_return QStringList{};
    const Key key = co_await obtainKey(/*createIfAbsent=*/true);
    const FileRead read = readFile(key.bytes);
    co_return read.state == FileState::readable ? read.lines : QStringList{};
  } catch (...) {
    // As said above, a read never fails: a log that cannot be read reads as empty.
    co_return QStringList{};
  }
}

void DiagnosticsLogger::publish(const QStringList& lines) {
  QList<DiagnosticsEntry> entries;
  for (const auto& line : lines) {
    if (auto entry = DiagnosticsEntry::fromLine(line)) entries.append(std::move(*entry));
  }
  if (entries.size() > kMaxEntries) entries = entries.mid(entries.size() - kMaxEntries);
  m_entries = std::move(entries);
  emit entriesChanged();
}

// The public operations are plain functions handing a prepared operation to the
// queue: no temporaries with destructors live inside their own co_await, which
// this compiler's coroutines get wrong.
QCoro::Task<> DiagnosticsLogger::init() {
  std::function<QCoro::Task<>()> op = [this]() -> QCoro::Task<> {
    co_await pruneSideLogs();
    const QStringList lines = co_await readLinesLeniently();
    publish(lines);
  };
  return enqueue<void>(std::move(op));
}

QCoro::Task<> DiagnosticsLogger::runWrite(QString line) {
  m_unwritten.append(std::move(line));
  m_unwritten = lastLines(m_unwritten, kMaxEntries);

  const Key key = co_await obtainKey(/*createIfAbsent=*/true, /*forWrite=*/true);
  // Reading, opening, sealing and writing the whole log take time that grows
  // with it: on a worker. The queue runs one operation at a time, so nothing
  // else touches the file meanwhile.
  std::function<QString()> work = [path = m_filePath, badPath = badFilePath(), keyBytes = key.bytes,
                                   lines = m_unwritten, beforeReplace = m_options.beforeReplace] {
    return appendSealed(path, badPath, keyBytes, lines, beforeReplace);
  };
  auto sealing = runOffThread(std::move(work));
  const QString text = co_await std::move(sealing);

  m_unwritten.clear();
  publish(text.split(u'\n'));
}

QString DiagnosticsLogger::appendSealed(const QString& path, const QString& badPath, const QByteArray& key,
                                        const QStringList& lines, const std::function<bool()>& beforeReplace) {
  const FileRead read = readFileAt(path, key);
  if (read.state == FileState::unreadable) throw AppError(QStringLiteral("Diagnostics log could not be read"));
  if (read.state == FileState::undecryptable) {
    // Keep one copy of a log we cannot open (a lost or replaced key) before a
    // fresh log takes its place; the newest such copy wins.
    QFile::remove(badPath);
    QFile::rename(path, badPath);
  }

  QString text = (read.lines + lines).join(u'\n');
  if (text.toUtf8().size() > kMaxBytes) text = trimToTail(text);
  const QByteArray plain = text.toUtf8();

  const auto sealed = aesgcm::seal(key, plain);
  if (!sealed) throw AppError(QStringLiteral("Diagnostics log could not be encrypted"));
  const QByteArray content = sealed->nonce.toBase64() + ':' + sealed->ciphertext.toBase64() + ':' + sealed->tag.toBase64();
  writeLogFile(path, content, beforeReplace);
  return text;
}

QCoro::Task<> DiagnosticsLogger::write(DiagnosticsLogLevel level, QString message, QString tag,
                                       std::optional<QString> error, std::optional<QString> stackTrace) {
  const DiagnosticsEntry entry{m_clock.nowUtc(), level, std::move(tag),
                               composeMessage(level, message, error, stackTrace)};
  std::function<QCoro::Task<>()> op = [this, line = entry.toLine()]() { return runWrite(line); };
  return enqueue<void>(std::move(op));
}

void DiagnosticsLogger::log(DiagnosticsLogLevel level, const QString& message, const QString& source,
                            const std::optional<QString>& error, const std::optional<QString>& stackTrace) {
  // A failed write keeps its line for the next one; nobody here waits for it.
  fireAndForget(write(level, message, source, error, stackTrace));
}

QCoro::Task<QString> DiagnosticsLogger::formattedLog() {
  std::function<QCoro::Task<QString>()> op = [this]() -> QCoro::Task<QString> {
    const QStringList lines = co_await readLinesLeniently();
    co_return lines.isEmpty() ? QStringLiteral("No logs yet") : lines.join(u'\n');
  };
  return enqueue<QString>(std::move(op));
}

bool DiagnosticsLogger::discardFile(const QString& path) const {
  if (!QFile::exists(path)) return true;
  // QFile::remove answers false for a missing file too, so the file's absence
  // afterwards is what counts.
  if (m_options.removeFile) {
    m_options.removeFile(path);
  } else {
    QFile::remove(path);
  }
  if (!QFile::exists(path)) return true;
  // An empty file reads as an empty log.
  try {
    writeLogFile(path, QByteArray(), m_options.beforeReplace);
  } catch (const std::exception&) {
    return false;
  }
  return QFileInfo(path).size() == 0;
}

QCoro::Task<> DiagnosticsLogger::clear() {
  std::function<QCoro::Task<>()> op = [this]() -> QCoro::Task<> {
    const bool logGone = discardFile(m_filePath);
    const bool copyGone = discardFile(badFilePath());
    if (logGone && copyGone) {
      m_unwritten.clear();
      m_entries.clear();
      emit entriesChanged();
      co_return;
    }
    const QStringList lines = co_await readLinesLeniently();
    publish(lines + m_unwritten);
    throw AppError(QStringLiteral("Diagnostics log could not be deleted"));
  };
  return enqueue<void>(std::move(op));
}

QCoro::Task<> DiagnosticsLogger::drain() {
  std::function<QCoro::Task<>()> op = []() -> QCoro::Task<> { co_return; };
  return enqueue<void>(std::move(op));
}

}  // namespace tamrik
