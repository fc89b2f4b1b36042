#include "platform/file_secure_store.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHash>
#include <QPromise>
#include <QThreadPool>
#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/off_thread.h"
#include "common/text.h"
#include "platform/atomic_file.h"
#include "platform/host_files.h"

namespace tamrik {

namespace detail {

namespace {

enum class FileState { ok, missing, malformed, unreadable };

// One version of the file as this process read it, kept open: the long values
// read from it stay there instead of in memory, and are read back through this
// descriptor, which keeps that version readable after a rewrite replaced it.
struct FileVersion {
  explicit FileVersion(int descriptor) : fd(descriptor) {}
  ~FileVersion() { closeFile(fd); }
  FileVersion(const FileVersion&) = delete;
  FileVersion& operator=(const FileVersion&) = delete;
  const int fd;
};

// A long string entry left in its version of the file: the text between its
// quotes, as written there.
struct OnDisk {
  std::shared_ptr<const FileVersion> file;
  FileStamp stamp;      // the version's when read, to tell an edit made in place
  qint64 offset = 0;    // of the text between the quotes
  size_t size = 0;
  bool escaped = false; // holds escapes (each in the form this store writes)
};

constexpr char kHexDigits[] = "0123456789abcdef";

// Strings at least this long stay in the file when it is read, and are read
// back from it when asked for: the last subscription body and the ids of its
// servers are megabytes that a start does not need.
constexpr size_t kLeftInFileBytes = 64 * 1024;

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
      const char unicode[] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
      std::memcpy(out, unicode, sizeof unicode);
      out += sizeof unicode;
    }
  }
  std::memcpy(out, run, size_t(end - run));
  out += end - run;
  *out++ = '"';
  return out;
}

// One entry's value. A string the file held stays as its UTF-8 bytes, shared, so
// that a copy of all entries costs one pointer each; a string a writer gave stays
// as the writer's text until a rewrite has turned it into bytes off the window
// thread (the file holds the last subscription body, megabytes of it).
struct Value {
  std::shared_ptr<const std::string> utf8;  // a string entry as stored
  QString text;                              // a string entry as given, while utf8 is null
  std::shared_ptr<const Json> other;         // an entry that is not a string (only a hand edit makes one)
  // utf8 is valid UTF-8 with nothing to escape: a rewrite copies it as it is.
  bool plain = false;
  std::shared_ptr<const OnDisk> disk;  // a long string entry as stored, left in the file

  static Value ofText(QString text) { return Value{nullptr, std::move(text), nullptr, false, nullptr}; }
  static Value ofBytes(std::shared_ptr<const std::string> bytes);
  bool isString() const { return !other; }
  bool isText() const { return !utf8 && !other && !disk; }
};

// A text against UTF-8 bytes without building either's other form where the
// bytes are ASCII (a subscription body mostly is): then they read the same as
// Latin-1, which the library compares a block at a time.
bool sameText(std::string_view bytes, const QString& text) {
  const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    return qsizetype(bytes.size()) == text.size() &&
           QStringView(text) == QLatin1StringView(bytes.data(), qsizetype(bytes.size()));
  }
  const QByteArray utf8 = text.toUtf8();
  return std::string_view(utf8.constData(), size_t(utf8.size())) == bytes;
}

bool plainBytes(std::string_view bytes) {
  return std::none_of(bytes.begin(), bytes.end(), [](char c) { return needsEscape(static_cast<unsigned char>(c)); }) &&
         QByteArrayView(bytes).isValidUtf8();
}

Value Value::ofBytes(std::shared_ptr<const std::string> bytes) {
  const bool plain = plainBytes(*bytes);
  return Value{std::move(bytes), QString(), nullptr, plain, nullptr};
}

using Entry = std::pair<std::string, Value>;
using Entries = std::vector<Entry>;

Entries::iterator findEntry(Entries& entries, const std::string& key) {
  return std::find_if(entries.begin(), entries.end(), [&key](const Entry& e) { return e.first == key; });
}
Entries::const_iterator findEntry(const Entries& entries, const std::string& key) {
  return std::find_if(entries.begin(), entries.end(), [&key](const Entry& e) { return e.first == key; });
}

