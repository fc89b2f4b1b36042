#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/async.h"
#include "common/json.h"
#include "platform/app_paths.h"
#include "support/fake_secure_store.h"
#include "platform/file_secure_store.h"
#include "platform/keychain_secure_store.h"
#include "platform/start_secure_store.h"
#include "support/async_test.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace tamrik {
namespace {

mode_t modeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(FileSecureStore, StoresReadsAndRemovesSecrets) {
  test::TempDir dir;
  FileSecureStore store(dir.file(QStringLiteral("secure-store.json")));
  EXPECT_EQ(test::runTask(store.read(QStringLiteral("k"))).status, SecureRead::Status::absent);
  EXPECT_TRUE(test::runTask(store.remove(QStringLiteral("k"))));
  ASSERT_TRUE(test::runTask(store.write(QStringLiteral("k"), QStringLiteral("pässword"))));
  ASSERT_TRUE(test::runTask(store.write(QStringLiteral("empty"), QString())));
  auto read = test::runTask(store.read(QStringLiteral("k")));
  EXPECT_TRUE(read.isFound());
  EXPECT_EQ(read.value, QStringLiteral("pässword"));
  // An empty text is a value, not an absence.
  EXPECT_TRUE(test::runTask(store.read(QStringLiteral("empty"))).isFound());
  // A second instance over the same file sees the same values.
  FileSecureStore other(store.filePath());
  EXPECT_EQ(test::runTask(other.read(QStringLiteral("k"))).value, QStringLiteral("pässword"));
  ASSERT_TRUE(test::runTask(other.remove(QStringLiteral("k"))));
  EXPECT_EQ(test::runTask(store.read(QStringLiteral("k"))).status, SecureRead::Status::absent);
}

TEST(FileSecureStore, ChangesOfOneTurnGoToDiskAsOneWrite) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("secure-store.json"));
  FileSecureStore store(path);
  ASSERT_TRUE(store.writeNow(QStringLiteral("kept"), QStringLiteral("old")));
  const int before = store.diskWrites();

  // Started together, as an import saves its payload, address, ids and metadata.
  std::vector<QCoro::Task<bool>> writes;
  for (int i = 0; i < 5; ++i) writes.push_back(store.write(QStringLiteral("k%1").arg(i), QStringLiteral("v%1").arg(i)));
  writes.push_back(store.remove(QStringLiteral("kept")));
  for (auto& write : writes) EXPECT_TRUE(test::runTask(std::move(write)));
  EXPECT_EQ(store.diskWrites(), before + 1);

  // Each answered write is on disk, for this instance, another one and the file.
  FileSecureStore other(path);
  const auto onDisk = parseJson(test::readAll(path));
  ASSERT_TRUE(onDisk);
  for (int i = 0; i < 5; ++i) {
    const QString key = QStringLiteral("k%1").arg(i);
    EXPECT_EQ(test::runTask(store.read(key)).value, QStringLiteral("v%1").arg(i));
    EXPECT_EQ(other.readNow(key).value, QStringLiteral("v%1").arg(i));
    EXPECT_EQ(onDisk->value(key.toStdString(), std::string()), QStringLiteral("v%1").arg(i).toStdString());
  }
  EXPECT_FALSE(onDisk->contains("kept"));
  EXPECT_EQ(modeOf(path), 0600u);

  // Writing what is stored already costs no rewrite; reads never do.
  EXPECT_TRUE(test::runTask(store.write(QStringLiteral("k0"), QStringLiteral("v0"))));
  EXPECT_TRUE(test::runTask(store.remove(QStringLiteral("absent"))));
  for (int i = 0; i < 20; ++i) store.readNow(QStringLiteral("k1"));
  EXPECT_EQ(store.diskWrites(), before + 1);
}

// The file is written by hand for speed; it must read back as written, in the
// layout the JSON library gives, whatever the texts hold.
TEST(FileSecureStore, TheFileReadsBackWhateverTheTextsHold) {
  const struct {
    const char* name;
    QString value;
  } cases[] = {
      {"plain", QStringLiteral("secret")},
      {"empty", QString()},
      {"quotes and backslashes", QStringLiteral("a\"b\\c\\\"d/e")},
      {"short escapes", QStringLiteral("\b\f\n\r\t")},
      {"other controls", QString::fromUtf16(u"\u0001\u001f\u007f end")},
      {"a nul", QString(QChar(0)) + QStringLiteral("after")},
      {"beyond ASCII", QString::fromUtf8("p\xc3\xa4ss \xe2\x9c\x93 \xf0\x9f\x98\x80")},
      {"a lone surrogate", QString(QChar(0xd800)) + QStringLiteral("x")},
      {"JSON inside", QStringLiteral("{\"https://sub.example/t\":[\"vless-1\",\"vless-2\"]}")},
      // Long values that need no escaping are written from where they are kept.
      {"long and plain", QStringLiteral("dmxlc3M6Ly8wYjZm").repeated(8000)},
      {"long with escapes", QStringLiteral("[\"vless_41ca\",\"p\u00e4ss\"]\n").repeated(8000)},
      {"long beyond ASCII", QString::fromUtf8("\xe2\x9c\x93 sub ").repeated(20000)},
  };
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("secure-store.json"));
  // A hand-edited entry that is not a string stays as it is.
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"counted": [1, {"deep": true}], "kept": "old"})");
  }
  FileSecureStore store(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString key = QStringLiteral("key \"%1\"").arg(QString::fromUtf8(c.name));
    ASSERT_TRUE(store.writeNow(key, c.value));
    const QByteArray text = test::readAll(path);
    const auto onDisk = parseJson(text);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(text.toStdString(), onDisk->dump(1, ' ', false));
    // What a text can be stored as: its UTF-8 form.
    EXPECT_EQ(jsonString(*onDisk, key.toStdString().c_str()), QString::fromUtf8(c.value.toUtf8()));
    EXPECT_EQ(onDisk->value("kept", std::string()), "old");
    EXPECT_EQ(onDisk->at("counted"), Json::parse(R"([1, {"deep": true}])"));
  }
}

// The file is read by hand for speed; whatever it holds, a store over it must
// answer as the JSON library reads it.
TEST(FileSecureStore, ReadsTheFileAsTheJsonLibraryDoes) {
  const char* const texts[] = {
      "{}",
      " \t\r\n{ } \n",
      "{\n \"a\": \"1\",\n \"b\": \"\"\n}",
      R"({"k":"\"\\\/\b\f\n\r\t"})",
      R"({"k":"\u0000\u00e4\u20ac\ud83d\ude00 \u004A"})",
      "{\"k\":\"p\xc3\xa4ss \xf0\x9f\x98\x80\"}",
      R"({"k\u00e4y":"v"})",
      R"({"a":"1","a":"2"})",
      R"({"a":"1","n":5,"o":{"x":"y"},"l":["z"]})",
      R"({"k":"\ud83d"})",
      R"({"k":"\ude00x"})",
      R"({"k":"\ud83d\u0041"})",
      R"({"k":"\x"})",
      R"({"k":"\u12"})",
      "{\"k\":\"tab\there\"}",
      "{\"k\":\"\xc3\"}",
      "{\"k\":\"\xed\xa0\x80\"}",
      "{\"k\":\"\xc0\xaf\"}",
      R"({"k":"v",})",
      R"({"k":"v"} x)",
      R"({"k":"v")",
      R"({"k" "v"})",
      R"(["k","v"])",
      R"("k")",
      "\xef\xbb\xbf{\"k\":\"v\"}",
      "",
  };
  test::TempDir dir;
  int n = 0;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const QString path = dir.file(QStringLiteral("secure-%1.json").arg(n++));
    {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(text);
    }
    const FileSecureStore store(path);
    const auto expected = parseJson(QByteArray(text));
    if (!expected || !expected->is_object()) {
      EXPECT_EQ(store.readNow(QStringLiteral("k")).status, SecureRead::Status::corrupt);
      EXPECT_TRUE(store.keys().isEmpty());
      continue;
    }
    QStringList keys;
    for (auto it = expected->begin(); it != expected->end(); ++it) {
      const QString key = QString::fromStdString(it.key());
      keys.append(key);
      const SecureRead read = store.readNow(key);
      if (it->is_string()) {
        EXPECT_EQ(read.status, SecureRead::Status::found) << it.key();
        EXPECT_EQ(read.value, jsonToQString(*it)) << it.key();
      } else {
        EXPECT_EQ(read.status, SecureRead::Status::corrupt) << it.key();
      }
    }
    EXPECT_EQ(store.keys(), keys);
  }
}

