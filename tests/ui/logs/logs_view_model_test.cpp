/*
 * Tests LogsViewModel over a FakeDiagnosticsSource, along with the free helpers it relies on:
 * _sanitizeLogMessage, _buildLogPayload and the LogsI18n texts. The fixture gives the view model a
 * clipboard writer and reader, a fake clock fixed at kStart, a temporary export folder and a
 * recorder of its message signal, and attaches the source last. Filtering shows up in the rows
 * model, newest first; copy, export and clear report only through the message signal, as a text
 * and a duration.
 */
#include "ui/logs/logs_view_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include "support/async_test.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "ui/support/fake_diagnostics_source.h"

using namespace tamrik;
using namespace std::chrono_literals;
using tamrik::test::FakeDiagnosticsSource;
using tamrik::ui::LogRowsModel;
using tamrik::ui::LogsI18n;
using tamrik::ui::LogsViewModel;

namespace {

const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1'772'600'767'089, Qt::UTC);  // 2026-03-04T05:06:07.089Z

// Offsets are seconds after kStart, so entry(5, ...) sorts above entry(0, ...) in the newest-first
// rows.
DiagnosticsEntry entry(int second, DiagnosticsLogLevel level, const QString& tag, const QString& message) {
  return {kStart.addSecs(second), level, tag, message};
}

// Reads the message role of every row in display order, which is what the tests compare.
QStringList messages(const LogsViewModel& vm) {
  QStringList out;
  auto* rows = vm.rows();
  for (int i = 0; i < rows->rowCount(); ++i) out << rows->index(i).data(LogRowsModel::MessageRole).toString();
  return out;
}

// One emitted message: its text and how long it should show, in milliseconds.
struct Message {
  QString text;
  int durationMs = 0;
};

class LogsViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reader returns clipboardReadBack when a test sets it, standing in for a clipboard that
    // holds other text; otherwise it echoes the last write. With no writes yet, value(-1) yields
    // an empty string.
    vm.setClipboard([this](const QString& text) { clipboardWrites << text; },
                    [this] { return clipboardReadBack ? *clipboardReadBack : clipboardWrites.value(clipboardWrites.size() - 1); });
    vm.setClock(&clock);
    vm.setExportFolder(dir.path());
    QObject::connect(&vm, &LogsViewModel::message, [this](const QString& text, int ms) { messagesShown.append({text, ms}); });
    vm.setSource(&source);
  }

  QString lastMessage() const { return messagesShown.isEmpty() ? QString() : messagesShown.last().text; }

  FakeDiagnosticsSource source;
  LogsViewModel vm;
  // The export file name is built from this time, as the expected path in the export test shows.
  test::FakeClock clock{kStart.toMSecsSinceEpoch()};
  test::TempDir dir;
  QStringList clipboardWrites;
  std::optional<QString> clipboardReadBack;
  QList<Message> messagesShown;
};

}  // namespace