std::optional<Value> valueOf(const Entries& entries, const std::string& key) {
  const auto it = findEntry(entries, key);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

// Values this short are compared where they are written; longer ones are left to
// the rewrite, which finds a burst that changes nothing and skips the disk.
constexpr qsizetype kCompareHereChars = 4096;

// True only when the value is certainly the one stored; false when it differs or
// would take long to tell.
bool quicklyEqual(const Value& stored, const QString& value) {
  if (!stored.isString()) return false;
  if (stored.isText()) {
    if (stored.text.size() != value.size()) return false;
    if (stored.text.constData() == value.constData()) return true;
    return value.size() <= kCompareHereChars && stored.text == value;
  }
  // An entry left in the file is longer than anything compared here.
  if (value.size() > kCompareHereChars || stored.disk) return false;
  return utf8StdString(value) == *stored.utf8;
}

// The file's text, laid out as the JSON library lays it out (one entry a line,
// indented by one space), as pieces to be written one after another: the long
// values that need no escaping are written from where they are kept, the rest
// is put together around them. `bytes` holds each string entry's UTF-8 form, in
// entry order, and `plain` whether it needs no escaping. An entry that is not a
// string of valid UTF-8 (only a hand edit makes one) is left to the library.
struct FileText {
  std::deque<std::string> parts;
  std::vector<std::shared_ptr<const std::string>> kept;
  std::vector<std::string_view> pieces;
};

// Values at least this long are not copied into the text around them.
constexpr size_t kWrittenInPlaceBytes = 64 * 1024;

FileText fileText(const Entries& values, const std::vector<std::shared_ptr<const std::string>>& bytes,
                  const std::vector<std::shared_ptr<const std::string>>& written, const std::vector<bool>& plain) {
  FileText out;
  std::string current;
  if (values.empty()) {
    out.parts.push_back("{}");
    out.pieces.push_back(out.parts.back());
    return out;
  }
  const auto appendEscaped = [&current](std::string_view text) {
    const size_t at = current.size();
    current.resize(at + size_t(escapedSize(text)));
    char* end = writeEscaped(current.data() + at, text);
    Q_ASSERT(end == current.data() + current.size());
    (void)end;
  };
  const auto flush = [&out, &current] {
    out.parts.push_back(std::move(current));
    out.pieces.push_back(out.parts.back());
    current.clear();
  };
  current += "{\n";
  for (size_t i = 0; i < values.size(); ++i) {
    const auto& [key, value] = values[i];
    const std::string_view text = value.isString() ? std::string_view(*bytes[i]) : std::string_view();
    const bool keyPlain = QByteArrayView(key).isValidUtf8();
    const bool valid =
        value.isString() && keyPlain && (plain[i] || written[i] || QByteArrayView(text).isValidUtf8());
    if (!valid) {
      // The entry alone in an object, less the braces' lines, is what it is in the whole.
      const Json json = value.isString() ? Json(*bytes[i]) : *value.other;
      const std::string alone = Json::object({{key, json}}).dump(1, ' ', false, Json::error_handler_t::replace);
      current.append(alone, 2, alone.size() - 4);
    } else {
      current += ' ';
      appendEscaped(key);
      current += ": ";
      // An entry left in the file is written as it was written there (each of
      // its escapes in the form written here).
      const std::shared_ptr<const std::string>& asIs = written[i] ? written[i] : plain[i] ? bytes[i] : written[i];
      if (asIs && asIs->size() >= kWrittenInPlaceBytes) {
        current += '"';
        flush();
        out.kept.push_back(asIs);
        out.pieces.push_back(*asIs);
        current += '"';
      } else if (written[i]) {
        current += '"';
        current += *written[i];
        current += '"';
      } else {
        appendEscaped(text);
      }
    }
    if (i + 1 < values.size()) current += ',';
    current += '\n';
  }
  current += '}';
  flush();
  return out;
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
// The first byte from p on that is a quote, a backslash or a control
// character (end when none), eight bytes at a time: the values run to megabytes
// with none of them inside.
const char* skipPlainBytes(const char* p, const char* const end) {
  constexpr quint64 kOnes = 0x0101010101010101ULL;
  constexpr quint64 kHigh = 0x8080808080808080ULL;
  const auto hasZero = [](quint64 w) { return (w - kOnes) & ~w & kHigh; };
  while (end - p >= 8) {
    quint64 w;
    std::memcpy(&w, p, 8);
    // A byte below 0x20, or equal to '"' or '\\' (a byte with its high bit set
    // never counts, which the last term sees to).
    const quint64 low = (w - kOnes * 0x20) & ~w & kHigh;
    if ((low | hasZero(w ^ (kOnes * '"')) | hasZero(w ^ (kOnes * '\\'))) != 0) break;
    p += 8;
  }
  while (p != end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  return p;
}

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
      if (!readString(&key)) return std::nullopt;
      skipSpace();
      if (!take(':')) return std::nullopt;
      skipSpace();
      if (!readString(&value)) return std::nullopt;
      if (object.contains(key)) return std::nullopt;
      object[std::move(key)] = std::move(value);
      skipSpace();
      if (take('}')) return finish(std::move(object));
      if (!take(',')) return std::nullopt;
      skipSpace();
    }
  }

  // The same as entries, with the long strings left in the file they were read
  // from: `version` is open on it, and the text read starts at its first byte.
  std::optional<Entries> readEntries(const std::shared_ptr<const FileVersion>& version, const FileStamp& stamp) {
    const char* const start = m_p;
    Entries entries;
    std::set<std::string> seen;
    skipSpace();
    if (!take('{')) return std::nullopt;
    skipSpace();
    if (take('}')) return finishEntries(std::move(entries));
    while (true) {
      std::string key;
      if (!readString(&key)) return std::nullopt;
      skipSpace();
      if (!take(':')) return std::nullopt;
      skipSpace();
      Value value;
      const char* at = m_p;
      Literal literal;
      if (!readString(nullptr, &literal)) return std::nullopt;
      if (size_t(literal.end - literal.begin) >= kLeftInFileBytes && literal.canonical) {
        auto disk = std::make_shared<OnDisk>();
        disk->file = version;
        disk->stamp = stamp;
        disk->offset = qint64(literal.begin - start);
        disk->size = size_t(literal.end - literal.begin);
        disk->escaped = literal.escaped;
        value.disk = std::move(disk);
        value.plain = !literal.escaped;
      } else {
        m_p = at;
        auto bytes = std::make_shared<std::string>();
        if (!readString(bytes.get())) return std::nullopt;
        value = Value::ofBytes(std::move(bytes));
      }
      if (!seen.insert(key).second) return std::nullopt;
      entries.emplace_back(std::move(key), std::move(value));
      skipSpace();
      if (take('}')) return finishEntries(std::move(entries));
      if (!take(',')) return std::nullopt;
      skipSpace();
    }
  }

  // One string as this store writes it, quotes included: its UTF-8 bytes.
  static std::optional<std::string> unquote(std::string_view literal) {
    FlatReader reader(literal);
    std::string out;
    if (!reader.readString(&out) || reader.m_p != reader.m_end) return std::nullopt;
    return out;
  }

 private:
  std::optional<Entries> finishEntries(Entries entries) {
    skipSpace();
    if (m_p != m_end) return std::nullopt;
    return entries;
  }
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
  // Where a string's text lies in the file, and how it is written there.
  struct Literal {
    const char* begin = nullptr;  // after the opening quote
    const char* end = nullptr;    // at the closing quote
    bool escaped = false;
    bool canonical = true;        // every escape is the one this store writes
  };

  // Reads a string into out; with out null the string is only checked (and
  // located in literal).
  bool readString(std::string* out, Literal* literal = nullptr) {
    if (!take('"')) return false;
    if (out) {
      // Sized once: a value can be megabytes.
      const char* close = m_p;
      while (true) {
        close = skipPlainBytes(close, m_end);
        if (close == m_end || *close == '"') break;
        close += *close == '\\' && close + 1 != m_end ? 2 : 1;
      }
      out->reserve(size_t(close - m_p));
    }
    Literal found;
    found.begin = m_p;
    const char* run = m_p;
    while (true) {
      m_p = skipPlainBytes(m_p, m_end);
      if (m_p == m_end || static_cast<unsigned char>(*m_p) < 0x20) return false;
      if (out) out->append(run, size_t(m_p - run));
      if (*m_p == '"') {
        found.end = m_p++;
        break;
      }
      ++m_p;
      if (m_p == m_end) return false;
      found.escaped = true;
      const char escape = *m_p++;
      switch (escape) {
        case '"':
        case '\\':
          if (out) *out += escape;
          break;
        case '/':
          found.canonical = false;
          if (out) *out += escape;
          break;
        case 'b':
          if (out) *out += '\b';
          break;
        case 'f':
          if (out) *out += '\f';
          break;
        case 'n':
          if (out) *out += '\n';
          break;
        case 'r':
          if (out) *out += '\r';
          break;
        case 't':
          if (out) *out += '\t';
          break;
        case 'u': {
          const char* hex = m_p;
          char32_t code = 0;
          if (!readHex4(code)) return false;
          // The form written is "\u00" and two small hex digits, for a control
          // character without a letter of its own.
          if (code >= 0x20 || jsonEscapeLetter(char(code)) || hex[0] != '0' || hex[1] != '0' ||
              hex[2] != kHexDigits[code >> 4] || hex[3] != kHexDigits[code & 15]) {
            found.canonical = false;
          }
          if (code >= 0xDC00 && code <= 0xDFFF) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            char32_t low = 0;
            if (!take('\\') || !take('u') || !readHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          if (out) appendUtf8(*out, code);
          break;
        }
        default:
          return false;
      }
      run = m_p;
    }
    if (literal) *literal = found;
    // Escapes only ever add whole characters, so checking the result checks the
    // text's own bytes (and the escapes are ASCII, so checking the text as
    // written checks them too).
    if (out) return QByteArrayView(*out).isValidUtf8();
    return QByteArrayView(found.begin, found.end - found.begin).isValidUtf8();
  }

  const char* m_p;
  const char* const m_end;
};


// What the file holds, as read.
struct Loaded {
  FileState state = FileState::missing;
  Entries values;
  FileStamp stamp;
};

bool readAll(int fd, QByteArray& out) {
  const FileStamp stamp = stampOfOpenFile(fd);
  out.reserve(qsizetype(stamp.size) + 1);
  return readToEnd(fd, out);
}

Loaded loadFile(const QString& path) {
  Loaded out;
  out.stamp = stampOfFile(path);
  if (!out.stamp.exists) return out;
  const int fd = openForReading(path);
  if (fd < 0) {
    out.state = FileState::unreadable;
    return out;
  }
  const auto version = std::make_shared<const FileVersion>(fd);
  // What was read is this descriptor's version, whatever the name points at now.
  out.stamp = stampOfOpenFile(fd);
  QByteArray bytes;
  if (!readAll(fd, bytes)) {
    out.state = FileState::unreadable;
    return out;
  }
  if (auto entries = FlatReader(std::string_view(bytes.constData(), size_t(bytes.size()))).readEntries(version, out.stamp)) {
    out.values = std::move(*entries);
    out.state = FileState::ok;
    return out;
  }
  auto parsed = parseJson(bytes);
  if (!parsed || !parsed->is_object()) {
    out.state = FileState::malformed;
    return out;
  }
  out.values.reserve(parsed->size());
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    Value value;
    if (it->is_string()) {
      value = Value::ofBytes(std::make_shared<const std::string>(std::move(it->get_ref<std::string&>())));
    } else {
      value.other = std::make_shared<const Json>(std::move(*it));
    }
    out.values.emplace_back(it.key(), std::move(value));
  }
  out.state = FileState::ok;
  return out;
}