TEST(FileSecureStore, ABurstThatCannotReachTheDiskFailsWholeAndIsTakenBack) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("secure-store.json"));
  FileSecureStore store(path);
  ASSERT_TRUE(store.writeNow(QStringLiteral("a"), QStringLiteral("old")));
  store.setBeforeRenameHook([] { return false; });
  auto first = store.write(QStringLiteral("a"), QStringLiteral("new"));
  auto second = store.write(QStringLiteral("b"), QStringLiteral("new"));
  EXPECT_FALSE(test::runTask(std::move(first)));
  EXPECT_FALSE(test::runTask(std::move(second)));
  EXPECT_EQ(store.readNow(QStringLiteral("a")).value, QStringLiteral("old"));
  EXPECT_EQ(store.readNow(QStringLiteral("b")).status, SecureRead::Status::absent);
  store.setBeforeRenameHook({});
  EXPECT_TRUE(test::runTask(store.write(QStringLiteral("b"), QStringLiteral("new"))));
  EXPECT_EQ(FileSecureStore(path).readNow(QStringLiteral("b")).value, QStringLiteral("new"));
}

// A writer process is killed the moment it reports a burst's writes answered:
// every write it reported is in the file, whole.
TEST(FileSecureStore, AWriterKilledRightAfterAWriteAnswersLosesNothing) {
  for (const int burstSize : {1, 4}) {
    SCOPED_TRACE(burstSize);
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("secure-store.json"));
    QProcess writer;
    writer.start(QStringLiteral(TAMRIK_SECURE_STORE_WRITER), {path, QString::number(burstSize)});
    ASSERT_TRUE(writer.waitForStarted(20000));
    int reported = -1;
    QByteArray output;
    while (reported < 3) {
      ASSERT_TRUE(writer.waitForReadyRead(20000)) << "writer said: " << output.toStdString();
      output += writer.readAllStandardOutput();
      qsizetype end = 0;
      while ((end = output.indexOf('\n')) >= 0) {
        const QByteArray line = output.left(end);
        output.remove(0, end + 1);
        ASSERT_TRUE(line.startsWith("written ")) << line.toStdString();
        reported = line.mid(8).toInt();
      }
    }
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished(20000));

    FileSecureStore restarted(path);
    for (int burst = 0; burst <= reported; ++burst) {
      for (int i = 0; i < burstSize; ++i) {
        const auto read = restarted.readNow(QStringLiteral("k%1-%2").arg(burst).arg(i));
        ASSERT_TRUE(read.isFound()) << burst << "/" << i;
        EXPECT_EQ(read.value, QStringLiteral("v%1-%2").arg(burst).arg(i));
      }
    }
  }
}

TEST(FileSecureStore, IsOwnerOnlyFromTheMomentItIsCreated) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("secure-store.json"));
  FileSecureStore store(path);
  QList<mode_t> tempModes;
  // Look at the temporary file while it holds the secret, before it is renamed.
  store.setBeforeRenameHook([&] {
    for (const auto& name : QDir(dir.path()).entryList(QDir::Files)) {
      if (name != QStringLiteral("secure-store.json")) tempModes << modeOf(QDir(dir.path()).filePath(name));
    }
    return true;
  });
  ASSERT_TRUE(store.writeNow(QStringLiteral("k"), QStringLiteral("v")));
  ASSERT_EQ(tempModes.size(), 1);
  EXPECT_EQ(tempModes[0], 0600u);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

  // Even a file someone opened up is owner-only again after the next write.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
  ASSERT_TRUE(store.writeNow(QStringLiteral("k2"), QStringLiteral("v2")));
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST(FileSecureStore, ACrashBetweenWriteAndRenameLeavesTheOldContentWhole) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("secure-store.json"));
  {
    FileSecureStore store(path);
    ASSERT_TRUE(store.writeNow(QStringLiteral("token"), QStringLiteral("old")));
    // The "crash": the new content is on disk in the temporary file, the rename never happens.
    store.setBeforeRenameHook([] { return false; });
    EXPECT_FALSE(store.writeNow(QStringLiteral("token"), QStringLiteral("new")));
  }
  // A torn temporary from another interrupted write lies there too.
  test::writeAll(dir.file(QStringLiteral("secure-store.json.tmp-AbC123")), "{\"token\": \"ne");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);

  FileSecureStore restarted(path);
  EXPECT_EQ(restarted.readNow(QStringLiteral("token")).value, QStringLiteral("old"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"secure-store.json"});
  ASSERT_TRUE(restarted.writeNow(QStringLiteral("token"), QStringLiteral("new")));
  EXPECT_EQ(FileSecureStore(path).readNow(QStringLiteral("token")).value, QStringLiteral("new"));
}

// The file is serialised and written on a worker: the caller's thread keeps
// turning meanwhile, sees its values, and bursts reach the disk one after another
// in their order, a failed one taken back alone.
TEST(FileSecureStore, RewritesRunOffTheCallersThreadInTheOrderOfTheirBursts) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("secure-store.json"));
  FileSecureStore store(path);
  ASSERT_TRUE(store.writeNow(QStringLiteral("a"), QStringLiteral("old")));
  const int before = store.diskWrites();

  // The first rewrite waits on its worker until let go, and then fails or not.
  std::mutex mutex;
  std::condition_variable turn;
  bool held = false;
  bool letGo = false;
  bool firstSucceeds = true;
  int renames = 0;
  store.setBeforeRenameHook([&] {
    std::unique_lock lock(mutex);
    if (renames++ > 0) return true;
    held = true;
    turn.notify_all();
    turn.wait(lock, [&] { return letGo; });
    return firstSucceeds;
  });
  for (const bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds ? "the first burst reaches the disk" : "the first burst fails");
    {
      std::lock_guard lock(mutex);
      held = letGo = false;
      firstSucceeds = succeeds;
      renames = 0;
    }
    auto first = store.write(QStringLiteral("a"), QStringLiteral("new"));
    // The caller's thread turns while the first rewrite is held on its worker.
    ASSERT_TRUE(test::spinUntil([&] {
      std::lock_guard lock(mutex);
      return held;
    }));
    EXPECT_EQ(store.readNow(QStringLiteral("a")).value, QStringLiteral("new"));
    auto second = store.write(QStringLiteral("b"), QStringLiteral("second"));
    // Its turn passes: it waits for the first instead of writing beside it.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(renames, 1);
      letGo = true;
    }
    turn.notify_all();
    EXPECT_EQ(test::runTask(std::move(first)), succeeds);
    EXPECT_TRUE(test::runTask(std::move(second)));

    const auto onDisk = parseJson(test::readAll(path));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->value("a", std::string()), succeeds ? "new" : "old");
    EXPECT_EQ(onDisk->value("b", std::string()), "second");
    EXPECT_EQ(store.readNow(QStringLiteral("a")).value, succeeds ? QStringLiteral("new") : QStringLiteral("old"));
    ASSERT_TRUE(store.removeNow(QStringLiteral("b")));
    ASSERT_TRUE(store.writeNow(QStringLiteral("a"), QStringLiteral("old")));
  }
  // Each round: the two bursts and the removal; after the first, "a" back to "old".
  EXPECT_EQ(store.diskWrites(), before + 4 + 3);
}

