/*
 * Tests the encrypted diagnostics log in two layers. The first layer is the pure functions: the
 * line format of one entry, message composition and tail trimming. The second is a fixture that
 * builds loggers over a temporary folder, a fake clock and an in-memory key store. The fixture
 * decrypts and seals the file itself with aesgcm, so the on-disk nonce:ciphertext:tag form is
 * checked apart from the logger's own reader. Several loggers over one folder and store stand for
 * successive runs: init reads the file back, write appends and rewrites it, and clear removes it.
 * Failures are driven through the store's read and write modes and the logger's beforeReplace and
 * removeFile options.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "app/diagnostics/aes_gcm.h"
#include "app/diagnostics/diagnostics_logger.h"
#include "common/text.h"
#include "memory_secure_store.h"
#include "qt_printers.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace tamrik;
using namespace std::chrono_literals;
using test::MemorySecureStore;
using test::runTask;

namespace {

class DiagnosticsLoggerTest : public ::testing::Test {
 protected:
  // Every logger built here shares the fixture's folder, clock and store, so a second call stands
  // for a later run over the same files and key.
  std::unique_ptr<DiagnosticsLogger> makeLogger(DiagnosticsLogger::Options options = {}) {
    return std::make_unique<DiagnosticsLogger>(store, dir.path(), clock, std::move(options));
  }

  // Dereferences without a check, so call it only after a write has stored the key under kKeyName.
  QByteArray key() const { return *decodeBase64Strict(store.values.value(DiagnosticsLogger::kKeyName)); }

  // Reads the file with our own decryption, independent of the logger.
  QString plaintext(const QByteArray& withKey) const {
    // The file must hold three base64 fields joined by colons: nonce, ciphertext and tag. Any
    // other field count returns a marker string, so the assertion fails readably.
    const auto fields = QString::fromUtf8(test::readAll(filePath())).split(u':');
    if (fields.size() != 3) return QStringLiteral("<not three fields>");
    auto plain = aesgcm::open(withKey, {*decodeBase64Strict(fields[0]), *decodeBase64Strict(fields[1]),
                                        *decodeBase64Strict(fields[2])});
    return plain ? QString::fromUtf8(*plain) : QStringLiteral("<does not open>");
  }
  QString plaintext() const { return plaintext(key()); }

  // Writes a file in the logger's own layout, letting a test plant content sealed under any key,
  // including one the logger does not hold.
  void sealFile(const QByteArray& withKey, const QString& text) const {
    auto s = aesgcm::seal(withKey, text.toUtf8());
    ASSERT_TRUE(s);
    test::writeAll(filePath(), s->nonce.toBase64() + ':' + s->ciphertext.toBase64() + ':' + s->tag.toBase64());
  }

  QString filePath() const { return dir.file(DiagnosticsLogger::kFileName); }

  static QStringList messages(const DiagnosticsLogger& logger) {
    QStringList out;
    for (const auto& e : logger.entries()) out << e.message;
    return out;
  }

  test::TempDir dir;
  test::FakeClock clock;
  MemorySecureStore store;
};

// A fixed, well-formed entry line whose message is "line i". Tests fill the file with these and
// then look at which ones survived.
QString line(int i) { return QStringLiteral("2026-01-01T00:00:00.000Z|INFO|T|line %1").arg(i); }

}  // namespace

TEST(DiagnosticsEntryLine, WritesTimeLevelTagAndOneLineMessage) {
  // The CR and LF each become a space, giving two spaces. The pipe inside the message is kept,
  // because reading splits off only the first three fields.
  const DiagnosticsEntry entry{QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC), DiagnosticsLogLevel::warn,
                               QStringLiteral("VpnCore"), QStringLiteral("first\r\nsecond|third")};
  EXPECT_EQ(entry.toLine(), QStringLiteral("2026-01-01T00:00:00.123Z|WARN|VpnCore|first  second|third"));
  const auto back = DiagnosticsEntry::fromLine(entry.toLine());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->timestamp, entry.timestamp);
  EXPECT_EQ(back->level, DiagnosticsLogLevel::warn);
  EXPECT_EQ(back->message, QStringLiteral("first  second|third"));
}

TEST(DiagnosticsEntryLine, ReadsLeniently) {
  struct Case {
    const char* line;
    std::optional<DiagnosticsLogLevel> level;  // none: the line is dropped
    const char* tag;
    const char* message;
  };
  // Parsing trims spaces around each field, matches level names without regard to case and maps an
  // unknown level such as NOTICE to info. It accepts timestamps without milliseconds and drops
  // lines with fewer than four fields or an unparsable time.
  const Case cases[] = {
      {"2026-01-01T00:00:00.000Z|ERROR|Boot|failed", DiagnosticsLogLevel::error, "Boot", "failed"},
      {"2026-01-01T00:00:00.000Z| Trace |  Tag  |  spaced  ", DiagnosticsLogLevel::trace, "Tag", "spaced"},
      {"2026-01-01T00:00:00.000Z|NOTICE|T|m", DiagnosticsLogLevel::info, "T", "m"},
      {"2026-01-01T00:00:00.000Z|debug|T|a|b||c", DiagnosticsLogLevel::debug, "T", "a|b||c"},
      {"2026-01-01T00:00:00Z|INFO|T|no millis", DiagnosticsLogLevel::info, "T", "no millis"},
      {"2026-01-01T00:00:00.000Z|INFO|three parts", std::nullopt, "", ""},
      {"yesterday|INFO|T|m", std::nullopt, "", ""},
      {"", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto entry = DiagnosticsEntry::fromLine(QString::fromUtf8(c.line));
    // ASSERT ends the test here, so a wrongly accepted line never dereferences the empty expected
    // level below.
    ASSERT_EQ(entry.has_value(), c.level.has_value());
    if (!entry) continue;
    EXPECT_EQ(entry->level, *c.level);
    EXPECT_EQ(entry->tag, QString::fromUtf8(c.tag));
    EXPECT_EQ(entry->message, QString::fromUtf8(c.message));
  }
}

TEST(DiagnosticsMessage, StackOnlyAtErrorAndDebugErrorAlways) {
  const QString msg = QStringLiteral("Start failed");
  const QString err = QStringLiteral("AppError: Exception: core exited");
  const QString stack = QStringLiteral("#0 start()");
  // The stack is appended only at error and debug, while the error text in parentheses is added at
  // every level. The last check shows the message's surrounding whitespace is trimmed.
  for (auto level : {DiagnosticsLogLevel::error, DiagnosticsLogLevel::debug}) {
    EXPECT_EQ(DiagnosticsLogger::composeMessage(level, msg, err, stack),
              QStringLiteral("Start failed (AppError: Exception: core exited) #0 start()"));
  }
  for (auto level : {DiagnosticsLogLevel::warn, DiagnosticsLogLevel::info, DiagnosticsLogLevel::trace}) {
    EXPECT_EQ(DiagnosticsLogger::composeMessage(level, msg, err, stack),
              QStringLiteral("Start failed (AppError: Exception: core exited)"));
  }
  EXPECT_EQ(DiagnosticsLogger::composeMessage(DiagnosticsLogLevel::info, QStringLiteral("  plain "), {}, {}),
            QStringLiteral("plain"));
}

TEST(DiagnosticsTrim, KeepsTheTailFromALineStart) {
  EXPECT_EQ(DiagnosticsLogger::trimToTail(QString()), QString());
  EXPECT_EQ(DiagnosticsLogger::trimToTail(QStringLiteral("short\ntext")), QStringLiteral("short\ntext"));
  // Two-byte characters with the cut falling inside one of them.
  QString text = QStringLiteral("x") + QString(200000, QChar(0x436)) + u'\n' + QStringLiteral("tail line");
  ASSERT_GT(text.toUtf8().size(), DiagnosticsLogger::kTrimBytes);
  EXPECT_EQ(DiagnosticsLogger::trimToTail(text), QStringLiteral("tail line"));
  // No line break in the tail: the whole decoded tail.
  const QString one = QString(200000, QChar(0x436)) + u'x';
  const QString cut = DiagnosticsLogger::trimToTail(one);
  // The limit is in UTF-8 bytes, not QChars, so the check re-encodes the result.
  EXPECT_LE(cut.toUtf8().size(), DiagnosticsLogger::kTrimBytes);
  EXPECT_TRUE(cut.endsWith(u'x'));
}

TEST_F(DiagnosticsLoggerTest, WritesReadsBackAndClears) {
  auto logger = makeLogger();
  // init on an empty folder leaves entries empty and creates no file; the file first appears on
  // the first write.
  runTask(logger->init());
  EXPECT_TRUE(logger->entries().isEmpty());
  EXPECT_FALSE(QFile::exists(filePath()));
  EXPECT_EQ(runTask(logger->formattedLog()), QStringLiteral("No logs yet"));

  // Each completed write emits entriesChanged once, so two writes give 2.
  int changes = 0;
  QObject::connect(logger.get(), &DiagnosticsLogger::entriesChanged, [&] { ++changes; });
  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("first"), QStringLiteral("Bootstrap")));
  // The fake clock moves 1500 ms, which shows in the second line's timestamp as one more second
  // and .500.
  clock.advance(1500ms);
  runTask(logger->write(DiagnosticsLogLevel::error, QStringLiteral("second"), QStringLiteral("VpnCore"),
                        QStringLiteral("AppError: Exception: boom"), QStringLiteral("#0 main")));
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(messages(*logger), (QStringList{"first", "second (AppError: Exception: boom) #0 main"}));
  // Lines are joined by a newline, with none after the last one.
  EXPECT_EQ(plaintext(), QStringLiteral("2026-01-01T00:00:00.000Z|INFO|Bootstrap|first\n"
                                        "2026-01-01T00:00:01.500Z|ERROR|VpnCore|second (AppError: Exception: boom) #0 main"));
  EXPECT_EQ(runTask(logger->formattedLog()), plaintext());

  // A later run reads the same entries.
  auto again = makeLogger();
  runTask(again->init());
  EXPECT_EQ(again->entries(), logger->entries());

  // 44 base64 characters with padding encode 32 bytes. Clearing deletes the file but keeps this
  // key, as the write after clear shows.
  const QString keyBefore = store.values.value(DiagnosticsLogger::kKeyName);
  EXPECT_EQ(keyBefore.size(), 44);
  runTask(logger->clear());
  EXPECT_TRUE(logger->entries().isEmpty());
  EXPECT_FALSE(QFile::exists(filePath()));
  EXPECT_EQ(runTask(logger->formattedLog()), QStringLiteral("No logs yet"));
  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("after clear"), QStringLiteral("T")));
  EXPECT_EQ(store.values.value(DiagnosticsLogger::kKeyName), keyBefore);
  EXPECT_EQ(messages(*logger), QStringList{"after clear"});
}

TEST_F(DiagnosticsLoggerTest, QueuedWritesLandInCallOrder) {
  auto logger = makeLogger();
  runTask(logger->init());
  // log queues without waiting; drain waits for the queue, so all 20 writes have finished before
  // their order is checked.
  for (int i = 0; i < 20; ++i) logger->log(DiagnosticsLogLevel::info, QString::number(i), QStringLiteral("T"));
  runTask(logger->drain());
  QStringList expected;
  for (int i = 0; i < 20; ++i) expected << QString::number(i);
  EXPECT_EQ(messages(*logger), expected);
}

TEST_F(DiagnosticsLoggerTest, FileFormatIsThreeBase64FieldsWithFreshNonces) {
  auto logger = makeLogger();
  // No init precedes this write, so write alone must create the key and the file.
  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("a"), QStringLiteral("T")));
  const auto first = QString::fromLatin1(test::readAll(filePath())).split(u':');
  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("b"), QStringLiteral("T")));
  const auto second = QString::fromLatin1(test::readAll(filePath())).split(u':');
  ASSERT_EQ(first.size(), 3);
  ASSERT_EQ(second.size(), 3);
  // 16 base64 characters hold a 12-byte nonce, and 24 characters ending in two padding signs hold
  // a 16-byte tag.
  EXPECT_EQ(first[0].size(), 16);
  EXPECT_EQ(first[2].size(), 24);
  EXPECT_TRUE(first[2].endsWith(QStringLiteral("==")));
  // Each write seals again with a new nonce, so the nonce field differs between consecutive files.
  EXPECT_NE(first[0], second[0]);
  // No trailing newline: the tag's base64 ends the file.
  EXPECT_FALSE(test::readAll(filePath()).endsWith('\n'));
}

// Reads the file with Debian's python3-cryptography, knowing nothing of our code.
TEST_F(DiagnosticsLoggerTest, IndependentDecryptorFindsTheLines) {
  auto logger = makeLogger();
  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("hello ж"), QStringLiteral("Bootstrap")));
  runTask(logger->write(DiagnosticsLogLevel::warn, QStringLiteral("second"), QStringLiteral("VpnCore")));
  QProcess python;
  const QString script = QStringLiteral(TAMRIK_TEST_DATA_DIR "/decrypt_diagnostics_log.py");
  // Debian's interpreter, whose python3-cryptography the setup script installs.
  const QString interpreter =
      QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
  // The key goes to the script as stored, in base64, together with the file path.
  python.start(interpreter, {script, store.values.value(DiagnosticsLogger::kKeyName), filePath()});
  ASSERT_TRUE(python.waitForFinished(20000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()),
            QStringLiteral("2026-01-01T00:00:00.000Z|INFO|Bootstrap|hello ж\n"
                           "2026-01-01T00:00:00.000Z|WARN|VpnCore|second"));
}

TEST_F(DiagnosticsLoggerTest, FileHoldsSixHundredAndOneLinesEntriesSixHundred) {
  auto logger = makeLogger();
  // This first write only creates the key, so that key() can seal the planted file under it.
  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("makes the key"), QStringLiteral("T")));
  QStringList lines;
  for (int i = 0; i < 600; ++i) lines << line(i);
  sealFile(key(), lines.join(u'\n'));
  // init reads the 600 planted lines, replacing the entry list held since the first write.
  runTask(logger->init());
  ASSERT_EQ(logger->entries().size(), 600);

  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("new"), QStringLiteral("T")));
  const QStringList written = plaintext().split(u'\n');
  EXPECT_EQ(written.size(), 601);
  EXPECT_EQ(written.first(), line(0));
  ASSERT_EQ(logger->entries().size(), 600);
  EXPECT_EQ(logger->entries().first().message, QStringLiteral("line 1"));
  EXPECT_EQ(logger->entries().last().message, QStringLiteral("new"));

  // The next write reads back only the last 600 of them.
  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("newer"), QStringLiteral("T")));
  EXPECT_EQ(plaintext().split(u'\n').first(), line(1));
}

TEST_F(DiagnosticsLoggerTest, TextOverTheLimitIsTrimmedAtALineStart) {
  auto logger = makeLogger();
  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("makes the key"), QStringLiteral("T")));
  // 580 lines of about 901 UTF-8 bytes, made of two-byte characters so the cut
  // can fall inside one.
  QStringList lines;
  for (int i = 0; i < 580; ++i) lines << line(i) + u' ' + QString(450, QChar(0x436));
  const QString big = lines.join(u'\n');
  ASSERT_GT(big.toUtf8().size(), DiagnosticsLogger::kMaxBytes);
  sealFile(key(), big);

  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("new"), QStringLiteral("T")));
  const QString text = plaintext();
  // Adding the new line keeps the text over kMaxBytes, so it is cut to at most kTrimBytes. No
  // replacement character may appear, which shows no half character was decoded.
  EXPECT_LE(text.toUtf8().size(), DiagnosticsLogger::kTrimBytes);
  EXPECT_FALSE(text.contains(QChar(0xFFFD)));
  const QStringList written = text.split(u'\n');
  // The first line must be one of the planted lines whole, not a fragment of one.
  EXPECT_TRUE(lines.contains(written.first())) << "starts at a line boundary";
  EXPECT_EQ(written.last().section(u'|', 3), QStringLiteral("new"));
  // Entries are rebuilt from exactly the trimmed text, one per line.
  EXPECT_EQ(logger->entries().size(), written.size());
}

TEST_F(DiagnosticsLoggerTest, UnreadableFilesReadAsEmpty) {
  auto seed = makeLogger();
  runTask(seed->write(DiagnosticsLogLevel::info, QStringLiteral("makes the key"), QStringLiteral("T")));
  const QByteArray good = test::readAll(filePath());
  QByteArray flipped = good;
  {
    // Flips the lowest bit of the first tag byte and re-encodes it. The nonce and ciphertext stay
    // intact and only authentication fails.
    auto fields = good.split(':');
    QByteArray tag = QByteArray::fromBase64(fields[2]);
    tag[0] = static_cast<char>(tag[0] ^ 1);
    flipped = fields[0] + ':' + fields[1] + ':' + tag.toBase64();
  }
  // A valid file sealed under a random 32-byte key other than the stored one.
  const auto otherKey = *aesgcm::randomBytes(32);
  auto other = aesgcm::seal(otherKey, line(1).toUtf8());
  struct Case {
    const char* name;
    QByteArray content;
  };
  const Case cases[] = {
      {"two fields", good.left(good.lastIndexOf(':'))},
      {"four fields", good + ":AAAA"},
      {"flipped tag", flipped},
      {"other key", other->nonce.toBase64() + ':' + other->ciphertext.toBase64() + ':' + other->tag.toBase64()},
      {"not base64", "!!!:@@@:###"},
      {"garbage", "\xff\xfe\x00garbage"},
  };
  // Each case overwrites the same file and starts a fresh logger; every one must read as no
  // entries rather than throw.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeAll(filePath(), c.content);
    auto logger = makeLogger();
    runTask(logger->init());
    EXPECT_TRUE(logger->entries().isEmpty());
    EXPECT_EQ(runTask(logger->formattedLog()), QStringLiteral("No logs yet"));
  }
}

// A write that stops between writing the new content and replacing the file (as
// a crash would) leaves the old log whole.
TEST_F(DiagnosticsLoggerTest, CrashBeforeReplaceLeavesTheOldLog) {
  bool crash = false;
  // Returning false from beforeReplace stops a write after the new content is made but before the
  // file is replaced.
  auto logger = makeLogger({.beforeReplace = [&] { return !crash; }});
  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("old"), QStringLiteral("T")));
  const QByteArray before = test::readAll(filePath());

  crash = true;
  // The stopped write throws AppError. It leaves the file bytes and the entry list as they were,
  // and no extra file in the folder.
  EXPECT_THROW(runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("lost?"), QStringLiteral("T"))),
               AppError);
  EXPECT_EQ(test::readAll(filePath()), before);
  EXPECT_EQ(messages(*logger), QStringList{"old"});
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{DiagnosticsLogger::kFileName});

  auto restarted = makeLogger();
  runTask(restarted->init());
  EXPECT_EQ(messages(*restarted), QStringList{"old"});

  crash = false;
  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("new"), QStringLiteral("T")));
  // The stopped entry was not dropped: the next successful write puts lost? between old and new.
  EXPECT_EQ(messages(*logger), (QStringList{"old", "lost?", "new"}));
}

// A key store that cannot give the log's key (a keychain that failed this run)
// must cost neither the old log nor this run's lines: the run writes a log of its
// own under a key of its own, and the old file and key stay as they were for the
// next run that can read them.
TEST_F(DiagnosticsLoggerTest, AKeyThatCannotBeReadSendsTheRunToALogOfItsOwn) {
  runTask(makeLogger()->write(DiagnosticsLogLevel::info, QStringLiteral("old"), QStringLiteral("T")));
  const QByteArray before = test::readAll(filePath());
  const QString keyBefore = store.values.value(DiagnosticsLogger::kKeyName);

  // The store's fail, corrupt and hang modes; keyStoreLimit bounds how long key reads may take,
  // which ends the hang case.
  for (auto mode : {MemorySecureStore::Mode::fail, MemorySecureStore::Mode::corrupt, MemorySecureStore::Mode::hang}) {
    SCOPED_TRACE(int(mode));
    store.readMode = mode;
    auto run = makeLogger({.keyStoreLimit = 100ms});
    runTask(run->init());
    EXPECT_TRUE(run->entries().isEmpty());
    runTask(run->write(DiagnosticsLogLevel::info, QStringLiteral("during"), QStringLiteral("T")));
    runTask(run->write(DiagnosticsLogLevel::info, QStringLiteral("more"), QStringLiteral("T")));
    EXPECT_EQ(messages(*run), (QStringList{"during", "more"}));
    // The run gets its own file and key name in the same folder. The main file's bytes and key
    // stay untouched, and no bad copy is made.
    EXPECT_NE(run->filePath(), filePath());
    EXPECT_NE(run->keyName(), DiagnosticsLogger::kKeyName);
    EXPECT_EQ(QFileInfo(run->filePath()).dir(), QDir(dir.path()));
    EXPECT_EQ(test::readAll(filePath()), before);
    EXPECT_EQ(store.values.value(DiagnosticsLogger::kKeyName), keyBefore);
    EXPECT_FALSE(QFile::exists(run->badFilePath()));
    EXPECT_FALSE(QFile::exists(dir.file(DiagnosticsLogger::kFileName + DiagnosticsLogger::kBadFileSuffix)));
    // The run's log opens with the key stored for it.
    store.readMode = MemorySecureStore::Mode::normal;
    // One newline means two lines, during and more, read back with the run's own key once reads
    // work again.
    EXPECT_EQ(runTask(run->formattedLog()).count(u'\n'), 1);
    EXPECT_TRUE(store.values.contains(run->keyName()));
  }
  // A run that reads the key again has the old log, whole.
  auto next = makeLogger();
  runTask(next->init());
  EXPECT_EQ(messages(*next), QStringList{"old"});
  EXPECT_EQ(next->filePath(), filePath());
}

// Each start whose key cannot be read leaves a side log; a start keeps the newest
// three, each with its key, and removes the older ones with theirs.
TEST_F(DiagnosticsLoggerTest, AStartKeepsTheNewestThreeSideLogsWithTheirKeys) {
  runTask(makeLogger()->write(DiagnosticsLogLevel::info, QStringLiteral("main"), QStringLiteral("T")));
  QStringList files;
  QStringList keys;
  // Each pass is a later start, an hour on, whose key read fails. It leaves a side file, that
  // file's key and a planted bad copy beside it.
  for (int i = 0; i < 5; ++i) {
    clock.advance(1h);
    store.readMode = MemorySecureStore::Mode::fail;
    auto run = makeLogger();
    runTask(run->init());
    runTask(run->write(DiagnosticsLogLevel::info, QStringLiteral("side %1").arg(i), QStringLiteral("T")));
    files << run->filePath();
    keys << run->keyName();
    ASSERT_TRUE(QFile::exists(files.last()));
    test::writeAll(run->badFilePath(), "kept copy");
  }
  store.readMode = MemorySecureStore::Mode::normal;
  auto next = makeLogger();
  runTask(next->init());

  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Of side logs 0 to 4, the newest three, 2, 3 and 4, stay with their bad copies and keys; 0
    // and 1 lose all three.
    const bool kept = i >= 2;
    EXPECT_EQ(QFile::exists(files[i]), kept);
    EXPECT_EQ(QFile::exists(files[i] + DiagnosticsLogger::kBadFileSuffix), kept);
    EXPECT_EQ(store.values.contains(keys[i]), kept);
  }
  // The log itself and its key are not side logs.
  EXPECT_EQ(messages(*next), QStringList{"main"});
  EXPECT_TRUE(store.values.contains(DiagnosticsLogger::kKeyName));
  // The pattern matches side logs only, so the count is 3 and leaves out the main log.
  EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("diagnostics-*.log.enc")}, QDir::Files).size(), 3);
}

// With no log yet there is nothing to lock away: a key the store cannot give is
// made and stored, and the run writes the log itself.
TEST_F(DiagnosticsLoggerTest, WithoutALogAKeyTheStoreCannotGiveIsMade) {
  // Reads fail but no file exists, so a key is made and stored under the main name and the main
  // file is written.
  store.readMode = MemorySecureStore::Mode::fail;
  auto logger = makeLogger();
  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("first"), QStringLiteral("T")));
  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("second"), QStringLiteral("T")));
  EXPECT_EQ(logger->filePath(), filePath());
  EXPECT_EQ(messages(*logger), (QStringList{"first", "second"}));
  EXPECT_TRUE(plaintext().endsWith(QStringLiteral("|second")));
}

TEST_F(DiagnosticsLoggerTest, KeyThatCannotBeStoredFailsTheWrite) {
  // When the new key cannot be stored the write throws and no file is created.
  store.writeMode = MemorySecureStore::Mode::fail;
  auto logger = makeLogger();
  EXPECT_THROW(runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("a"), QStringLiteral("T"))), AppError);
  EXPECT_FALSE(QFile::exists(filePath()));
  store.writeMode = MemorySecureStore::Mode::normal;
  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("b"), QStringLiteral("T")));
  // The failed entry a was kept and is written along with b.
  EXPECT_EQ(messages(*logger), (QStringList{"a", "b"}));
}

TEST_F(DiagnosticsLoggerTest, LogUnderAnotherKeyIsKeptOnceAsBad) {
  auto logger = makeLogger();
  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("makes the key"), QStringLiteral("T")));
  const auto otherKey = *aesgcm::randomBytes(32);
  // Replaces the file with content the logger's key cannot open.
  sealFile(otherKey, line(7));
  const QByteArray sealedElsewhere = test::readAll(filePath());

  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("fresh"), QStringLiteral("T")));
  // The next write copies the unreadable file byte for byte to the bad path, and the log restarts
  // with only fresh.
  EXPECT_EQ(test::readAll(logger->badFilePath()), sealedElsewhere);
  EXPECT_EQ(messages(*logger), QStringList{"fresh"});
  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("fresher"), QStringLiteral("T")));
  EXPECT_EQ(test::readAll(logger->badFilePath()), sealedElsewhere) << "a readable log is not moved";

  // The key vanished from the store (reported absent): a new key, the old file kept.
  store.values.clear();
  const QByteArray underLostKey = test::readAll(filePath());
  runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("new key"), QStringLiteral("T")));
  EXPECT_EQ(test::readAll(logger->badFilePath()), underLostKey);
  EXPECT_EQ(messages(*logger), QStringList{"new key"});
  EXPECT_TRUE(store.values.contains(DiagnosticsLogger::kKeyName));
}

// Clearing must never look done while the old entries can come back: each file
// (the log and the copy kept under an old key) is deleted, or else emptied, or
// the clear fails and the entries stay shown. The deletion and the emptying
// fail through the logger's seams, as a folder the process may not change
// makes them fail for a user (root, which runs these tests, ignores modes).
TEST_F(DiagnosticsLoggerTest, ClearReportsWhatItCouldNotDelete) {
  struct Case {
    const char* name;
    bool removeWorks;
    bool emptyingWorks;
    bool cleared;
  };
  const Case cases[] = {
      {"deleted", true, true, true},
      {"emptied where it cannot be deleted", false, true, true},
      {"neither deleted nor emptied", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder so files from the previous case play no part.
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    bool failing = false;
    // While failing is set, removeFile reports failure unless removeWorks, and beforeReplace,
    // which here gates emptying, fails unless emptyingWorks.
    auto logger = makeLogger({.beforeReplace = [&] { return !failing || c.emptyingWorks; },
                              .removeFile = [&](const QString& path) {
                                return (!failing || c.removeWorks) && QFile::remove(path);
                              }});
    runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("old"), QStringLiteral("T")));
    test::writeAll(logger->badFilePath(), "sealed under a lost key");

    failing = true;
    bool threw = false;
    try {
      runTask(logger->clear());
    } catch (const AppError&) {
      threw = true;
    }
    // clear throws exactly when a file could be neither deleted nor emptied.
    EXPECT_EQ(threw, !c.cleared);
    failing = false;
    if (c.cleared) {
      EXPECT_TRUE(logger->entries().isEmpty());
      EXPECT_TRUE(!QFile::exists(filePath()) || test::readAll(filePath()).isEmpty());
      EXPECT_TRUE(!QFile::exists(logger->badFilePath()) || test::readAll(logger->badFilePath()).isEmpty());
      // The main file survives, empty, only in the case where removal failed but emptying worked.
      EXPECT_EQ(QFile::exists(filePath()), !c.removeWorks);
    } else {
      EXPECT_EQ(messages(*logger), QStringList{"old"});
      EXPECT_FALSE(test::readAll(logger->badFilePath()).isEmpty());
    }

    // The next write shows what the feed showed, plus the new line.
    runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("new"), QStringLiteral("T")));
    // A failed clear keeps old in the list, so the next write shows old and new. A restarted
    // logger must read the same list, so the file agrees with what was shown.
    EXPECT_EQ(messages(*logger), c.cleared ? QStringList{"new"} : (QStringList{"old", "new"}));
    auto restarted = makeLogger();
    runTask(restarted->init());
    EXPECT_EQ(messages(*restarted), messages(*logger));
  }
}
