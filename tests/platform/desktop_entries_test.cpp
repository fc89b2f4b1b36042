/*
 * Tests desktop-entry handling: reading one entry's main group, splitting an Exec line into
 * arguments, and scanning user and system application folders into one row per found program. The
 * scan tests build a throwaway host with DesktopHost, put executables in its bin folder and entry
 * files in its user and system folders, then compare scanDesktopApplications with an expected
 * list. Each test makes its own host on a fresh temporary folder, so files from one test never
 * reach another.
 */
#include "platform/desktop_entries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>

#include "support/temp_dir.h"

using namespace tamrik;

namespace {

// A small host: a user and a system application folder, and one folder of
// programs on the search path.
class DesktopHost {
 public:
  // The folders exist before anything is written: program() writes straight into bin and "opt/My
  // App/bin", and the space in the latter is what forces tool.desktop to quote its Exec path.
  DesktopHost() {
    QDir(dir.path()).mkpath(QStringLiteral("user"));
    QDir(dir.path()).mkpath(QStringLiteral("system"));
    QDir(dir.path()).mkpath(QStringLiteral("bin"));
    QDir(dir.path()).mkpath(QStringLiteral("opt/My App/bin"));
  }

  QString user() const { return dir.file(QStringLiteral("user")); }
  QString system() const { return dir.file(QStringLiteral("system")); }
  QString bin() const { return dir.file(QStringLiteral("bin")); }
  QString path(const QString& relative) const { return dir.file(relative); }