// A store opened off the caller's thread reads the same file, and shares the
// copy an instance of this process already holds.
TEST(FileSecureStore, OpenedOnAWorkerItHoldsWhatTheFileHolds) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("secure-store.json"));
  const QString body = QStringLiteral("vless://x@host:443#name\n").repeated(40000);
  {
    FileSecureStore writer(path);
    ASSERT_TRUE(writer.writeNow(QStringLiteral("payload"), body));
    ASSERT_TRUE(writer.writeNow(QStringLiteral("k"), QStringLiteral("v")));
  }
  // A temporary file a crash left beside it goes.
  {
    QFile stale(path + QStringLiteral(".tmp-AbC123"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  }
  const std::shared_ptr<FileSecureStore> opened = test::runTask(FileSecureStore::open(path));
  EXPECT_FALSE(QFile::exists(path + QStringLiteral(".tmp-AbC123")));
  EXPECT_EQ(opened->keys(), QStringList({QStringLiteral("payload"), QStringLiteral("k")}));
  EXPECT_EQ(test::runTask(opened->read(QStringLiteral("payload"))).value, body);
  // A second open and a plain instance see the first one's writes at once.
  const std::shared_ptr<FileSecureStore> again = test::runTask(FileSecureStore::open(path));
  ASSERT_TRUE(opened->writeNow(QStringLiteral("k"), QStringLiteral("w")));
  EXPECT_EQ(again->readNow(QStringLiteral("k")).value, QStringLiteral("w"));
  EXPECT_EQ(FileSecureStore(path).readNow(QStringLiteral("k")).value, QStringLiteral("w"));
  EXPECT_EQ(opened->diskWrites(), 1);
  // A missing file opens empty.
  EXPECT_TRUE(test::runTask(FileSecureStore::open(dir.file(QStringLiteral("none.json"))))->keys().isEmpty());
}

// Long values a store reads from its file stay there and are read back when
// asked for, also after rewrites have replaced that file; a rewrite writes them
// in the layout the JSON library gives, whatever escapes the file used.
TEST(FileSecureStore, LongValuesReadFromTheFileAreReadBackFromItWhole) {
  const QString body = QStringLiteral("dmxlc3M6Ly8wYjZmMWUzNC05ZDFj").repeated(5000);
  const QString ids = QStringLiteral("{\"https://sub.example/t\":[\"vless_41ca\",\"tab\there\u00e4\"]}").repeated(3000);
  const struct {
    const char* name;
    std::string written;  // the value as the file has it, between its quotes
    QString value;
  } cases[] = {
      {"nothing to escape", body.toStdString(), body},
      {"escapes as this store writes them", Json(ids.toStdString()).dump().substr(1, Json(ids.toStdString()).dump().size() - 2), ids},
      {"escapes written otherwise by hand",
       std::string("a\\/b\\u0041\\u00E9").append(100000, 'x'), QString::fromUtf8("a/bA\xc3\xa9") + QString(100000, u'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("secure-store.json"));
    {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(("{\n \"long\": \"" + c.written + "\",\n \"k\": \"v\"\n}").c_str());
    }
    FileSecureStore store(path);
    EXPECT_EQ(store.readNow(QStringLiteral("long")).value, c.value);
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(test::runTask(store.write(QStringLiteral("k"), QStringLiteral("v%1").arg(round))));
      EXPECT_EQ(test::runTask(store.read(QStringLiteral("long"))).value, c.value);
      EXPECT_TRUE(test::runTask(store.holds(QStringLiteral("long"), c.value)));
      const QByteArray text = test::readAll(path);
      const auto onDisk = parseJson(text);
      ASSERT_TRUE(onDisk);
      EXPECT_EQ(text.toStdString(), onDisk->dump(1, ' ', false));
      EXPECT_EQ(jsonString(*onDisk, "long"), c.value);
    }
    // Another process's copy, and the next start, read what this one wrote.
    EXPECT_EQ(FileSecureStore(path).readNow(QStringLiteral("long")).value, c.value);
  }
}

// A file changed in place under a store (by hand, or another program) is read
// again before its entries are used: a long value left in it is never read
// from the wrong place.
TEST(FileSecureStore, AFileEditedInPlaceIsReadAgainBeforeALongValueIsReadBack) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("secure-store.json"));
  const std::string first(100000, 'a');
  const std::string second = "prefix" + std::string(100000, 'b');
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("{\"long\": \"" + first + "\"}").c_str());
  }
  FileSecureStore store(path);
  EXPECT_EQ(store.readNow(QStringLiteral("long")).value.size(), 100000);
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    file.write(("{\"other\": \"x\", \"long\": \"" + second + "\"}").c_str());
  }
  EXPECT_EQ(test::runTask(store.read(QStringLiteral("long"))).value, QString::fromStdString(second));
  EXPECT_EQ(store.keys(), QStringList({QStringLiteral("other"), QStringLiteral("long")}));
  ASSERT_TRUE(store.writeNow(QStringLiteral("k"), QStringLiteral("v")));
  const auto onDisk = parseJson(test::readAll(path));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->value("long", std::string()), second);
}

// Whether an entry holds a text, asked before writing it: short texts are
// compared where they are asked, long ones on a worker, written ones as given
// and read ones as their bytes.
TEST(FileSecureStore, TellsWhetherAnEntryHoldsATextAlready) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("secure-store.json"));
  const QString longText = QString::fromUtf8("vless://\xc3\xa4@host:443#name\n").repeated(20000);
  {
    FileSecureStore writer(path);
    ASSERT_TRUE(writer.writeNow(QStringLiteral("short"), QStringLiteral("p\u00e4ss")));
    ASSERT_TRUE(writer.writeNow(QStringLiteral("long"), longText));
    ASSERT_TRUE(writer.writeNow(QStringLiteral("empty"), QString()));
  }
  FileSecureStore read(path);  // the entries as bytes read from the file
  QString sameLong = longText;
  sameLong.detach();
  QString otherLong = longText;
  otherLong[otherLong.size() - 2] = u'X';
  const struct {
    const char* name;
    QString key;
    QString value;
    bool holds;
  } cases[] = {
      {"short, the same", QStringLiteral("short"), QStringLiteral("p\u00e4ss"), true},
      {"short, another", QStringLiteral("short"), QStringLiteral("pass"), false},
      {"long, the same", QStringLiteral("long"), sameLong, true},
      {"long, one letter changed", QStringLiteral("long"), otherLong, false},
      {"long, one longer", QStringLiteral("long"), longText + u'!', false},
      {"empty, the same", QStringLiteral("empty"), QString(), true},
      {"empty, another", QStringLiteral("empty"), QStringLiteral("x"), false},
      {"absent", QStringLiteral("none"), QString(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::runTask(read.holds(c.key, c.value)), c.holds);
  }
  // The same for entries as written in this run, before and after they reach the disk.
  test::TempDir other;
  FileSecureStore written(other.file(QStringLiteral("secure-store.json")));
  auto writing = written.write(QStringLiteral("long"), longText);
  EXPECT_TRUE(test::runTask(written.holds(QStringLiteral("long"), sameLong)));
  EXPECT_FALSE(test::runTask(written.holds(QStringLiteral("long"), otherLong)));
  ASSERT_TRUE(test::runTask(std::move(writing)));
  EXPECT_TRUE(test::runTask(written.holds(QStringLiteral("long"), sameLong)));
  EXPECT_FALSE(test::runTask(written.holds(QStringLiteral("long"), otherLong)));
}