// An entry left in the file, read back: the text between its quotes as written
// there (`asWritten`), or its UTF-8 bytes. None when that version of the file
// was changed in place since it was read (its size or modification time
// differ), or cannot be read.
std::shared_ptr<const std::string> readBack(const OnDisk& disk, bool asWritten) {
  const FileStamp now = stampOfOpenFile(disk.file->fd);
  if (!now.exists || now.size != disk.stamp.size || now.modifiedNs != disk.stamp.modifiedNs) return nullptr;
  // With its quotes, so that an escaped one reads as a whole string.
  std::string literal(disk.size + 2, '\0');
  if (!readAt(disk.file->fd, disk.offset - 1, literal.data(), literal.size())) return nullptr;
  if (literal.front() != '"' || literal.back() != '"') return nullptr;
  if (asWritten || !disk.escaped) return std::make_shared<const std::string>(literal.substr(1, disk.size));
  auto bytes = FlatReader::unquote(literal);
  if (!bytes) return nullptr;
  return std::make_shared<const std::string>(std::move(*bytes));
}

// One rewrite of the file, made from copies of the entries (which share their
// values), so that it can run on a worker while the window thread goes on.
struct Rewrite {
  struct Change {
    std::string key;
    std::optional<Value> before;  // as on disk when the burst began
    std::optional<Value> after;
  };
  QString path;
  Entries values;
  std::vector<Change> changes;
  // The burst replaced a missing or unreadable file: it is written whatever it changed.
  bool forced = false;
  std::shared_ptr<const std::function<bool()>> beforeRename;
};

