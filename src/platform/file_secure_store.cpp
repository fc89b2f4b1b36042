#include "platform/file_secure_store.h"

#include <sys/stat.h>

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "platform/atomic_file.h"

namespace tamrik {

namespace detail {

namespace {

enum class FileState { ok, missing, malformed, unreadable };

// What tells one version of the file from another without reading it: every
// rewrite renames a new file into place (a new inode), and an edit in place
// changes the size or the change time.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec changed{};
  timespec modified{};

  bool operator==(const FileStamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

FileStamp stampOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_ctim, st.st_mtim};
}

bool needsEscape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

qsizetype escapedSize(std::string_view text) {
  qsizetype size = 2;  // the quotes
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    size += !needsEscape(c) ? 1 : jsonEscapeLetter(c) ? 2 : 6;
  }
  return size;
}

char* writeEscaped(char* out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  *out++ = '"';
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!needsEscape(c)) continue;
    std::memcpy(out, run, size_t(p - run));
    out += p - run;
    run = p + 1;
    if (const char letter = jsonEscapeLetter(c)) {
      *out++ = '\\';
      *out++ = letter;
    } else {
      const char unicode[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      std::memcpy(out, unicode, sizeof unicode);
      out += sizeof unicode;
    }
  }
  std::memcpy(out, run, size_t(end - run));
  out += end - run;
  *out++ = '"';
  return out;
}

// The file's text, laid out as the JSON library lays it out (one entry a line,
// indented by one space), written into one buffer of the exact size: the file
// holds the last subscription body, megabytes of it, and is rewritten after
// every import. An entry that is not a string of valid UTF-8 (only a hand edit
// makes one) is left to the library.
QByteArray fileText(const Json& values) {
  if (values.empty()) return QByteArrayLiteral("{}");
  struct Entry {
    std::string_view key;
    std::string_view value;
    std::string other;  // the library's line(s) for an entry it writes itself
  };
  std::vector<Entry> entries;
  entries.reserve(values.size());
  qsizetype size = 3;  // "{", "\n" and "}"
  for (auto it = values.begin(); it != values.end(); ++it) {
    Entry entry{it.key(), {}, {}};
    if (it->is_string()) entry.value = it->get_ref<const std::string&>();
    const bool plain = it->is_string() && QByteArrayView(entry.value).isValidUtf8() &&
                       QByteArrayView(entry.key).isValidUtf8();
    if (!plain) {
      // The entry alone in an object, less the braces' lines, is what it is in the whole.
      const std::string alone =
          Json::object({{std::string(entry.key), *it}}).dump(1, ' ', false, Json::error_handler_t::replace);
      entry.other = alone.substr(2, alone.size() - 4);
      size += qsizetype(entry.other.size()) + 2;
    } else {
      size += 1 + escapedSize(entry.key) + 2 + escapedSize(entry.value) + 2;
    }
    entries.push_back(std::move(entry));
  }
  size -= 1;  // no comma after the last entry
  QByteArray text(size, Qt::Uninitialized);
  char* out = text.data();
  *out++ = '{';
  *out++ = '\n';
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (!entry.other.empty()) {
      std::memcpy(out, entry.other.data(), entry.other.size());
      out += entry.other.size();
    } else {
      *out++ = ' ';
      out = writeEscaped(out, entry.key);
      *out++ = ':';
      *out++ = ' ';
      out = writeEscaped(out, entry.value);
    }
    if (i + 1 < entries.size()) *out++ = ',';
    *out++ = '\n';
  }
  *out++ = '}';
  Q_ASSERT(out == text.constData() + text.size());
  return text;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& out, char32_t code) {
  char bytes[4];
  out.append(bytes, size_t(writeUtf8(bytes, code) - bytes));
}