// A long value is compared with the stored one on the worker, not where it is
// written: writing it again, from this run or the next, rewrites nothing.
TEST(FileSecureStore, ALongValueWrittenAgainRewritesNothing) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("secure-store.json"));
  const QString body = QStringLiteral("vless://x@host:443#name\n").repeated(40000);
  {
    FileSecureStore store(path);
    ASSERT_TRUE(test::runTask(store.write(QStringLiteral("payload"), body)));
    const int written = store.diskWrites();
    QString again = body;
    again.detach();  // an equal text of its own, as a second download gives
    EXPECT_TRUE(test::runTask(store.write(QStringLiteral("payload"), again)));
    EXPECT_EQ(store.diskWrites(), written);
  }
  FileSecureStore next(path);
  QString again = body;
  again.detach();
  EXPECT_TRUE(test::runTask(next.write(QStringLiteral("payload"), again)));
  EXPECT_EQ(next.diskWrites(), 0);
  EXPECT_EQ(test::runTask(next.read(QStringLiteral("payload"))).value, body);
  // A changed one is written.
  EXPECT_TRUE(test::runTask(next.write(QStringLiteral("payload"), body + u'!')));
  EXPECT_EQ(next.diskWrites(), 1);
  const auto onDisk = parseJson(test::readAll(path));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(jsonString(*onDisk, "payload"), body + u'!');
}

TEST(FileSecureStore, UnreadableContentIsReportedCorrupt) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("secure-store.json"));
  FileSecureStore store(path);

  test::writeAll(path, "{\"good\": \"yes\", \"bad\": 5}");
  EXPECT_EQ(store.readNow(QStringLiteral("good")).value, QStringLiteral("yes"));
  EXPECT_EQ(store.readNow(QStringLiteral("bad")).status, SecureRead::Status::corrupt);
  ASSERT_TRUE(store.removeNow(QStringLiteral("bad")));
  EXPECT_EQ(store.readNow(QStringLiteral("bad")).status, SecureRead::Status::absent);
  EXPECT_EQ(store.readNow(QStringLiteral("good")).value, QStringLiteral("yes"));

  test::writeAll(path, "{\"good\": \"ye");
  EXPECT_EQ(store.readNow(QStringLiteral("good")).status, SecureRead::Status::corrupt);
  // A write replaces what can no longer be read.
  ASSERT_TRUE(store.writeNow(QStringLiteral("fresh"), QStringLiteral("1")));
  EXPECT_EQ(store.readNow(QStringLiteral("fresh")).value, QStringLiteral("1"));
}

TEST(FakeSecureStore, CallsCanBeMadeToFailHangOrReportCorrupt) {
  FakeSecureStore store;
  ASSERT_TRUE(test::runTask(store.write(QStringLiteral("k"), QStringLiteral("v"))));
  EXPECT_EQ(test::runTask(store.read(QStringLiteral("k"))).value, QStringLiteral("v"));

  store.setReadBehaviour(FakeSecureStore::Behaviour::fail);
  EXPECT_EQ(test::runTask(store.read(QStringLiteral("k"))).status, SecureRead::Status::failed);
  store.setReadBehaviour(FakeSecureStore::Behaviour::corrupt);
  EXPECT_EQ(test::runTask(store.read(QStringLiteral("k"))).status, SecureRead::Status::corrupt);
  store.setReadBehaviour(FakeSecureStore::Behaviour::answer);
  store.setReadBehaviour(QStringLiteral("k"), FakeSecureStore::Behaviour::fail);
  EXPECT_EQ(test::runTask(store.read(QStringLiteral("k"))).status, SecureRead::Status::failed);
  EXPECT_EQ(test::runTask(store.read(QStringLiteral("other"))).status, SecureRead::Status::absent);

  store.setWriteBehaviour(FakeSecureStore::Behaviour::fail);
  EXPECT_FALSE(test::runTask(store.write(QStringLiteral("k"), QStringLiteral("w"))));
  EXPECT_EQ(store.value(QStringLiteral("k")), QStringLiteral("v"));
  store.setRemoveBehaviour(FakeSecureStore::Behaviour::fail);
  EXPECT_FALSE(test::runTask(store.remove(QStringLiteral("k"))));
  EXPECT_TRUE(store.has(QStringLiteral("k")));

  store.setWriteBehaviour(FakeSecureStore::Behaviour::hang);
  EXPECT_THROW(test::runTask(withTimeout(store.write(QStringLiteral("k"), QStringLiteral("w")), 30ms)), TimeoutError);
  store.releaseHung();
  EXPECT_EQ(store.value(QStringLiteral("k")), QStringLiteral("v"));
  EXPECT_EQ(store.writeCount(), 3);
}

