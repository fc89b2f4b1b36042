#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <csignal>
#include <functional>

#include "common/errors.h"
#include "platform/atomic_file.h"
#include "support/temp_dir.h"

namespace tamrik {
namespace {

// The temporary files a write left beside the target.
qsizetype temporariesBeside(const QString& path) {
  const QFileInfo target(path);
  const QStringList pattern{target.fileName() + QStringLiteral(".tmp-*")};
  return QDir(target.absolutePath()).entryList(pattern, QDir::Files | QDir::Hidden).size();
}

// Files of this process may grow to `bytes` at most while it lives: a write past
// that fails as one on a full disk does, and this process is not ended for it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_before);
    m_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = m_before;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_before);
    std::signal(SIGXFSZ, m_handler);
  }

 private:
  rlimit m_before{};
  void (*m_handler)(int) = nullptr;
};

// Every way a write ends leaves the target whole (the old content or the new),
// says how it ended, and leaves a temporary file only where a crash would.
TEST(AtomicFile, EveryEndingLeavesTheTargetWholeAndSaysHowItEnded) {
  struct Case {
    const char* name;
    QString relative;                      // the target, under the folder
    bool hasOld;                           // an earlier content is there
    std::function<bool()> beforeRename;    // the seam
    rlim_t sizeLimit;                      // 0: none
    bool ok;
    bool abandoned;
    QString errorStart;                    // of AtomicWrite::error
    QString thrown;                        // by throwIfFailed
    int temporariesLeft;
  };
  const QByteArray old = "old content";
  const QByteArray big(64 * 1024, 'n');
  const Case cases[] = {
      {"written", QStringLiteral("store.json"), true, {}, 0, true, false, QString(), QString(), 0},
      {"written under folders still missing", QStringLiteral("a/b/store.json"), false, {}, 0, true, false, QString(),
       QString(), 0},
      {"abandoned before the rename", QStringLiteral("store.json"), true, [] { return false; }, 0, false, true,
       QStringLiteral("abandoned before rename"), QStringLiteral("Write of store.json stopped before replace"), 1},
      {"refused for room", QStringLiteral("store.json"), true, {}, 4096, false, false, QStringLiteral("write: "),
       QStringLiteral("Cannot write store.json: write: "), 0},
      {"its folder cannot be made", QStringLiteral("blocked/store.json"), false, {}, 0, false, false,
       QStringLiteral("cannot create the folder"), QStringLiteral("Cannot write store.json: cannot create the folder"),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::writeAll(dir.file(QStringLiteral("blocked")), "a file where the folder would be");
    const QString path = dir.file(c.relative);
    if (c.hasOld) test::writeAll(path, old);

    AtomicWrite written;
    {
      std::optional<FileSizeLimit> limit;
      if (c.sizeLimit) limit.emplace(c.sizeLimit);
      written = writeFileAtomically(path, big, c.beforeRename);
    }
    EXPECT_EQ(written.ok, c.ok);
    EXPECT_EQ(bool(written), c.ok);
    EXPECT_EQ(written.abandoned, c.abandoned);
    EXPECT_TRUE(written.error.startsWith(c.errorStart)) << qPrintable(written.error);
    if (c.ok) {
      EXPECT_EQ(test::readAll(path), big);
      EXPECT_EQ(test::modeOf(path), 0600u);
      EXPECT_NO_THROW(written.throwIfFailed());
    } else {
      EXPECT_EQ(QFile::exists(path), c.hasOld);
      if (c.hasOld) {
        EXPECT_EQ(test::readAll(path), old);
      }
      try {
        written.throwIfFailed();
        ADD_FAILURE() << "no throw";
      } catch (const AppError& e) {
        EXPECT_TRUE(e.message().startsWith(c.thrown)) << qPrintable(e.message());
      }
    }
    EXPECT_EQ(temporariesBeside(path), c.temporariesLeft);
    removeStaleTempFiles(path);
    EXPECT_EQ(temporariesBeside(path), 0);
  }
}

// A large store is written from its pieces, one after another, as one file.
TEST(AtomicFile, PiecesAreWrittenOneAfterAnother) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("pieces.json"));
  const std::string first = "{\"a\": ";
  const std::string second(100 * 1024, 'x');
  const std::vector<std::string_view> pieces{first, "\"", second, "\"}"};
  ASSERT_TRUE(writeFileAtomically(path, pieces));
  EXPECT_EQ(test::readAll(path), QByteArray::fromStdString(first + "\"" + second + "\"}"));
  EXPECT_EQ(temporariesBeside(path), 0);
}

}  // namespace
}  // namespace tamrik