// Reads the file's own form, a flat object of strings with distinct keys, in one
// pass: the general parser takes a character at a time, and the file can hold
// megabytes that every start reads. Anything else (other kinds of values, a
// repeated key, a fault of any kind) gives none, and the general parser then
// reads the text and has the last word on it.
class FlatReader {
 public:
  explicit FlatReader(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

  std::optional<Json> read() {
    Json object = Json::object();
    skipSpace();
    if (!take('{')) return std::nullopt;
    skipSpace();
    if (take('}')) return finish(std::move(object));
    while (true) {
      std::string key;
      std::string value;
      if (!readString(key)) return std::nullopt;
      skipSpace();
      if (!take(':')) return std::nullopt;
      skipSpace();
      if (!readString(value)) return std::nullopt;
      if (object.contains(key)) return std::nullopt;
      object[std::move(key)] = std::move(value);
      skipSpace();
      if (take('}')) return finish(std::move(object));
      if (!take(',')) return std::nullopt;
      skipSpace();
    }
  }

 private:
  std::optional<Json> finish(Json object) {
    skipSpace();
    if (m_p != m_end) return std::nullopt;
    return object;
  }
  void skipSpace() {
    while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) ++m_p;
  }
  bool take(char c) {
    if (m_p == m_end || *m_p != c) return false;
    ++m_p;
    return true;
  }
  bool readHex4(char32_t& code) {
    if (m_end - m_p < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexDigit(*m_p++);
      if (digit < 0) return false;
      code = (code << 4) | char32_t(digit);
    }
    return true;
  }
  bool readString(std::string& out) {
    if (!take('"')) return false;
    // Sized once: a value can be megabytes.
    const char* close = m_p;
    while (close != m_end && *close != '"') close += *close == '\\' && close + 1 != m_end ? 2 : 1;
    out.reserve(size_t(close - m_p));
    const char* run = m_p;
    while (true) {
      while (m_p != m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20) ++m_p;
      if (m_p == m_end || static_cast<unsigned char>(*m_p) < 0x20) return false;
      out.append(run, size_t(m_p - run));
      if (*m_p++ == '"') break;
      if (m_p == m_end) return false;
      const char escape = *m_p++;
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out += escape;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t code = 0;
          if (!readHex4(code)) return false;
          if (code >= 0xDC00 && code <= 0xDFFF) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            char32_t low = 0;
            if (!take('\\') || !take('u') || !readHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, code);
          break;
        }
        default:
          return false;
      }
      run = m_p;
    }
    // Escapes only ever add whole characters, so checking the result checks the
    // text's own bytes.
    return QByteArrayView(out).isValidUtf8();
  }

  const char* m_p;
  const char* const m_end;
};

}  // namespace

// The one in-memory copy of a secure-store file in this process.
class SecureFile {
 public:
  explicit SecureFile(QString path) : m_path(std::move(path)) { load(); }
  // A burst whose writers went away before its turn still goes to disk.
  ~SecureFile() {
    if (m_dirty) flush();
  }
  SecureFile(const SecureFile&) = delete;
  SecureFile& operator=(const SecureFile&) = delete;

  SecureRead read(const std::string& key) {
    refreshIfChanged();
    switch (m_state) {
      case FileState::missing:
        return SecureRead::absent();
      case FileState::unreadable:
        return SecureRead::failed();
      case FileState::malformed:
        return SecureRead::corrupt();
      case FileState::ok:
        break;
    }
    const auto it = m_values.find(key);
    if (it == m_values.end()) return SecureRead::absent();
    if (!it->is_string()) return SecureRead::corrupt();
    return SecureRead::found(jsonToQString(*it));
  }

  QStringList keys() {
    refreshIfChanged();
    QStringList out;
    if (m_state != FileState::ok) return out;
    for (auto it = m_values.begin(); it != m_values.end(); ++it) out.append(QString::fromStdString(it.key()));
    return out;
  }

  // The outcome of a change: already true (nothing to write), false (refused),
  // or the burst it joined.
  struct Staged {
    std::optional<bool> settled;
    quint64 burst = 0;
  };