TEST(ChooseSecureStore, UsesTheCandidateOnlyWhenItAnswersInTime) {
  struct Case {
    const char* name;
    FakeSecureStore::Behaviour probe;
    bool candidateChosen;
  };
  const Case cases[] = {
      {"answers", FakeSecureStore::Behaviour::answer, true},
      {"fails", FakeSecureStore::Behaviour::fail, false},
      {"never answers", FakeSecureStore::Behaviour::hang, false},
      {"reports corrupt", FakeSecureStore::Behaviour::corrupt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto candidate = std::make_shared<FakeSecureStore>();
    candidate->setReadBehaviour(c.probe);
    auto fallback = std::make_shared<FakeSecureStore>();
    const auto chosen = test::runTask(chooseSecureStore(candidate, fallback, 50ms));
    EXPECT_EQ(chosen.get(), c.candidateChosen ? static_cast<SecureStore*>(candidate.get()) : fallback.get());
    EXPECT_EQ(candidate->readCount(), 1);
  }
}


// Two starts' worth of secure stores over one folder: a fake keychain that can be
// made to answer or not, and the owner-only file.
struct TwoStores {
  test::TempDir dir;
  std::shared_ptr<FakeSecureStore> keychain = std::make_shared<FakeSecureStore>();
  std::shared_ptr<FileSecureStore> file =
      std::make_shared<FileSecureStore>(dir.file(FileSecureStore::defaultFileName()));

  // A start; the keychain answers at it or refuses it (and may answer later).
  std::shared_ptr<StartSecureStore> start(bool keychainAnswers) {
    return start(keychainAnswers ? FakeSecureStore::Behaviour::answer : FakeSecureStore::Behaviour::fail);
  }
  std::shared_ptr<StartSecureStore> start(FakeSecureStore::Behaviour probe) {
    keychain->setReadBehaviour(StartSecureStore::probeKey(), probe);
    return test::runTask(StartSecureStore::open(keychain, file, 50ms, 200ms));
  }
  std::optional<QString> inFile(const QString& key) const {
    const SecureRead r = file->readNow(key);
    return r.isFound() ? std::optional<QString>(r.value) : std::nullopt;
  }
};

const QString kUrls = QStringLiteral("subscription_urls");
const QString kUrlsValue = QStringLiteral("[\"https://sub.example/t\"]");

TEST(StartSecureStore, AKeychainStartMovesWhatTheFileHoldsIntoTheKeychain) {
  TwoStores s;
  // An earlier start without the keychain wrote a newer list, a new password,
  // and removed a token the keychain still holds.
  s.keychain->values().insert(kUrls, QStringLiteral("[]"));
  s.keychain->values().insert(QStringLiteral("auth_access_token"), QStringLiteral("old-token"));
  ASSERT_TRUE(s.file->writeNow(kUrls, kUrlsValue));
  ASSERT_TRUE(s.file->writeNow(QStringLiteral("core_proxy_password"), QStringLiteral("pw")));
  ASSERT_TRUE(s.file->writeNow(StartSecureStore::removalMarkFor(QStringLiteral("auth_access_token")), QString()));

  const auto store = s.start(true);
  EXPECT_FALSE(store->fellBackToFile());
  EXPECT_EQ(s.keychain->value(kUrls), kUrlsValue);
  EXPECT_EQ(s.keychain->value(QStringLiteral("core_proxy_password")), QStringLiteral("pw"));
  EXPECT_FALSE(s.keychain->has(QStringLiteral("auth_access_token")));
  EXPECT_TRUE(s.file->keys().isEmpty());
  EXPECT_EQ(test::runTask(store->read(kUrls)).value, kUrlsValue);
}

TEST(StartSecureStore, AMoveTheKeychainRefusesLosesNothing) {
  TwoStores s;
  s.keychain->values().insert(kUrls, QStringLiteral("[]"));
  ASSERT_TRUE(s.file->writeNow(kUrls, kUrlsValue));
  for (auto refusal : {FakeSecureStore::Behaviour::fail, FakeSecureStore::Behaviour::hang}) {
    SCOPED_TRACE(static_cast<int>(refusal));
    s.keychain->setWriteBehaviour(refusal);
    const auto store = s.start(true);
    // The file keeps the entry, and reads give it rather than the keychain's older one.
    EXPECT_EQ(s.inFile(kUrls), kUrlsValue);
    EXPECT_EQ(test::runTask(store->read(kUrls)).value, kUrlsValue);
    EXPECT_EQ(s.inFile(kUrls), kUrlsValue);
  }
  // Once the keychain takes writes, the next read moves it.
  s.keychain->setWriteBehaviour(FakeSecureStore::Behaviour::answer);
  const auto store = s.start(true);
  EXPECT_EQ(s.keychain->value(kUrls), kUrlsValue);
  EXPECT_EQ(s.inFile(kUrls), std::nullopt);
  EXPECT_EQ(test::runTask(store->read(kUrls)).value, kUrlsValue);
}

TEST(StartSecureStore, AFallBackStartWritesTheFileAndStillFindsWhatTheKeychainHolds) {
  // The address list merges as the preferences have it merge.
  StartSecureStore::setMergeRule(kUrls, SecureMerge::textList);
  TwoStores s;
  s.keychain->values().insert(kUrls, kUrlsValue);
  s.keychain->values().insert(QStringLiteral("auth_access_token"), QStringLiteral("token"));
  const auto store = s.start(false);
  EXPECT_TRUE(store->fellBackToFile());

  // Found where an earlier start left it, not reported missing.
  EXPECT_EQ(test::runTask(store->read(kUrls)).value, kUrlsValue);
  EXPECT_EQ(test::runTask(store->read(QStringLiteral("never_stored"))).status, SecureRead::Status::absent);
  // What this start writes goes to the file, and is what it reads back; the
  // file records the keychain's list it was changed from.
  ASSERT_TRUE(test::runTask(store->write(kUrls, QStringLiteral("[]"))));
  EXPECT_EQ(s.inFile(kUrls), QStringLiteral("[]"));
  EXPECT_EQ(s.inFile(StartSecureStore::baseKeyFor(kUrls)), kUrlsValue);
  EXPECT_EQ(test::runTask(store->read(kUrls)).value, QStringLiteral("[]"));
  EXPECT_EQ(s.keychain->value(kUrls), kUrlsValue);

  // A removal the keychain cannot make now is made at the next start that reaches it.
  s.keychain->setRemoveBehaviour(FakeSecureStore::Behaviour::fail);
  ASSERT_TRUE(test::runTask(store->remove(QStringLiteral("auth_access_token"))));
  EXPECT_EQ(test::runTask(store->read(QStringLiteral("auth_access_token"))).status, SecureRead::Status::absent);
  EXPECT_TRUE(s.keychain->has(QStringLiteral("auth_access_token")));

  s.keychain->setRemoveBehaviour(FakeSecureStore::Behaviour::answer);
  const auto next = s.start(true);
  EXPECT_FALSE(s.keychain->has(QStringLiteral("auth_access_token")));
  // The list emptied on purpose stays empty.
  EXPECT_EQ(s.keychain->value(kUrls), QStringLiteral("[]"));
  EXPECT_TRUE(s.file->keys().isEmpty());
  EXPECT_EQ(test::runTask(next->read(QStringLiteral("auth_access_token"))).status, SecureRead::Status::absent);
}

TEST(StartSecureStore, AFallBackWriteEndsAPendingRemovalInTheSameRewrite) {
  TwoStores s;
  const QString token = QStringLiteral("auth_access_token");
  const QString mark = StartSecureStore::removalMarkFor(token);
  s.keychain->setRemoveBehaviour(FakeSecureStore::Behaviour::fail);
  const auto store = s.start(false);
  ASSERT_TRUE(test::runTask(store->remove(token)));
  ASSERT_TRUE(s.inFile(mark));

  // A rewrite that cannot reach the disk takes both changes back.
  s.file->setBeforeRenameHook([] { return false; });
  EXPECT_FALSE(test::runTask(store->write(token, QStringLiteral("new"))));
  EXPECT_EQ(s.inFile(token), std::nullopt);
  EXPECT_TRUE(s.inFile(mark));

  s.file->setBeforeRenameHook({});
  const int writes = s.file->diskWrites();
  ASSERT_TRUE(test::runTask(store->write(token, QStringLiteral("new"))));
  EXPECT_EQ(s.file->diskWrites(), writes + 1);
  const FileSecureStore reopened(s.file->filePath());
  EXPECT_EQ(reopened.readNow(token).value, QStringLiteral("new"));
  EXPECT_EQ(reopened.readNow(mark).status, SecureRead::Status::absent);
}

// A start's refresh writes back what the file holds (the last body among it,
// megabytes of it): nothing changes, so nothing is rewritten, not even a stamp.
// A changed value is written with a new stamp; a second removal of a removed
// entry writes nothing.
TEST(StartSecureStore, AFallBackWriteOfWhatTheFileHoldsLeavesTheFileAlone) {
  TwoStores s;
  const QString payload = QStringLiteral("vless_last_payload");
  const QString body = QStringLiteral("dmxlc3M6Ly8wYjZm").repeated(20000);
  const auto store = s.start(false);
  ASSERT_TRUE(test::runTask(store->write(payload, body)));
  ASSERT_TRUE(test::runTask(store->write(kUrls, kUrlsValue)));
  const std::optional<QString> stamped = s.inFile(StartSecureStore::stampKeyFor(payload));
  ASSERT_TRUE(stamped);
  const int writes = s.file->diskWrites();

  QString again = body;
  again.detach();
  std::vector<QCoro::Task<bool>> saves;
  saves.push_back(store->write(payload, again));
  saves.push_back(store->write(kUrls, kUrlsValue));
  for (auto& save : saves) EXPECT_TRUE(test::runTask(std::move(save)));
  EXPECT_EQ(s.file->diskWrites(), writes);
  EXPECT_EQ(s.inFile(StartSecureStore::stampKeyFor(payload)), stamped);
  // The next start over the same file as well.
  EXPECT_TRUE(test::runTask(s.start(false)->write(payload, again)));
  EXPECT_EQ(s.file->diskWrites(), writes);

  ASSERT_TRUE(test::runTask(store->write(payload, body + u'!')));
  EXPECT_EQ(s.file->diskWrites(), writes + 1);
  EXPECT_EQ(s.inFile(payload), body + u'!');
  EXPECT_NE(s.inFile(StartSecureStore::stampKeyFor(payload)), stamped);

  // The keychain refuses removals: the first leaves a mark, the second has nothing to add.
  s.keychain->setRemoveBehaviour(FakeSecureStore::Behaviour::fail);
  const QString token = QStringLiteral("auth_access_token");
  ASSERT_TRUE(test::runTask(store->remove(token)));
  ASSERT_TRUE(s.inFile(StartSecureStore::removalMarkFor(token)));
  const int marked = s.file->diskWrites();
  EXPECT_TRUE(test::runTask(store->remove(token)));
  EXPECT_EQ(s.file->diskWrites(), marked);
  // Nor has the next start's removal, while the keychain still refuses it.
  const std::optional<QString> markStamp = s.inFile(StartSecureStore::stampKeyFor(token));
  EXPECT_TRUE(test::runTask(s.start(false)->remove(token)));
  EXPECT_EQ(s.file->diskWrites(), marked);
  EXPECT_EQ(s.inFile(StartSecureStore::stampKeyFor(token)), markStamp);
  EXPECT_EQ(test::runTask(s.start(false)->read(token)).status, SecureRead::Status::absent);
  // Once the keychain takes the removal, its copy goes and so does the mark.
  s.keychain->values().insert(token, QStringLiteral("old"));
  s.keychain->setRemoveBehaviour(FakeSecureStore::Behaviour::answer);
  EXPECT_TRUE(test::runTask(s.start(false)->remove(token)));
  EXPECT_FALSE(s.keychain->has(token));
  EXPECT_FALSE(s.inFile(StartSecureStore::removalMarkFor(token)));
  EXPECT_EQ(test::runTask(s.start(false)->read(token)).status, SecureRead::Status::absent);
  // Written again after its removal, the value is stored and the mark goes.
  ASSERT_TRUE(test::runTask(store->write(token, QStringLiteral("t"))));
  EXPECT_EQ(s.inFile(token), QStringLiteral("t"));
  EXPECT_FALSE(s.inFile(StartSecureStore::removalMarkFor(token)));
}

TEST(StartSecureStore, AKeychainThatFailsOnAFallBackStartMakesReadsFailNotVanish) {
  TwoStores s;
  s.keychain->values().insert(kUrls, kUrlsValue);
  s.keychain->setReadBehaviour(FakeSecureStore::Behaviour::fail);
  const auto store = s.start(false);
  EXPECT_EQ(test::runTask(store->read(kUrls)).status, SecureRead::Status::failed);
  // It is not asked again this run.
  const int reads = s.keychain->readCount();
  EXPECT_EQ(test::runTask(store->read(QStringLiteral("other"))).status, SecureRead::Status::failed);
  EXPECT_EQ(s.keychain->readCount(), reads);
}


TEST(StartSecureStore, MergedValuesKeepTheKeychainsEntriesThenTheFilesNewOnes) {
  const QString a = QStringLiteral("[\"https://a.example/tokA\"]");
  const QString ab = QStringLiteral("[\"https://b.example/tokB\",\"https://a.example/tokA\"]");
  const QString mapA = QStringLiteral("{\"A\":[\"1\"],\"both\":[\"kc\"]}");
  const QString mapB = QStringLiteral("{\"both\":[\"file\"],\"B\":[\"2\"]}");
  struct Case {
    const char* name;
    SecureMerge rule;
    QString keychain, file;
    bool fileIsLater;
    QString merged;
  };
  const Case cases[] = {
      {"list: union, keychain first, no repeats", SecureMerge::textList, a, ab, true,
       QStringLiteral("[\"https://a.example/tokA\",\"https://b.example/tokB\"]")},
      {"list: the same when the keychain is later", SecureMerge::textList, a, ab, false,
       QStringLiteral("[\"https://a.example/tokA\",\"https://b.example/tokB\"]")},
      {"map: both members kept, a shared one from the later file", SecureMerge::textMap, mapA, mapB, true,
       QStringLiteral("{\"A\":[\"1\"],\"both\":[\"file\"],\"B\":[\"2\"]}")},
      {"map: a shared one from the later keychain", SecureMerge::textMap, mapA, mapB, false,
       QStringLiteral("{\"A\":[\"1\"],\"both\":[\"kc\"],\"B\":[\"2\"]}")},
      {"a list that is not one: the later side", SecureMerge::textList, QStringLiteral("garbage"), a, true, a},
      {"a map against a list: the later side", SecureMerge::textMap, mapA, a, false, mapA},
      {"other keys: the later side", SecureMerge::laterWins, QStringLiteral("old"), QStringLiteral("new"), true,
       QStringLiteral("new")},
      {"other keys: the later keychain", SecureMerge::laterWins, QStringLiteral("new"), QStringLiteral("old"), false,
       QStringLiteral("new")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StartSecureStore::merge(c.rule, c.keychain, c.file, c.fileIsLater), c.merged) << c.name;
  }
}

// With the base the file records, the merge knows what the file's side removed.
TEST(StartSecureStore, AMergeWithTheFilesBaseTakesItsRemovalsAndAdditionsAndKeepsTheKeychainsNewOnes) {
  struct Case {
    const char* name;
    SecureMerge rule;
    const char* keychain;
    const char* base;
    const char* file;
    bool fileIsLater;
    const char* merged;
  };
  const Case cases[] = {
      {"list: one removed, one added", SecureMerge::textList, R"(["a","b"])", R"(["a","b"])", R"(["a","c"])", true,
       R"(["a","c"])"},
      {"list: emptied stays empty", SecureMerge::textList, R"(["a","b"])", R"(["a","b"])", "[]", true, "[]"},
      {"list: emptied, what the keychain gained meanwhile stays", SecureMerge::textList, R"(["a","b","k"])",
       R"(["a","b"])", "[]", true, R"(["k"])"},
      {"list: removed here, gained there, added here", SecureMerge::textList, R"(["a","b","k"])", R"(["a","b"])",
       R"(["b","c"])", false, R"(["b","k","c"])"},
      {"list: what the keychain removed meanwhile stays removed", SecureMerge::textList, R"(["b"])", R"(["a","b"])",
       R"(["a","b","c"])", true, R"(["b","c"])"},
      {"list: a base of another form is no base", SecureMerge::textList, R"(["a"])", R"({"a":1})", "[]", true,
       R"(["a"])"},
      {"map: a member removed, one changed, one added", SecureMerge::textMap, R"({"a":[1],"b":[2],"k":[9]})",
       R"({"a":[1],"b":[2]})", R"({"b":[3],"c":[4]})", true, R"({"b":[3],"k":[9],"c":[4]})"},
      {"map: a member the file left alone keeps the keychain's value", SecureMerge::textMap, R"({"a":[5]})",
       R"({"a":[1]})", R"({"a":[1]})", true, R"({"a":[5]})"},
      {"map: a member both changed takes the later side's", SecureMerge::textMap, R"({"a":[5]})", R"({"a":[1]})",
       R"({"a":[2]})", false, R"({"a":[5]})"},
      {"map: a member only the file changed survives a keychain written later", SecureMerge::textMap,
       R"({"a":[1],"k":[9]})", R"({"a":[1]})", R"({"a":[2]})", false, R"({"a":[2],"k":[9]})"},
      {"map: a member only the file added survives a keychain written later", SecureMerge::textMap,
       R"({"a":[1]})", R"({"a":[1]})", R"({"a":[1],"c":[3]})", false, R"({"a":[1],"c":[3]})"},
      {"map: a member only the file removed goes when the keychain is later", SecureMerge::textMap,
       R"({"a":[1],"b":[2]})", R"({"a":[1],"b":[2]})", R"({"a":[1]})", false, R"({"a":[1]})"},
      {"map: a member only the keychain changed keeps it when the file is later", SecureMerge::textMap,
       R"({"a":[5],"b":[2]})", R"({"a":[1],"b":[2]})", R"({"a":[1],"b":[3]})", true, R"({"a":[5],"b":[3]})"},
      {"map: a member the keychain removed stays removed", SecureMerge::textMap, R"({"b":[2]})",
       R"({"a":[1],"b":[2]})", R"({"a":[1],"b":[2],"c":[3]})", true, R"({"b":[2],"c":[3]})"},
      {"map: one both removed stays removed", SecureMerge::textMap, R"({"b":[2]})", R"({"a":[1],"b":[2]})",
       R"({"b":[2]})", false, R"({"b":[2]})"},
  };
  for (const auto& c : cases) {
    const QString merged = StartSecureStore::merge(c.rule, QString::fromUtf8(c.keychain), QString::fromUtf8(c.file),
                                                   c.fileIsLater, QString::fromUtf8(c.base));
    EXPECT_EQ(parseJson(merged), parseJson(QByteArray(c.merged))) << c.name << ": " << merged.toStdString();
  }
}

// Which value survives a keychain start, by which store was written later.
TEST(StartSecureStore, TheValueWrittenLaterWinsTheMoveIntoTheKeychain) {
  const QString key = QStringLiteral("core_proxy_password");
  const QString stamp = StartSecureStore::stampKeyFor(key);
  {
    SCOPED_TRACE("keychain first, then a start without it: the file's");
    TwoStores s;
    ASSERT_TRUE(test::runTask(s.start(true)->write(key, QStringLiteral("first"))));
    EXPECT_TRUE(s.keychain->has(stamp));
    ASSERT_TRUE(test::runTask(s.start(false)->write(key, QStringLiteral("second"))));
    EXPECT_EQ(s.keychain->value(key), QStringLiteral("first"));
    EXPECT_TRUE(s.inFile(stamp));
    const auto third = s.start(true);
    EXPECT_EQ(s.keychain->value(key), QStringLiteral("second"));
    EXPECT_EQ(test::runTask(third->read(key)).value, QStringLiteral("second"));
    EXPECT_TRUE(s.file->keys().isEmpty());
  }
  {
    SCOPED_TRACE("the file first, then the keychain written later elsewhere: the keychain's");
    TwoStores s;
    ASSERT_TRUE(test::runTask(s.start(false)->write(key, QStringLiteral("in the file"))));
    const qint64 fileStamp = s.inFile(stamp)->toLongLong();
    s.keychain->values().insert(key, QStringLiteral("later"));
    s.keychain->values().insert(stamp, QString::number(fileStamp + 1));
    const auto next = s.start(true);
    EXPECT_EQ(test::runTask(next->read(key)).value, QStringLiteral("later"));
    EXPECT_EQ(s.keychain->value(key), QStringLiteral("later"));
    EXPECT_TRUE(s.file->keys().isEmpty());
  }
  {
    SCOPED_TRACE("an unstamped file entry (an older version's) against a stamped keychain: the file's");
    TwoStores s;
    s.keychain->values().insert(key, QStringLiteral("keychain"));
    s.keychain->values().insert(stamp, QStringLiteral("1"));
    ASSERT_TRUE(s.file->writeNow(key, QStringLiteral("older version")));
    s.start(true);
    EXPECT_EQ(s.keychain->value(key), QStringLiteral("older version"));
  }
  {
    SCOPED_TRACE("a removal older than the keychain's write: the keychain's value stays");
    TwoStores s;
    s.keychain->setRemoveBehaviour(FakeSecureStore::Behaviour::fail);
    ASSERT_TRUE(test::runTask(s.start(false)->remove(key)));
    ASSERT_TRUE(s.inFile(StartSecureStore::removalMarkFor(key)));
    s.keychain->setRemoveBehaviour(FakeSecureStore::Behaviour::answer);
    s.keychain->values().insert(key, QStringLiteral("written after"));
    s.keychain->values().insert(stamp, QString::number(s.inFile(stamp)->toLongLong() + 1));
    s.start(true);
    EXPECT_EQ(s.keychain->value(key), QStringLiteral("written after"));
    EXPECT_TRUE(s.file->keys().isEmpty());
  }
}

// The file a start without the keychain leaves stays a flat object of texts,
// which every version reads, and its stamps are entries like any other.
// A keychain write that runs past its limit goes to the file and may land in
// the keychain all the same; a removal made later in the run (on the file)
// survives the next start's merge either way, and nothing is left in the file.
TEST(StartSecureStore, ARemovalAfterALateKeychainWriteSurvivesTheNextMerge) {
  // The address list merges as the preferences have it merge.
  StartSecureStore::setMergeRule(kUrls, SecureMerge::textList);
  const QString a = QStringLiteral("\"https://a.example/t\"");
  const QString b = QStringLiteral("\"https://b.example/t\"");
  const QString onlyA = u'[' + a + u']';
  const QString both = u'[' + a + u',' + b + u']';
  for (bool lands : {true, false}) {
    SCOPED_TRACE(lands ? "the late write lands" : "the late write never lands");
    TwoStores s;
    s.keychain->values().insert(kUrls, onlyA);
    const auto store = s.start(true);
    ASSERT_EQ(test::runTask(store->read(kUrls)).value, onlyA);
    // The write waits on the keychain past the limit: the run moves onto the file.
    s.keychain->setWriteBehaviour(lands ? FakeSecureStore::Behaviour::held : FakeSecureStore::Behaviour::hang);
    EXPECT_TRUE(test::runTask(store->write(kUrls, both)));
    ASSERT_TRUE(store->fellBackToFile());
    s.keychain->releaseHung();
    ASSERT_TRUE(test::spinUntil([&] { return s.keychain->waitingCount() == 0; }));
    EXPECT_EQ(s.keychain->value(kUrls), lands ? both : onlyA);
    // The user removes the subscription just added.
    EXPECT_TRUE(test::runTask(store->write(kUrls, onlyA)));

    s.keychain->setWriteBehaviour(FakeSecureStore::Behaviour::answer);
    const auto next = s.start(true);
    EXPECT_EQ(s.keychain->value(kUrls), onlyA);
    EXPECT_EQ(test::runTask(next->read(kUrls)).value, onlyA);
    EXPECT_TRUE(s.file->keys().isEmpty()) << s.file->keys().join(u' ').toStdString();
  }
}

TEST(StartSecureStore, TheFileKeepsTheFormEveryVersionReads) {
  TwoStores s;
  const auto store = s.start(false);
  ASSERT_TRUE(test::runTask(store->write(kUrls, kUrlsValue)));
  s.keychain->setRemoveBehaviour(FakeSecureStore::Behaviour::fail);
  ASSERT_TRUE(test::runTask(store->remove(QStringLiteral("auth_access_token"))));
  QFile file(s.file->filePath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto json = parseJson(file.readAll());
  ASSERT_TRUE(json && json->is_object());
  for (auto it = json->begin(); it != json->end(); ++it) EXPECT_TRUE(it.value().is_string()) << it.key();
  EXPECT_EQ(json->at(kUrls.toStdString()), kUrlsValue.toStdString());
}

// A keychain that answers at start and then stops: the call that runs into the
// limit moves the run onto the file, and nothing of the run waits on it again.
TEST(StartSecureStore, AKeychainThatStopsAnsweringIsNotWaitedOnAgainThisRun) {
  TwoStores s;
  s.keychain->values().insert(kUrls, kUrlsValue);
  const auto store = s.start(true);
  EXPECT_EQ(test::runTask(store->read(kUrls)).value, kUrlsValue);
  ASSERT_FALSE(store->keychainTimedOut());

  s.keychain->setReadBehaviour(FakeSecureStore::Behaviour::hang);
  s.keychain->setWriteBehaviour(FakeSecureStore::Behaviour::hang);
  s.keychain->setRemoveBehaviour(FakeSecureStore::Behaviour::hang);
  // The write that runs into the limit lands in the file and succeeds.
  const QString both = QStringLiteral("[\"https://sub.example/t\",\"https://b.example/tokB\"]");
  EXPECT_TRUE(test::runTask(store->write(kUrls, both)));
  EXPECT_TRUE(store->keychainTimedOut());
  EXPECT_TRUE(store->fellBackToFile());
  EXPECT_EQ(s.inFile(kUrls), both);

  const int calls = s.keychain->readCount() + s.keychain->writeCount() + s.keychain->removeCount();
  EXPECT_EQ(test::runTask(store->read(kUrls)).value, both);
  EXPECT_TRUE(test::runTask(store->write(QStringLiteral("core_proxy_user"), QStringLiteral("core_tamrik_123"))));
  EXPECT_TRUE(test::runTask(store->remove(QStringLiteral("auth_access_token"))));
  // Never stored and the keychain not asked: a failed read, not a missing entry.
  EXPECT_EQ(test::runTask(store->read(QStringLiteral("never_stored"))).status, SecureRead::Status::failed);
  EXPECT_EQ(s.keychain->readCount() + s.keychain->writeCount() + s.keychain->removeCount(), calls);

  // The next start that reaches the keychain takes what this run wrote.
  s.keychain->releaseHung();
  s.keychain->setReadBehaviour(FakeSecureStore::Behaviour::answer);
  s.keychain->setWriteBehaviour(FakeSecureStore::Behaviour::answer);
  s.keychain->setRemoveBehaviour(FakeSecureStore::Behaviour::answer);
  s.start(true);
  EXPECT_EQ(s.keychain->value(kUrls), both);
  EXPECT_EQ(s.keychain->value(QStringLiteral("core_proxy_user")), QStringLiteral("core_tamrik_123"));
  EXPECT_TRUE(s.file->keys().isEmpty());
}

// A move that waits on a slow keychain and a write of the same key meanwhile:
// the write lands after the move, never under it. The keychain answers the
// move's reads only when the test lets it, after the write was made.
TEST(StartSecureStore, AWriteMadeWhileTheKeyMovesIsNeverReplacedByTheMove) {
  for (const QString& key : {QStringLiteral("auth_access_token"), kUrls}) {
    SCOPED_TRACE(key.toStdString());
    TwoStores s;
    s.keychain->values().insert(key, QStringLiteral("[\"keychain\"]"));
    ASSERT_TRUE(s.file->writeNow(key, QStringLiteral("[\"left in the file\"]")));
    // The keychain refuses the move at start, so the entry is still to move at
    // its first read; every call may wait far longer than the test takes.
    s.keychain->setWriteBehaviour(FakeSecureStore::Behaviour::fail);
    s.keychain->setReadBehaviour(StartSecureStore::probeKey(), FakeSecureStore::Behaviour::answer);
    const auto store = test::runTask(StartSecureStore::open(s.keychain, s.file, test::kHangLimit, test::kHangLimit));
    ASSERT_FALSE(store->fellBackToFile());
    ASSERT_TRUE(s.inFile(key));
    s.keychain->setWriteBehaviour(FakeSecureStore::Behaviour::answer);

    s.keychain->setReadBehaviour(FakeSecureStore::Behaviour::held);
    QCoro::Task<SecureRead> reading = store->read(key);  // the move starts and waits on the keychain
    ASSERT_EQ(s.keychain->waitingCount(), 1);
    QCoro::Task<bool> writing = store->write(key, QStringLiteral("[\"written\"]"));
    s.keychain->setReadBehaviour(FakeSecureStore::Behaviour::answer);
    s.keychain->releaseHung();
    test::runTask(std::move(reading));
    EXPECT_TRUE(test::runTask(std::move(writing)));

    EXPECT_EQ(s.keychain->value(key), QStringLiteral("[\"written\"]"));
    EXPECT_EQ(test::runTask(store->read(key)).value, QStringLiteral("[\"written\"]"));
    EXPECT_EQ(s.inFile(key), std::nullopt);
  }
}

TEST(StartSecureStore, AProbeThatRunsIntoItsLimitLeavesTheKeychainAloneForTheRun) {
  TwoStores s;
  s.keychain->values().insert(kUrls, kUrlsValue);
  const auto store = s.start(FakeSecureStore::Behaviour::hang);
  EXPECT_TRUE(store->fellBackToFile());
  EXPECT_TRUE(store->keychainTimedOut());
  const int reads = s.keychain->readCount();
  EXPECT_EQ(test::runTask(store->read(kUrls)).status, SecureRead::Status::failed);
  ASSERT_TRUE(test::runTask(store->write(QStringLiteral("k"), QStringLiteral("v"))));
  EXPECT_EQ(test::runTask(store->read(QStringLiteral("k"))).value, QStringLiteral("v"));
  EXPECT_EQ(s.keychain->readCount(), reads);
  EXPECT_EQ(s.keychain->writeCount(), 0);
}



// (Before the test without a bus: the keychain's client picks its service once
// a process, at its first call.)
// A keychain service that is registered but silent (as a KWallet can be): the
// keychain's client waits on it on the keychain's own thread, so this thread
// keeps turning the whole time: it sees the service get the call while the read
// still waits, and ends the wait by ending the service. The bus is a private
// one, and the service a helper that takes the call and never answers.
TEST(KeychainSecureStore, ASilentKeychainServiceNeverHoldsTheCallersThread) {
  const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  if (daemon.isEmpty()) GTEST_SKIP() << "needs dbus-daemon";
  test::TempDir dir;
  QProcess bus;
  bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                     QStringLiteral("--address=unix:path=") + dir.file(QStringLiteral("bus"))});
  ASSERT_TRUE(bus.waitForStarted(10'000));
  QByteArray address;
  ASSERT_TRUE(test::spinUntil([&] {
    address += bus.readAllStandardOutput();
    return address.contains('\n') || bus.state() != QProcess::Running;
  }, 30s));
  address = address.trimmed();
  ASSERT_FALSE(address.isEmpty()) << bus.readAllStandardError().toStdString();

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(address));
  QProcess service;
  service.setProcessEnvironment(env);
  service.start(QStringLiteral(TAMRIK_SILENT_BUS_SERVICE),
                {QStringLiteral("org.kde.kwalletd5"), QStringLiteral("/modules/kwalletd5")});
  ASSERT_TRUE(service.waitForStarted(10'000));
  // Both end with the test, whichever way it ends.
  struct End {
    QProcess& a;
    QProcess& b;
    ~End() {
      for (QProcess* p : {&a, &b}) {
        p->kill();
        p->waitForFinished(10'000);
      }
    }
  } end{service, bus};
  QByteArray said;
  ASSERT_TRUE(test::spinUntil([&] {
    said += service.readAllStandardOutput();
    return said.contains("ready\n") || service.state() != QProcess::Running;
  }, 30s));
  ASSERT_TRUE(said.contains("ready\n")) << service.readAllStandardError().toStdString();

  // This process's keychain client finds the service on that bus, as on a
  // Plasma desktop.
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  qputenv("XDG_CURRENT_DESKTOP", "KDE");
  qputenv("KDE_SESSION_VERSION", "5");
  bool answered = false;
  bool calledWhileWaiting = false;
  QObject::connect(&service, &QProcess::readyReadStandardOutput, [&] {
    said += service.readAllStandardOutput();
    if (!said.contains("called ")) return;
    calledWhileWaiting = calledWhileWaiting || !answered;
    service.kill();
  });
  KeychainSecureStore keychain(QStringLiteral("TamrikTest"), 120s);
  const SecureRead read = test::runTask(keychain.read(QStringLiteral("k")), 110s);
  answered = true;
  EXPECT_EQ(read.status, SecureRead::Status::failed);
  EXPECT_TRUE(calledWhileWaiting) << said.toStdString();
}

// The keychain's client runs on a thread of its own: with no session bus at all
// it answers "failed" (never "absent", which would make callers write over what
// the keychain may hold), and this thread turns while it is asked.
TEST(KeychainSecureStore, WithoutASessionBusReadsFailAndTheCallersThreadTurns) {
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  KeychainSecureStore keychain(QStringLiteral("TamrikTest"), 60s);
  bool turned = false;
  QTimer::singleShot(0, [&] { turned = true; });
  const SecureRead read = test::runTask(keychain.read(QStringLiteral("k")));
  EXPECT_EQ(read.status, SecureRead::Status::failed);
  EXPECT_TRUE(turned);
  EXPECT_FALSE(test::runTask(keychain.write(QStringLiteral("k"), QStringLiteral("v"))));
}

// Every caller of a run gets the one store chosen for the folder: the ones that
// come after the choice, and the ones that wait for it.
TEST(MakeSecureStore, EveryCallerOfTheRunGetsTheOneStoreChosenForTheFolder) {
  test::TempDir dir;
  const AppPaths paths = AppPaths::underRoot(dir.path());
  QCoro::Task<std::shared_ptr<SecureStore>> choosing = makeSecureStore(paths);
  QCoro::Task<std::shared_ptr<SecureStore>> waiting = makeSecureStore(paths);
  const std::shared_ptr<SecureStore> first = test::runTask(std::move(choosing));
  ASSERT_TRUE(first);
  EXPECT_EQ(test::runTask(std::move(waiting)), first);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(test::runTask(makeSecureStore(paths)), first);
}

}  // namespace
}  // namespace tamrik