  // An executable file at a path under the host.
  void program(const QString& relative) const {
    const QString file = dir.file(relative);
    // The content only has to exist; the owner execute bit set next is what the noexec case takes
    // away to make a file that is found but cannot run.
    test::writeAll(file, "#!/bin/true\n");
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // QFile::link(target, linkName) makes a symbolic link at the relative path; the scan expects
  // foo's row under the target name foo.real, but snappy's row under the link's own name.
  void link(const QString& relative, const QString& target) const { QFile::link(target, dir.file(relative)); }

  void entry(const QString& folder, const QString& fileName, const QString& body) const {
    // fileName may hold a subfolder, as "vendor/shared.desktop", so its parent folder is made
    // before writing.
    QDir(folder).mkpath(QFileInfo(QDir(folder).filePath(fileName)).absolutePath());
    test::writeAll(QDir(folder).filePath(fileName), body.toUtf8());
  }

  // The user folder is listed before the system folder, which the expected row order and the
  // user-wins cases depend on; bin is the only search folder, so a bare Exec name resolves only
  // there.
  DesktopApplicationSources sources() const { return {{user(), system()}, {bin()}}; }

 private:
  test::TempDir dir;
};

// extra goes in verbatim after Exec, so it must end in its own newline; app("Foo", "foo %F") gives
// "[Desktop Entry]\nType=Application\nName=Foo\nExec=foo %F\n".
QString app(const QString& name, const QString& exec, const QString& extra = {}) {
  return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n%3").arg(name, exec, extra);
}

}  // namespace

TEST(DesktopEntryParse, ReadsTheMainGroupWithEscapesAndTheLocalisedName) {
  const QByteArray content =
      "# comment\n"
      "[Desktop Entry]\r\n"
      "Type = Application\n"
      "Name=Foo, Bar; Baz\n"
      "Name[de]=F\\su\\\\r\n"
      "Name[ru]=\n"
      "Exec=foo\n"
      "Exec=second is ignored\n"
      "NoDisplay=false\n"
      "Hidden=true\n"
      "[Desktop Action New]\n"
      "Name=Not this one\n"
      "NoDisplay=true\n";
  // The checks below show the leading comment and the CRLF group line are accepted, spaces around
  // "=" are trimmed, the first Exec wins over the later one, and keys of the later [Desktop Action
  // New] group do not replace the main group's Name or NoDisplay.
  const auto en = parseDesktopEntry(content);
  ASSERT_TRUE(en);
  EXPECT_EQ(en->type, QStringLiteral("Application"));
  EXPECT_EQ(en->name, QStringLiteral("Foo, Bar; Baz"));
  EXPECT_EQ(en->exec, QStringLiteral("foo"));
  EXPECT_FALSE(en->noDisplay);
  EXPECT_TRUE(en->hidden);
  // "\s" becomes a space and the doubled backslash one backslash, so the result is "F u" followed
  // by a literal backslash and r, not a carriage return.
  EXPECT_EQ(parseDesktopEntry(content, QStringLiteral("de"))->name, QStringLiteral("F u\\r"));
  // An empty localised name falls back to the plain one.
  EXPECT_EQ(parseDesktopEntry(content, QStringLiteral("ru"))->name, QStringLiteral("Foo, Bar; Baz"));
  // Content with no [Desktop Entry] group, or none at all, gives no entry.
  EXPECT_FALSE(parseDesktopEntry("[Other]\nName=x\n"));
  EXPECT_FALSE(parseDesktopEntry(""));
}

TEST(DesktopEntryExec, SplitsQuotesEscapesAndFieldCodes) {
  struct Case {
    const char* exec;
    std::optional<QStringList> args;
  };
  const Case cases[] = {
      {"\"/opt/My App/bin/Tool\" --flag %U", QStringList{"/opt/My App/bin/Tool", "--flag"}},
      {"/usr/bin/foo --x=\"a b\" %U", QStringList{"/usr/bin/foo", "--x=a b"}},
      {"prog \"say \\\"hi\\\" \\$HOME \\`x\\` \\\\\"", QStringList{"prog", "say \"hi\" $HOME `x` \\"}},
      {"prog 100%% %f%F", QStringList{"prog", "100%"}},
      {"prog --file=%f \"\" %i %c %k", QStringList{"prog", "--file=", ""}},
      {"  prog\t  a  ", QStringList{"prog", "a"}},
      {"prog \"open", std::nullopt},
      {"", QStringList{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(splitExecLine(QString::fromUtf8(c.exec)), c.args);
  }
}

TEST(DesktopEntryScan, OneRowPerFoundProgramWithTheUsersEntryFirst) {
  DesktopHost host;
  host.program(QStringLiteral("opt/My App/bin/Tool"));
  host.program(QStringLiteral("bin/foo.real"));
  host.link(QStringLiteral("bin/foo"), host.path(QStringLiteral("bin/foo.real")));
  host.program(QStringLiteral("bin/prog"));
  host.program(QStringLiteral("bin/plain"));
  host.program(QStringLiteral("bin/Mixed.Case"));
  host.program(QStringLiteral("bin/flatpak"));
  host.program(QStringLiteral("bin/sh"));
  host.program(QStringLiteral("bin/snap"));
  host.link(QStringLiteral("bin/snappy"), host.path(QStringLiteral("bin/snap")));
  host.program(QStringLiteral("bin/shadowed"));
  host.program(QStringLiteral("bin/user-choice"));
  host.program(QStringLiteral("bin/not-executable"));
  // The execute bit set by program() is taken off again, so noexec.desktop names a file that
  // exists but cannot run.
  QFile::setPermissions(host.path(QStringLiteral("bin/not-executable")), QFile::ReadOwner | QFile::WriteOwner);

  struct Case {
    const char* folder;  // "user" or "system"
    const char* file;
    QString body;
  };
  // This absolute path has a space, so tool.desktop quotes it; the row's id is just the file name
  // Tool.
  const QString tool = host.path(QStringLiteral("opt/My App/bin/Tool"));
  const Case cases[] = {
      {"system", "tool.desktop", app(QStringLiteral("My Tool"), QStringLiteral("\"%1\" --flag %U").arg(tool))},
      {"system", "foo.desktop", app(QStringLiteral("Foo"), QStringLiteral("foo %F"))},
      {"system", "names.desktop", app(QStringLiteral("Foo, Bar; Baz"), QStringLiteral("plain"))},
      {"system", "case.desktop", app(QStringLiteral("Case"), QStringLiteral("Mixed.Case"))},
      {"system", "env.desktop", app(QStringLiteral("With Env"), QStringLiteral("env A=1 B=\"x y\" prog --go"))},
      {"system", "prog-again.desktop", app(QStringLiteral("Prog Twice"), QStringLiteral("prog --other"))},
      {"system", "tg.desktop",
       app(QStringLiteral("Telegram Flatpak"),
           QStringLiteral("flatpak run --branch=stable --command=tg --file-forwarding org.x @@u %U @@"))},
      {"system", "flatpak-bare.desktop", app(QStringLiteral("No Command"), QStringLiteral("flatpak run org.y"))},
      {"system", "shell.desktop", app(QStringLiteral("Shell Line"), QStringLiteral("sh -c \"prog; other\""))},
      {"system", "snappy.desktop", app(QStringLiteral("Snapped"), QStringLiteral("snappy"))},
      {"system", "nodisplay.desktop", app(QStringLiteral("No Display"), QStringLiteral("plain"), "NoDisplay=true\n")},
      {"system", "hidden.desktop", app(QStringLiteral("Hidden"), QStringLiteral("plain"), "Hidden=true\n")},
      {"system", "link.desktop", QStringLiteral("[Desktop Entry]\nType=Link\nName=A Link\nURL=http://127.0.0.1/\n")},
      {"system", "noname.desktop", QStringLiteral("[Desktop Entry]\nType=Application\nExec=plain\n")},
      {"system", "tryexec.desktop", app(QStringLiteral("Try"), QStringLiteral("plain"), "TryExec=missing-program\n")},
      {"system", "missing.desktop", app(QStringLiteral("Missing"), QStringLiteral("missing-program"))},
      {"system", "noexec.desktop", app(QStringLiteral("Not Executable"), QStringLiteral("not-executable"))},
      {"system", "relative.desktop", app(QStringLiteral("Relative"), QStringLiteral("bin/plain"))},
      {"system", "open-quote.desktop", app(QStringLiteral("Open Quote"), QStringLiteral("\"prog"))},
      // The user's entry of the same id wins, even when it hides the system's.
      {"system", "shared.desktop", app(QStringLiteral("System Choice"), QStringLiteral("shadowed"))},
      {"user", "shared.desktop", app(QStringLiteral("User Choice"), QStringLiteral("user-choice"))},
      {"system", "off.desktop", app(QStringLiteral("Switched Off"), QStringLiteral("shadowed"))},
      {"user", "off.desktop", app(QStringLiteral("Switched Off"), QStringLiteral("shadowed"), "Hidden=true\n")},
      // A subfolder's entry has the id "vendor-shared.desktop": not the same id.
      {"system", "vendor/shared.desktop", app(QStringLiteral("Vendor"), QStringLiteral("user-choice"))},
  };
  for (const auto& c : cases) {
    host.entry(QString::fromLatin1(c.folder) == QStringLiteral("user") ? host.user() : host.system(),
               QString::fromLatin1(c.file), c.body);
  }
  // Too big to be an entry.
  host.entry(host.system(), QStringLiteral("huge.desktop"),
             app(QStringLiteral("Huge"), QStringLiteral("plain")) + QString(70 * 1024, u'#'));

  // Ids are the resolved program's file name, names come from the entry. Rows are absent for the
  // Link type, NoDisplay, Hidden, a missing Name, a missing TryExec program, a missing or
  // non-executable program, a relative path with a slash, an unclosed quote, flatpak without
  // --command and the "sh -c" line. The env prefix and its assignments are skipped to reach prog;
  // the flatpak --command value becomes the id tg. The system folder's rows follow file-name
  // order: case, env, foo, names, snappy, tg, tool.
  const QList<DesktopApplication> expected = {
      // user folder
      {QStringLiteral("user-choice"), QStringLiteral("User Choice")},
      // system folder, in file-name order
      {QStringLiteral("Mixed.Case"), QStringLiteral("Case")},
      {QStringLiteral("prog"), QStringLiteral("With Env")},
      {QStringLiteral("foo.real"), QStringLiteral("Foo")},
      {QStringLiteral("plain"), QStringLiteral("Foo, Bar; Baz")},
      {QStringLiteral("snappy"), QStringLiteral("Snapped")},
      {QStringLiteral("tg"), QStringLiteral("Telegram Flatpak")},
      {QStringLiteral("Tool"), QStringLiteral("My Tool")},
  };
  // Only one row per program: env.desktop sorts before prog-again.desktop, so prog is "With Env";
  // plain keeps "Foo, Bar; Baz" from names.desktop; user-choice appears once despite the vendor
  // entry; the user's Hidden off.desktop removes shadowed altogether.
  EXPECT_EQ(scanDesktopApplications(host.sources()), expected);
}

TEST(DesktopEntryScan, MissingFoldersGiveNothing) {
  DesktopHost host;
  // A folder that does not exist and an empty folder path both give no rows rather than failing.
  EXPECT_TRUE(scanDesktopApplications({{host.path(QStringLiteral("none")), QString()}, {host.bin()}}).isEmpty());
}

TEST(DesktopEntryScan, PicksTheNameOfTheLanguage) {
  DesktopHost host;
  host.program(QStringLiteral("bin/plain"));
  host.entry(host.user(), QStringLiteral("a.desktop"),
             app(QStringLiteral("Settings"), QStringLiteral("plain"), "Name[de]=Einstellungen\n"));
  // The second argument is the language: "de" picks Name[de], while "es" has no such key and falls
  // back to the plain Name.
  EXPECT_EQ(scanDesktopApplications(host.sources(), QStringLiteral("de")).value(0).name,
            QStringLiteral("Einstellungen"));
  EXPECT_EQ(scanDesktopApplications(host.sources(), QStringLiteral("es")).value(0).name, QStringLiteral("Settings"));
}

// Browsers keep their web apps as entries that run the browser itself: such a
// shortcut ("YouTube") must not name the browser's row, wherever it lies.
TEST(DesktopEntryScan, TheProgramsOwnEntryNamesItsRowNotAWebAppShortcut) {
  DesktopHost host;
  for (const char* program : {"google-chrome", "firefox", "chromium", "editor", "Viewer"})
    host.program(QStringLiteral("bin/") + QString::fromLatin1(program));
  struct Case {
    const char* folder;
    const char* file;
    QString body;
  };
  const Case cases[] = {
      // The shortcut is the user's and sorts first; the browser's entry is the system's.
      {"user", "chrome-abcdefgh-Default.desktop",
       app(QStringLiteral("YouTube"), QStringLiteral("google-chrome --profile-directory=Default --app-id=abcdefgh"))},
      {"system", "google-chrome.desktop", app(QStringLiteral("Google Chrome"), QStringLiteral("google-chrome %U"))},
      {"user", "a-mail.desktop", app(QStringLiteral("Mail"), QStringLiteral("firefox --new-window https://mail.example"))},
      {"system", "firefox-private.desktop", app(QStringLiteral("Firefox Private"), QStringLiteral("firefox --private %u"))},
      {"system", "org.mozilla.firefox.desktop", app(QStringLiteral("Firefox"), QStringLiteral("firefox %u"))},
      // Only shortcuts run it: the program's own name.
      {"user", "chromium-app.desktop", app(QStringLiteral("Calendar"), QStringLiteral("chromium --app=https://cal.example"))},
      {"user", "chromium-app2.desktop", app(QStringLiteral("Chat"), QStringLiteral("chromium --app-id xyz"))},
      // Two entries run it plainly, neither by its name: the first.
      {"system", "a-editor-new.desktop", app(QStringLiteral("New Document"), QStringLiteral("editor --new"))},
      {"system", "b-editor-tools.desktop", app(QStringLiteral("Editor Tools"), QStringLiteral("editor --tools"))},
      // The file name decides over an earlier plain entry.
      {"user", "a-viewer-slides.desktop", app(QStringLiteral("Slides"), QStringLiteral("Viewer --slides"))},
      {"system", "org.example.Viewer.desktop", app(QStringLiteral("Viewer"), QStringLiteral("Viewer %F"))},
  };
  // The folder string picks the user or the system folder of the host.
  for (const auto& c : cases) {
    host.entry(QString::fromLatin1(c.folder) == QStringLiteral("user") ? host.user() : host.system(),
               QString::fromLatin1(c.file), c.body);
  }
  QMap<QString, QString> names;
  const QList<DesktopApplication> apps = scanDesktopApplications(host.sources());
  // A map keeps one value per id, so the size check below proves no program got two rows.
  for (const DesktopApplication& a : apps) names.insert(a.id, a.name);
  EXPECT_EQ(apps.size(), names.size());  // one row per program
  // google-chrome, firefox and Viewer take the name of the entry whose file name is the program's
  // name, alone or as the last dotted part, over earlier user shortcuts; chromium has only --app
  // and --app-id shortcuts, so its row shows the program's file name; editor has two plain
  // entries, neither named after it, so the first by order, a-editor-new, names it.
  const QMap<QString, QString> expected = {{QStringLiteral("google-chrome"), QStringLiteral("Google Chrome")},
                                           {QStringLiteral("firefox"), QStringLiteral("Firefox")},
                                           {QStringLiteral("chromium"), QStringLiteral("chromium")},
                                           {QStringLiteral("editor"), QStringLiteral("New Document")},
                                           {QStringLiteral("Viewer"), QStringLiteral("Viewer")}};
  EXPECT_EQ(names, expected);
}