  Staged stage(const std::string& key, std::optional<std::string> value) {
    refreshIfChanged();
    // An unreadable file might still hold good entries: leave it alone.
    if (m_state == FileState::unreadable) return {false};
    if (!m_dirty && m_state == FileState::ok) {
      const auto it = m_values.find(key);
      const bool present = it != m_values.end();
      // What is asked is on disk already.
      if (!value && !present) return {true};
      if (value && present && it->is_string() && it->get_ref<const std::string&>() == *value) return {true};
    }
    if (m_state == FileState::missing && !value) return {true};
    if (std::find(m_pending.begin(), m_pending.end(), key) == m_pending.end()) m_pending.push_back(key);
    if (value) {
      apply(key, Json(std::move(*value)));
    } else {
      apply(key, std::nullopt);
    }
    m_dirty = true;
    ++m_waiters[m_openBurst];
    return {std::nullopt, m_openBurst};
  }

  // Writes the burst out unless an earlier writer of it already did, and
  // answers with its outcome.
  bool settle(quint64 burst) {
    if (burst == m_openBurst) {
      m_outcome[burst] = flush();
      ++m_openBurst;
    }
    const bool ok = m_outcome.value(burst, false);
    if (--m_waiters[burst] <= 0) {
      m_waiters.remove(burst);
      m_outcome.remove(burst);
    }
    return ok;
  }

  void setBeforeRename(std::function<bool()> hook) { m_beforeRename = std::move(hook); }
  int diskWrites() const { return m_diskWrites; }

 private:
  void apply(const std::string& key, std::optional<Json> value) {
    if (m_state != FileState::ok) {
      // A malformed file has lost its entries already and is replaced; a
      // missing one is created.
      m_values = Json::object();
      m_state = FileState::ok;
    }
    if (value) {
      m_values[key] = std::move(*value);
    } else {
      m_values.erase(key);
    }
  }

  void load() {
    m_stamp = stampOf(m_path);
    m_values = Json::object();
    if (!m_stamp.exists) {
      m_state = FileState::missing;
      return;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
      m_state = FileState::unreadable;
      return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
      m_state = FileState::unreadable;
      return;
    }
    auto parsed = FlatReader(std::string_view(bytes.constData(), size_t(bytes.size()))).read();
    if (!parsed) parsed = parseJson(bytes);
    if (!parsed || !parsed->is_object()) {
      m_state = FileState::malformed;
      return;
    }
    m_values = std::move(*parsed);
    m_state = FileState::ok;
  }

  // Another process (or a person) changed the file: take its content, and put
  // this burst's own changes back on top.
  void refreshIfChanged() {
    if (stampOf(m_path) == m_stamp) return;
    // The burst's values are taken out, not copied: one of them may be megabytes.
    std::vector<std::pair<std::string, std::optional<Json>>> mine;
    mine.reserve(m_pending.size());
    for (const std::string& key : m_pending) {
      const auto it = m_values.find(key);
      mine.emplace_back(key, it == m_values.end() ? std::nullopt : std::optional<Json>(std::move(*it)));
    }
    load();
    for (auto& [key, value] : mine) apply(key, std::move(value));
  }

  bool flush() {
    if (!m_dirty) return true;
    refreshIfChanged();
    const QByteArray text = fileText(m_values);
    ++m_diskWrites;
    const bool ok = writeFileAtomically(m_path, text, nullptr, m_beforeRename);
    m_pending.clear();
    m_dirty = false;
    if (ok) {
      m_stamp = stampOf(m_path);
    } else {
      load();  // the burst's changes never reached the disk: show what is there
    }
    return ok;
  }

  QString m_path;
  FileState m_state = FileState::missing;
  Json m_values = Json::object();
  FileStamp m_stamp;
  // The keys the open burst changed; their values are in m_values.
  std::vector<std::string> m_pending;
  bool m_dirty = false;
  quint64 m_openBurst = 1;
  QHash<quint64, int> m_waiters;
  QHash<quint64, bool> m_outcome;
  std::function<bool()> m_beforeRename;
  int m_diskWrites = 0;
};

}  // namespace detail