TEST_F(LogsViewModelTest, FiltersByLevelPresetAndQueryNewestFirst) {
  source.setEntries({
      entry(0, DiagnosticsLogLevel::info, "Core", "start x"),
      entry(1, DiagnosticsLogLevel::error, "Bootstrap", "step failed"),
      entry(2, DiagnosticsLogLevel::warn, "Net", "tunnel up"),
      entry(3, DiagnosticsLogLevel::debug, "Sync", "rapid fetch"),
      entry(4, DiagnosticsLogLevel::trace, "VpnCore", "trace line"),
      entry(5, DiagnosticsLogLevel::info, "LatencySyncWorker", "tick"),
  });
  // Each case sets preset, issues-only and query in turn on the same view model, so the cases run
  // in order.
  struct Case {
    const char* name;
    const char* preset;
    bool issuesOnly;
    const char* query;
    QStringList shown;
  };
  // Issues only keeps warnings and errors. The query is trimmed and case-blind, and every word
  // must appear in the tag or the message: CORE hits the Core tag, START the message. The api
  // keyword matches inside rapid. The unknown preset follows authUi, which stays in force, so step
  // failed shows.
  const Case cases[] = {
      {"everything, newest first", "all", false, "",
       {"tick", "trace line", "rapid fetch", "tunnel up", "step failed", "start x"}},
      {"issues only", "all", true, "", {"tunnel up", "step failed"}},
      {"issues only hides info whatever the preset", "coreOnly", true, "", {"tunnel up"}},
      {"issues only hides info whatever the query", "all", true, "start", {}},
      {"a query across tag and message", "all", false, "  CORE START ", {"start x"}},
      {"keywords are substrings: tun", "coreOnly", false, "", {"trace line", "tunnel up", "start x"}},
      {"keywords are substrings: api", "network", false, "", {"tick", "rapid fetch"}},
      {"background", "background", false, "", {"tick"}},
      {"auth and ui", "authUi", false, "", {"step failed"}},
      {"an unknown preset keeps the last", "nonsense", false, "", {"step failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vm.setPreset(QString::fromLatin1(c.preset));
    vm.setIssuesOnly(c.issuesOnly);
    vm.setQuery(QString::fromUtf8(c.query));
    EXPECT_EQ(messages(vm), c.shown);
    EXPECT_EQ(vm.filteredCount(), c.shown.size());
    EXPECT_EQ(vm.totalCount(), 6);
  }
}

TEST_F(LogsViewModelTest, TheLimitCutsTheShownRowsAndTheButtonsFollow) {
  QList<DiagnosticsEntry> entries;
  for (int i = 0; i < 200; ++i) entries << entry(i, DiagnosticsLogLevel::info, "Core", QStringLiteral("line %1").arg(i));
  entries << entry(300, DiagnosticsLogLevel::info, "Other", "unrelated");
  source.setEntries(entries);
  vm.setPreset(QStringLiteral("coreOnly"));
  struct Case {
    int limit;
    int filtered;
    int shown;
  };
  // With 200 rows matching, a limit of 300 or 600 shows all of them and 150 or 50 cuts; 77 is not
  // accepted and leaves the previous 50 in force.
  const Case cases[] = {{150, 200, 150}, {300, 200, 200}, {50, 200, 50}, {77, 200, 50}, {600, 200, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    vm.setVisibleLimit(c.limit);
    EXPECT_EQ(vm.filteredCount(), c.filtered);
    EXPECT_EQ(vm.shownCount(), c.shown);
    EXPECT_EQ(vm.totalCount(), 201);
  }
  EXPECT_EQ(vm.rows()->index(0).data(LogRowsModel::MessageRole).toString(), QStringLiteral("line 199"));

  // A query matching nothing empties the shown rows, which disables copy, while clear stays
  // possible as long as the log itself has entries.
  vm.setQuery(QStringLiteral("zzz"));
  EXPECT_EQ(vm.shownCount(), 0);
  EXPECT_FALSE(vm.canCopy());
  EXPECT_TRUE(vm.canClear());
  source.setEntries({});
  EXPECT_FALSE(vm.canClear());
}

TEST(LogsRules, SanitisesTheMessageEnd) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The cases fit trimming trailing whitespace, dropping one final dot and trimming again: done .
  // loses its space, the dot, then the space before it; done.. keeps one dot.
  const Case cases[] = {{"done.  ", "done"}, {"done..", "done."}, {"done . ", "done"}, {"a.. ", "a."},
                        {"plain", "plain"}, {"", ""},           {" . ", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ui::_sanitizeLogMessage(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
  }
}

TEST(LogsTexts, PicksTheLanguageThenEnglishThenTheKey) {
  struct Case {
    const char* language;
    const char* key;
    QVariantMap values;
    QString text;
  };
  // Portuguese falls back to English and an unknown key to itself. A braced placeholder takes the
  // named value; a null value gives an empty string and a missing one leaves the placeholder as
  // written.
  const Case cases[] = {
      {"de", "clear", {}, QStringLiteral("Loschen")},
      {"de", "empty", {}, QStringLiteral("Keine Logs fur die aktuellen Filter")},
      {"ru", "total", {}, QStringLiteral("Всего")},
      {"es", "preset_background", {}, QStringLiteral("Segundo plano")},
      {"pt", "title", {}, QStringLiteral("Diagnostics Logs")},
      {"en", "no_such_key", {}, QStringLiteral("no_such_key")},
      {"en", "copied_count", {{"count", 3}}, QStringLiteral("Copied 3 log entries to clipboard")},
      {"de", "copied_count", {{"count", QVariant()}}, QStringLiteral(" Log-Eintrage in Zwischenablage kopiert")},
      {"en", "copied_count", {}, QStringLiteral("Copied {count} log entries to clipboard")},
      {"de", "export_failed", {{"error", "disk full"}},
       QStringLiteral("Log-Datei konnte nicht exportiert werden: disk full")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(LogsI18n::of(QString::fromLatin1(c.language)).t(QString::fromLatin1(c.key), c.values), c.text);
  }
  // The texts added for failures exist in every language.
  for (const char* key : {"clear_failed", "copy_failed", "export_failed"}) {
    // Four languages giving four different texts shows none of the failure keys falls back to
    // English.
    QSet<QString> seen;
    for (const char* language : {"en", "ru", "es", "de"}) {
      seen.insert(LogsI18n::of(QString::fromLatin1(language)).t(QString::fromLatin1(key)));
    }
    EXPECT_EQ(seen.size(), 4) << key;
  }
}

TEST_F(LogsViewModelTest, CopyPutsTheShownRowsOnTheClipboardAndChecksIt) {
  source.setEntries({entry(0, DiagnosticsLogLevel::info, "Core", "first."),
                     entry(1, DiagnosticsLogLevel::warn, "Net", "second  ")});
  // Timestamps are written in local time with milliseconds, so the expected payload is built the
  // same way rather than fixed.
  const QString local0 = kStart.toLocalTime().toString(Qt::ISODateWithMs);
  const QString local1 = kStart.addSecs(1).toLocalTime().toString(Qt::ISODateWithMs);
  // Newest first, one line per entry joined by newlines with none at the end, the level in
  // capitals and each message sanitised: first. loses its dot, second its spaces.
  const QString payload = local1 + " | WARN | Net | second\n" + local0 + " | INFO | Core | first";

  vm.copyShown();
  EXPECT_EQ(clipboardWrites, QStringList{payload});
  EXPECT_EQ(lastMessage(), QStringLiteral("Copied 2 log entries to clipboard"));

  // The clipboard took something else (another program, or no clipboard at all).
  for (const QString& readBack : {QString(), QStringLiteral("other")}) {
    // After writing, the view model reads the clipboard back; an empty or different read-back
    // counts as a failure, giving three messages in all: one success, two failures.
    clipboardReadBack = readBack;
    vm.copyShown();
    EXPECT_EQ(lastMessage(), QStringLiteral("Could not copy the log entries to the clipboard"));
  }
  EXPECT_EQ(messagesShown.size(), 3);
}

TEST_F(LogsViewModelTest, ExportWritesAnOwnerOnlyFileNamedByPresetAndTime) {
  source.setEntries({entry(0, DiagnosticsLogLevel::info, "Core", "first."),
                     entry(1, DiagnosticsLogLevel::error, "VpnCore", "second")});
  vm.setPreset(QStringLiteral("coreOnly"));
  // The name joins the preset and the fake clock's time, with hyphens where the time has colons.
  const QString expectedPath = dir.file(QStringLiteral("tamrik_logs_coreOnly_2026-03-04T05-06-07.089Z.log"));
  // Someone planted a link at the name, pointing at a file of the user's.
  const QString victim = dir.file(QStringLiteral("victim"));
  test::writeAll(victim, "precious");
  // A symbolic link at the target name points at an unrelated file; the test expects the export to
  // put a regular file there and leave the linked file alone.
  ASSERT_TRUE(QFile::link(victim, expectedPath));

  vm.exportShown();
  ASSERT_EQ(messagesShown.size(), 1);
  EXPECT_EQ(messagesShown.last().text, QStringLiteral("Exported log file: ") + expectedPath);
  // Success shows the full path for 5000 ms.
  EXPECT_EQ(messagesShown.last().durationMs, 5000);
  const QFileInfo file(expectedPath);
  EXPECT_FALSE(file.isSymLink());
  EXPECT_EQ(test::readAll(victim), QByteArray("precious"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(expectedPath).constData(), &st), 0);
  // Only the owner may read and write the exported file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const QByteArray content = test::readAll(expectedPath);
  // The content equals the payload builder's output for the shown rows; the ERROR line is followed
  // by the older entry's line.
  EXPECT_EQ(QString::fromUtf8(content), ui::_buildLogPayload(vm.shownEntries()));
  EXPECT_FALSE(content.endsWith('\n'));
  EXPECT_TRUE(content.contains(" | ERROR | VpnCore | second\n"));

  // The same name again replaces the file.
  vm.exportShown();
  // A second export to the same name overwrites the file with identical content.
  EXPECT_EQ(test::readAll(expectedPath), content);
}

TEST_F(LogsViewModelTest, ExportThatCannotWriteSaysWhyAndNamesNoPath) {
  source.setEntries({entry(0, DiagnosticsLogLevel::info, "Core", "x")});
  // A regular file named a-file makes the first case's folder impossible to create.
  test::writeAll(dir.file(QStringLiteral("a-file")), "x");
  struct Case {
    const char* name;
    QString folder;
    bool needsNonRoot;
  };
  const QString readOnly = dir.file(QStringLiteral("read-only"));
  QDir().mkpath(readOnly);
  // Owner read and execute only; write permission is restored after the loop.
  QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
  const Case cases[] = {
      // A folder that cannot be made: its parent is a file.
      {"under a file", dir.file(QStringLiteral("a-file/logs")), false},
      // A read-only file system, which binds root as well.
      {"read-only file system", QStringLiteral("/proc"), false},
      {"folder without write permission", readOnly, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Root ignores the missing write permission, so that case can only fail for other users.
    if (c.needsNonRoot && ::geteuid() == 0) continue;  // root writes there anyway
    messagesShown.clear();
    vm.setExportFolder(c.folder);
    vm.exportShown();
    ASSERT_EQ(messagesShown.size(), 1);
    const QString text = messagesShown.first().text;
    // Each failure gives exactly one message: the prefix plus a reason, never the file name, and
    // no exported file is left in the folder.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Could not export the log file: "))) << text.toStdString();
    EXPECT_GT(text.size(), QStringLiteral("Could not export the log file: ").size());
    EXPECT_FALSE(text.contains(QStringLiteral("tamrik_logs_"))) << text.toStdString();
    EXPECT_FALSE(QDir(c.folder).exists() && !QDir(c.folder).entryList({"tamrik_logs_*"}).isEmpty());
  }
  QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(LogsViewModelTest, ClearSaysClearedOnlyWhenTheLogWasCleared) {
  source.setEntries({entry(0, DiagnosticsLogLevel::info, "Core", "old")});
  // Clear runs asynchronously in the source; the failure text set here comes back after the
  // prefix, and the entries stay.
  source.clearFailure = QStringLiteral("Diagnostics log could not be deleted");
  vm.clearLog();
  ASSERT_TRUE(test::spinUntil([&] { return !messagesShown.isEmpty(); }));
  EXPECT_EQ(lastMessage(), QStringLiteral("Could not clear the diagnostics logs: Diagnostics log could not be deleted"));
  EXPECT_EQ(messages(vm), QStringList{"old"});

  source.clearFailure.clear();
  vm.clearLog();
  // Success empties the counts as well as showing the cleared message.
  ASSERT_TRUE(test::spinUntil([&] { return messagesShown.size() == 2; }));
  EXPECT_EQ(lastMessage(), QStringLiteral("Diagnostics logs cleared"));
  EXPECT_EQ(vm.totalCount(), 0);
  EXPECT_EQ(vm.shownCount(), 0);
}

TEST_F(LogsViewModelTest, AnOutcomeAfterThePageIsGoneIsDropped) {
  source.setEntries({entry(0, DiagnosticsLogLevel::info, "Core", "old")});
  auto page = std::make_unique<LogsViewModel>();
  int shown = 0;
  QObject::connect(page.get(), &LogsViewModel::message, [&] { ++shown; });
  page->setSource(&source);
  // holdClear keeps the clear pending while the page is destroyed; after release the source still
  // clears once, but no message reaches the handler.
  source.holdClear = true;
  page->clearLog();
  page.reset();
  source.releaseClear();
  ASSERT_TRUE(test::spinUntil([&] { return source.current.isEmpty(); }));
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(source.clearCalls, 1);
}

// New entries appear at the top while the page is open; the rows already shown
// stay where they are, so the feed does not jump.
TEST_F(LogsViewModelTest, NewEntriesGoOnTopAndTheRestStay) {
  source.setEntries({entry(0, DiagnosticsLogLevel::info, "Core", "a"), entry(1, DiagnosticsLogLevel::info, "Core", "a")});
  auto* rows = vm.rows();
  // The spies record every change the rows model signals, so an unchanged republish can be checked
  // to signal nothing.
  QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
  QSignalSpy inserts(rows, &QAbstractItemModel::rowsInserted);
  QSignalSpy removes(rows, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changes(rows, &QAbstractItemModel::dataChanged);

  source.setEntries(source.current);  // published again, unchanged
  EXPECT_EQ(resets.size() + inserts.size() + removes.size() + changes.size(), 0);

  source.append(entry(2, DiagnosticsLogLevel::warn, "Net", "b"));
  EXPECT_EQ(messages(vm), (QStringList{"b", "a", "a"}));
  ASSERT_EQ(inserts.size(), 1);
  // The rowsInserted arguments are parent, first and last, so the new row went in alone at index
  // 0.
  EXPECT_EQ(inserts.first().at(1).toInt(), 0);
  EXPECT_EQ(inserts.first().at(2).toInt(), 0);
  EXPECT_EQ(resets.size() + removes.size() + changes.size(), 0);

  // The oldest drops out of the log (it keeps 600): one removal at the bottom.
  source.setEntries(source.current.mid(1));
  // Dropping the oldest entry removes a single row at the bottom and keeps the rest without a
  // reset.
  EXPECT_EQ(messages(vm), (QStringList{"b", "a"}));
  EXPECT_EQ(removes.size(), 1);
  EXPECT_EQ(resets.size(), 0);
}

TEST_F(LogsViewModelTest, AFreshPageStartsWithTheDefaults) {
  vm.setPreset(QStringLiteral("network"));
  vm.setVisibleLimit(600);
  vm.setIssuesOnly(true);
  vm.setQuery(QStringLiteral("x"));
  // Settings live in each instance; a new view model starts with preset all, limit 150,
  // issues-only off and an empty query.
  LogsViewModel reopened;
  EXPECT_EQ(reopened.preset(), QStringLiteral("all"));
  EXPECT_EQ(reopened.visibleLimit(), 150);
  EXPECT_FALSE(reopened.issuesOnly());
  EXPECT_EQ(reopened.query(), QString());
}

TEST_F(LogsViewModelTest, StatusFollowsTheLog) {
  EXPECT_EQ(vm.status(), QStringLiteral("ready"));
  source.setStatus(QStringLiteral("failed"), QStringLiteral("Application support folder not available"));
  // Status and error come from the source, the error behind the load prefix; a view model with no
  // source reports loading.
  EXPECT_EQ(vm.status(), QStringLiteral("failed"));
  EXPECT_EQ(vm.loadError(),
            QStringLiteral("Failed to load diagnostics logger: Application support folder not available"));
  LogsViewModel without;
  EXPECT_EQ(without.status(), QStringLiteral("loading"));
}