struct RewriteResult {
  bool attempted = false;
  bool ok = false;
  FileStamp stamp;  // after the rename
  // The texts the rewrite turned into bytes, for the copy to keep instead.
  struct Converted {
    std::string key;
    QString text;
    Value bytes;
  };
  std::vector<Converted> converted;
  // After a failure: what the file holds.
  std::optional<Loaded> reloaded;
};

bool sameValue(const std::optional<Value>& a, const std::shared_ptr<const std::string>& aBytes,
               const std::optional<Value>& b, const std::shared_ptr<const std::string>& bBytes) {
  if (!a || !b) return !a && !b;
  if (a->disk && a->disk == b->disk) return true;
  if (a->isString() != b->isString()) return false;
  if (!a->isString()) return *a->other == *b->other;
  return *aBytes == *bBytes;
}

std::shared_ptr<const std::string> bytesOf(const Value& value) {
  if (!value.isString()) return nullptr;
  if (value.disk) return readBack(*value.disk, false);
  if (!value.isText()) return value.utf8;
  // The library's encoder takes plain text a block at a time.
  const QByteArray utf8 = value.text.toUtf8();
  return std::make_shared<const std::string>(utf8.constData(), size_t(utf8.size()));
}

RewriteResult rewrite(const Rewrite& job) {
  RewriteResult result;
  std::vector<std::shared_ptr<const std::string>> bytes(job.values.size());
  std::vector<std::shared_ptr<const std::string>> written(job.values.size());
  std::vector<bool> plain(job.values.size(), false);
  for (size_t i = 0; i < job.values.size(); ++i) {
    const auto& [key, value] = job.values[i];
    bytes[i] = bytesOf(value);
    if (value.disk) {
      // Left in a version of the file that has changed in place since: what it
      // held is not known any more, and the rewrite would lose it.
      if (value.disk->escaped) written[i] = readBack(*value.disk, true);
      if (!bytes[i] || (value.disk->escaped && !written[i])) {
        result.reloaded = loadFile(job.path);
        return result;
      }
    }
    plain[i] = value.isString() && !value.isText() && value.plain;
    if (value.isText()) {
      Value converted = Value::ofBytes(bytes[i]);
      plain[i] = converted.plain;
      result.converted.push_back({key, value.text, std::move(converted)});
    }
  }
  if (!job.forced) {
    // Values too long to compare when written are compared here: a burst that
    // changes nothing leaves the file alone.
    bool changes = false;
    for (const auto& change : job.changes) {
      std::shared_ptr<const std::string> after;
      if (change.after) {
        const auto it = findEntry(job.values, change.key);
        if (it != job.values.end()) after = bytes[size_t(it - job.values.begin())];
      }
      const auto before = change.before ? bytesOf(*change.before) : nullptr;
      if (!sameValue(change.before, before, change.after, after)) {
        changes = true;
        break;
      }
    }
    if (!changes) {
      result.ok = true;
      return result;
    }
  }
  const FileText text = fileText(job.values, bytes, written, plain);
  result.attempted = true;
  static const std::function<bool()> kNoHook;
  result.ok = bool(writeFileAtomically(job.path, text.pieces, job.beforeRename ? *job.beforeRename : kNoHook));
  if (result.ok) {
    result.stamp = stampOfFile(job.path);
  } else {
    result.reloaded = loadFile(job.path);
  }
  return result;
}

}  // namespace