namespace {

// One shared copy per file for as long as any instance over it lives.
std::shared_ptr<detail::SecureFile> sharedFile(const QString& path) {
  static QHash<QString, std::weak_ptr<detail::SecureFile>> open;
  const QString key = QFileInfo(path).absoluteFilePath();
  if (auto existing = open.value(key).lock()) return existing;
  removeStaleTempFiles(path);
  auto file = std::make_shared<detail::SecureFile>(path);
  open.insert(key, file);
  return file;
}

}  // namespace

FileSecureStore::FileSecureStore(QString filePath) : m_path(std::move(filePath)), m_file(sharedFile(m_path)) {}
FileSecureStore::~FileSecureStore() = default;

SecureRead FileSecureStore::readNow(const QString& key) const { return m_file->read(key.toStdString()); }

bool FileSecureStore::writeNow(const QString& key, const QString& value) {
  const auto staged = m_file->stage(key.toStdString(), utf8StdString(value));
  return staged.settled ? *staged.settled : m_file->settle(staged.burst);
}

bool FileSecureStore::removeNow(const QString& key) {
  const auto staged = m_file->stage(key.toStdString(), std::nullopt);
  return staged.settled ? *staged.settled : m_file->settle(staged.burst);
}

namespace {

std::optional<std::string> utf8Value(const std::optional<QString>& value) {
  if (!value) return std::nullopt;
  return utf8StdString(*value);
}

// Stages every change; ok turns false for one refused at once. The bursts the
// rest joined (all the same one) are left to settle.
std::vector<quint64> stageAll(detail::SecureFile& file, const QList<FileSecureStore::Change>& changes, bool& ok) {
  std::vector<quint64> bursts;
  for (const auto& [key, value] : changes) {
    const auto staged = file.stage(key.toStdString(), utf8Value(value));
    if (staged.settled) {
      ok = *staged.settled && ok;
    } else {
      bursts.push_back(staged.burst);
    }
  }
  return bursts;
}

}  // namespace

bool FileSecureStore::changeNow(const QList<Change>& changes) {
  bool ok = true;
  for (const quint64 burst : stageAll(*m_file, changes, ok)) ok = m_file->settle(burst) && ok;
  return ok;
}

QStringList FileSecureStore::keys() const { return m_file->keys(); }
int FileSecureStore::diskWrites() const { return m_file->diskWrites(); }
void FileSecureStore::setBeforeRenameHook(std::function<bool()> hook) { m_file->setBeforeRename(std::move(hook)); }

QCoro::Task<SecureRead> FileSecureStore::read(QString key) { co_return readNow(key); }

namespace {

// Lets every change of this turn of the event loop join the burst, then writes
// it (or takes the outcome an earlier writer of the burst got).
QCoro::Task<bool> settleLater(std::shared_ptr<detail::SecureFile> file, quint64 burst) {
  QTimer turn;
  turn.setSingleShot(true);
  turn.start(0);
  co_await turn;
  co_return file->settle(burst);
}

}  // namespace

QCoro::Task<bool> FileSecureStore::write(QString key, QString value) {
  const auto staged = m_file->stage(key.toStdString(), utf8StdString(value));
  if (staged.settled) co_return *staged.settled;
  co_return co_await settleLater(m_file, staged.burst);
}

QCoro::Task<bool> FileSecureStore::change(QList<Change> changes) {
  bool ok = true;
  const std::vector<quint64> bursts = stageAll(*m_file, changes, ok);
  if (bursts.empty()) co_return ok;
  // All of them joined one burst: the first settle writes it, the rest take its outcome.
  auto settling = settleLater(m_file, bursts.front());
  const bool first = co_await std::move(settling);
  ok = first && ok;
  for (size_t i = 1; i < bursts.size(); ++i) ok = m_file->settle(bursts[i]) && ok;
  co_return ok;
}

QCoro::Task<bool> FileSecureStore::remove(QString key) {
  const auto staged = m_file->stage(key.toStdString(), std::nullopt);
  if (staged.settled) co_return *staged.settled;
  co_return co_await settleLater(m_file, staged.burst);
}

}  // namespace tamrik