// The one in-memory copy of a secure-store file in this process. Every call is
// made on one thread (the window thread); only the rewrites run elsewhere, one at
// a time, in the order of their bursts.
class SecureFile {
 public:
  explicit SecureFile(QString path) : m_path(std::move(path)) { take(loadFile(m_path)); }
  SecureFile(QString path, Loaded loaded) : m_path(std::move(path)) { take(std::move(loaded)); }
  // A burst whose writers went away before its turn still goes to disk.
  ~SecureFile() {
    finishRewrite();
    if (m_dirty) complete(rewrite(begin()));
  }
  SecureFile(const SecureFile&) = delete;
  SecureFile& operator=(const SecureFile&) = delete;

  // The entry's value as stored: its text, or (for a long one read from the
  // file) its bytes, for the caller to turn into text where it likes.
  struct Found {
    SecureRead read;
    std::shared_ptr<const std::string> bytes;
    std::shared_ptr<const OnDisk> disk;  // to be read back from the file
  };

  Found find(const std::string& key) {
    refreshIfChanged();
    switch (m_state) {
      case FileState::missing:
        return {SecureRead::absent(), nullptr, nullptr};
      case FileState::unreadable:
        return {SecureRead::failed(), nullptr, nullptr};
      case FileState::malformed:
        return {SecureRead::corrupt(), nullptr, nullptr};
      case FileState::ok:
        break;
    }
    const auto it = findEntry(m_values, key);
    if (it == m_values.end()) return {SecureRead::absent(), nullptr, nullptr};
    if (!it->second.isString()) return {SecureRead::corrupt(), nullptr, nullptr};
    if (it->second.isText()) return {SecureRead::found(it->second.text), nullptr, nullptr};
    if (it->second.disk) return {SecureRead::found(QString()), nullptr, it->second.disk};
    return {SecureRead::found(QString()), it->second.utf8, nullptr};
  }

  // The string the entry holds now, for a comparison; none when it holds no string.
  std::optional<Value> current(const std::string& key) {
    refreshIfChanged();
    if (m_state != FileState::ok) return std::nullopt;
    const auto it = findEntry(m_values, key);
    if (it == m_values.end() || !it->second.isString()) return std::nullopt;
    return it->second;
  }

  SecureRead read(const std::string& key) {
    Found found = find(key);
    if (found.disk) {
      found.bytes = readBack(*found.disk, false);
      if (!found.bytes) return SecureRead::failed();
    }
    if (found.bytes) found.read.value = QString::fromUtf8(found.bytes->data(), qsizetype(found.bytes->size()));
    return found.read;
  }

  QStringList keys() {
    refreshIfChanged();
    QStringList out;
    if (m_state != FileState::ok) return out;
    for (const auto& entry : m_values) out.append(QString::fromStdString(entry.first));
    return out;
  }

  // The outcome of a change: already true (nothing to write), false (refused),
  // or the burst it joined.
  struct Staged {
    std::optional<bool> settled;
    quint64 burst = 0;
  };

  Staged stage(const std::string& key, std::optional<QString> value) {
    refreshIfChanged();
    // An unreadable file might still hold good entries: leave it alone.
    if (m_state == FileState::unreadable) return {false};
    if (!m_dirty && !m_rewriting && m_state == FileState::ok) {
      const auto it = findEntry(m_values, key);
      const bool present = it != m_values.end();
      // What is asked is on disk already.
      if (!value && !present) return {true};
      if (value && present && quicklyEqual(it->second, *value)) return {true};
    }
    if (m_state == FileState::missing && !value) return {true};
    const bool joined = std::any_of(m_pending.begin(), m_pending.end(), [&key](const Pending& p) { return p.key == key; });
    if (!joined) m_pending.push_back({key, m_state == FileState::ok ? valueOf(m_values, key) : std::nullopt});
    if (value) {
      apply(key, Value::ofText(std::move(*value)));
    } else {
      apply(key, std::nullopt);
    }
    m_dirty = true;
    ++m_waiters[m_openBurst];
    return {std::nullopt, m_openBurst};
  }

  // Settles the burst here and now: a rewrite under way is waited for first,
  // then the burst is written unless an earlier writer of it already did.
  bool settleNow(quint64 burst) {
    if (!m_outcome.contains(burst)) finishRewrite();
    if (!m_outcome.contains(burst) && burst == m_openBurst) m_outcome[burst] = complete(rewrite(begin()));
    return takeOutcome(burst);
  }

  // The same on a worker: resumes once the burst's outcome is known.
  static QCoro::Task<bool> settle(std::shared_ptr<SecureFile> file, quint64 burst) {
    while (!file->m_outcome.contains(burst)) {
      if (file->m_rewriting) {
        std::shared_ptr<Job> job = file->m_rewriting;
        QFutureWatcher<void> watcher;
        watcher.setFuture(job->done.future());
        co_await qCoro(&watcher, &QFutureWatcherBase::finished);
        if (file->m_rewriting == job) file->finishRewrite();
        continue;
      }
      if (burst != file->m_openBurst) break;
      file->startRewrite();
    }
    co_return file->takeOutcome(burst);
  }

  void setBeforeRename(std::function<bool()> hook) {
    m_beforeRename = hook ? std::make_shared<const std::function<bool()>>(std::move(hook)) : nullptr;
  }
  int diskWrites() const { return m_diskWrites; }

 private:
  struct Pending {
    std::string key;
    std::optional<Value> before;  // as on disk
  };
  struct Job {
    quint64 burst = 0;
    Rewrite rewrite;
    RewriteResult result;
    QPromise<void> done;
  };

  void take(Loaded loaded) {
    m_state = loaded.state;
    m_values = std::move(loaded.values);
    m_stamp = loaded.stamp;
  }

  void apply(const std::string& key, std::optional<Value> value) {
    if (m_state != FileState::ok) {
      // A malformed file has lost its entries already and is replaced; a
      // missing one is created.
      m_values.clear();
      m_state = FileState::ok;
      m_forced = true;
    }
    const auto it = findEntry(m_values, key);
    if (value) {
      if (it != m_values.end()) {
        it->second = std::move(*value);
      } else {
        m_values.emplace_back(key, std::move(*value));
      }
    } else if (it != m_values.end()) {
      m_values.erase(it);
    }
  }

  // The file as it is on disk now, with the open burst's changes put back on top.
  void reloadUnderPending(Loaded loaded) {
    std::vector<std::optional<Value>> mine;
    mine.reserve(m_pending.size());
    for (const Pending& p : m_pending) mine.push_back(valueOf(m_values, p.key));
    take(std::move(loaded));
    m_forced = false;
    for (size_t i = 0; i < m_pending.size(); ++i) {
      m_pending[i].before = m_state == FileState::ok ? valueOf(m_values, m_pending[i].key) : std::nullopt;
      apply(m_pending[i].key, std::move(mine[i]));
    }
  }

  // Another process (or a person) changed the file: take its content, and put
  // this burst's own changes back on top. Not while this process rewrites it.
  void refreshIfChanged() {
    if (m_rewriting || stampOfFile(m_path) == m_stamp) return;
    reloadUnderPending(loadFile(m_path));
  }

  // Closes the open burst: the rewrite that puts it on disk.
  Rewrite begin() {
    refreshIfChanged();
    Rewrite job;
    job.path = m_path;
    job.values = m_values;  // the values are shared, not copied
    job.forced = m_forced;
    job.beforeRename = m_beforeRename;
    job.changes.reserve(m_pending.size());
    for (Pending& p : m_pending) job.changes.push_back({p.key, std::move(p.before), valueOf(m_values, p.key)});
    m_pending.clear();
    m_dirty = false;
    m_forced = false;
    ++m_openBurst;
    return job;
  }

  void startRewrite() {
    const quint64 burst = m_openBurst;
    QThreadPool* pool = valueWorkers();
    if (!pool) {
      m_outcome[burst] = complete(rewrite(begin()));
      return;
    }
    auto job = std::make_shared<Job>();
    job->burst = burst;
    job->rewrite = begin();
    job->done.start();
    m_rewriting = job;
    pool->start([job] {
      job->result = rewrite(job->rewrite);
      job->rewrite = {};  // its share of the values goes here, not on the window thread
      job->done.finish();
    });
  }

  // Takes the outcome of the rewrite under way, waiting for it if need be.
  void finishRewrite() {
    if (!m_rewriting) return;
    const std::shared_ptr<Job> job = std::exchange(m_rewriting, nullptr);
    job->done.future().waitForFinished();
    m_outcome[job->burst] = complete(std::move(job->result));
  }

  bool complete(RewriteResult result) {
    if (result.attempted) ++m_diskWrites;
    if (!result.ok) {
      // The burst's changes never reached the disk: show what is there.
      reloadUnderPending(result.reloaded ? std::move(*result.reloaded) : loadFile(m_path));
      return false;
    }
    if (result.attempted) m_stamp = result.stamp;
    // The copy keeps the bytes just written instead of the writer's text, where
    // the entry still holds that text.
    for (auto& converted : result.converted) {
      const auto it = findEntry(m_values, converted.key);
      if (it == m_values.end() || !it->second.isText()) continue;
      const QString& text = it->second.text;
      if (text.constData() != converted.text.constData() || text.size() != converted.text.size()) continue;
      it->second = std::move(converted.bytes);
    }
    return true;
  }

  bool takeOutcome(quint64 burst) {
    const bool ok = m_outcome.value(burst, false);
    if (--m_waiters[burst] <= 0) {
      m_waiters.remove(burst);
      m_outcome.remove(burst);
    }
    return ok;
  }

  QString m_path;
  FileState m_state = FileState::missing;
  Entries m_values;
  FileStamp m_stamp;
  // The keys the open burst changed, with their values before it; their new
  // values are in m_values.
  std::vector<Pending> m_pending;
  bool m_dirty = false;
  bool m_forced = false;
  quint64 m_openBurst = 1;
  QHash<quint64, int> m_waiters;
  QHash<quint64, bool> m_outcome;
  std::shared_ptr<Job> m_rewriting;
  std::shared_ptr<const std::function<bool()>> m_beforeRename;
  int m_diskWrites = 0;
};

}  // namespace detail

namespace {

QHash<QString, std::weak_ptr<detail::SecureFile>>& openFiles() {
  static QHash<QString, std::weak_ptr<detail::SecureFile>> open;
  return open;
}

// One shared copy per file for as long as any instance over it lives.
std::shared_ptr<detail::SecureFile> sharedFile(const QString& path) {
  const QString key = QFileInfo(path).absoluteFilePath();
  if (auto existing = openFiles().value(key).lock()) return existing;
  removeStaleTempFiles(path);
  auto file = std::make_shared<detail::SecureFile>(path);
  openFiles().insert(key, file);
  return file;
}

// Longer values read from the file are turned into text on a worker.
constexpr size_t kDecodeHereBytes = 256 * 1024;

}  // namespace

FileSecureStore::FileSecureStore(QString filePath) : m_path(std::move(filePath)), m_file(sharedFile(m_path)) {}
FileSecureStore::~FileSecureStore() = default;

QCoro::Task<std::shared_ptr<FileSecureStore>> FileSecureStore::open(QString filePath) {
  const QString key = QFileInfo(filePath).absoluteFilePath();
  std::shared_ptr<detail::SecureFile> file = openFiles().value(key).lock();
  if (!file) {
    // The file can hold megabytes (the last subscription body): it is read and
    // taken apart on a worker while the window goes on drawing.
    std::function<std::shared_ptr<detail::Loaded>()> load = [filePath] {
      removeStaleTempFiles(filePath);
      return std::make_shared<detail::Loaded>(detail::loadFile(filePath));
    };
    auto loading = runOffThread(std::move(load));
    std::shared_ptr<detail::Loaded> loaded = co_await std::move(loading);
    // Someone may have opened the file meanwhile; that copy is the one kept.
    file = openFiles().value(key).lock();
    if (!file) {
      file = std::make_shared<detail::SecureFile>(filePath, std::move(*loaded));
      openFiles().insert(key, file);
    }
  }
  auto store = std::make_shared<FileSecureStore>(filePath);
  co_return store;
}

SecureRead FileSecureStore::readNow(const QString& key) const { return m_file->read(key.toStdString()); }
SecureRead::Status FileSecureStore::statusNow(const QString& key) const {
  return m_file->find(key.toStdString()).read.status;
}

bool FileSecureStore::writeNow(const QString& key, const QString& value) {
  const auto staged = m_file->stage(key.toStdString(), value);
  return staged.settled ? *staged.settled : m_file->settleNow(staged.burst);
}

bool FileSecureStore::removeNow(const QString& key) {
  const auto staged = m_file->stage(key.toStdString(), std::nullopt);
  return staged.settled ? *staged.settled : m_file->settleNow(staged.burst);
}

namespace {

// Stages every change; ok turns false for one refused at once. The bursts the
// rest joined (all the same one) are left to settle.
std::vector<quint64> stageAll(detail::SecureFile& file, const QList<FileSecureStore::Change>& changes, bool& ok) {
  std::vector<quint64> bursts;
  for (const auto& [key, value] : changes) {
    const auto staged = file.stage(key.toStdString(), value);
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
  for (const quint64 burst : stageAll(*m_file, changes, ok)) ok = m_file->settleNow(burst) && ok;
  return ok;
}

QCoro::Task<bool> FileSecureStore::holds(QString key, QString value) const {
  const std::optional<detail::Value> stored = m_file->current(key.toStdString());
  if (!stored) co_return false;
  if (stored->isText()) {
    if (stored->text.size() != value.size()) co_return false;
    if (stored->text.constData() == value.constData()) co_return true;
    if (value.size() <= detail::kCompareHereChars) co_return stored->text == value;
    std::function<bool()> compare = [stored = stored->text, value] { return stored == value; };
    auto comparing = runOffThread(std::move(compare));
    const bool same = co_await std::move(comparing);
    co_return same;
  }
  if (stored->disk) {
    std::function<bool()> compare = [disk = stored->disk, value] {
      const auto bytes = detail::readBack(*disk, false);
      return bytes && detail::sameText(*bytes, value);
    };
    auto comparing = runOffThread(std::move(compare));
    const bool same = co_await std::move(comparing);
    co_return same;
  }
  // Each UTF-16 unit takes one to three bytes in UTF-8.
  const std::shared_ptr<const std::string> bytes = stored->utf8;
  if (qsizetype(bytes->size()) < value.size() || qsizetype(bytes->size()) > 3 * value.size()) co_return false;
  if (value.size() <= detail::kCompareHereChars) co_return utf8StdString(value) == *bytes;
  std::function<bool()> compare = [bytes, value] { return detail::sameText(*bytes, value); };
  auto comparing = runOffThread(std::move(compare));
  const bool same = co_await std::move(comparing);
  co_return same;
}

QStringList FileSecureStore::keys() const { return m_file->keys(); }
int FileSecureStore::diskWrites() const { return m_file->diskWrites(); }
void FileSecureStore::setBeforeRenameHook(std::function<bool()> hook) { m_file->setBeforeRename(std::move(hook)); }

QCoro::Task<SecureRead> FileSecureStore::read(QString key) {
  detail::SecureFile::Found found = m_file->find(key.toStdString());
  SecureRead read = found.read;
  if (found.disk) {
    std::function<std::optional<QString>()> readBack = [disk = found.disk]() -> std::optional<QString> {
      const auto bytes = detail::readBack(*disk, false);
      if (!bytes) return std::nullopt;
      return QString::fromUtf8(bytes->data(), qsizetype(bytes->size()));
    };
    auto reading = runOffThread(std::move(readBack));
    const std::optional<QString> text = co_await std::move(reading);
    if (!text) co_return SecureRead::failed();
    read.value = *text;
    co_return read;
  }
  if (!found.bytes) co_return read;
  std::shared_ptr<const std::string> bytes = std::move(found.bytes);
  if (bytes->size() > kDecodeHereBytes) {
    std::function<QString()> decode = [bytes] { return QString::fromUtf8(bytes->data(), qsizetype(bytes->size())); };
    auto decoding = runOffThread(std::move(decode));
    read.value = co_await std::move(decoding);
  } else {
    read.value = QString::fromUtf8(bytes->data(), qsizetype(bytes->size()));
  }
  co_return read;
}

namespace {

// Lets every change of this turn of the event loop join the burst, then has it
// written (or takes the outcome an earlier writer of the burst got).
QCoro::Task<bool> settleLater(std::shared_ptr<detail::SecureFile> file, quint64 burst) {
  QTimer turn;
  turn.setSingleShot(true);
  turn.start(0);
  co_await turn;
  const bool ok = co_await detail::SecureFile::settle(std::move(file), burst);
  co_return ok;
}

}  // namespace

QCoro::Task<bool> FileSecureStore::write(QString key, QString value) {
  const auto staged = m_file->stage(key.toStdString(), std::move(value));
  if (staged.settled) co_return *staged.settled;
  const bool ok = co_await settleLater(m_file, staged.burst);
  co_return ok;
}

QCoro::Task<bool> FileSecureStore::change(QList<Change> changes) {
  bool ok = true;
  const std::vector<quint64> bursts = stageAll(*m_file, changes, ok);
  if (bursts.empty()) co_return ok;
  // All of them joined one burst: the first settle writes it, the rest take its outcome.
  auto settling = settleLater(m_file, bursts.front());
  const bool first = co_await std::move(settling);
  ok = first && ok;
  for (size_t i = 1; i < bursts.size(); ++i) ok = m_file->settleNow(bursts[i]) && ok;
  co_return ok;
}

QCoro::Task<bool> FileSecureStore::remove(QString key) {
  const auto staged = m_file->stage(key.toStdString(), std::nullopt);
  if (staged.settled) co_return *staged.settled;
  const bool ok = co_await settleLater(m_file, staged.burst);
  co_return ok;
}

}  // namespace tamrik
