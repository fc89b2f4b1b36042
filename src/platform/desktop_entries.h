#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tamrik {

// The installed applications of a Linux desktop, read from the desktop entries
// of the XDG application folders. Nothing here runs a program: entries are
// only read, and programs are only looked up on disk.

// One application as the bypass lists know it.
struct DesktopApplication {
  // The file name of the program the entry runs, after links are resolved, as
  // the proxy core sees the process ("vim.basic" for vim on Debian). Case kept.
  QString id;
  QString name;

  bool operator==(const DesktopApplication&) const = default;
};

// Where the scan looks.
struct DesktopApplicationSources {
  // Application folders in precedence order: an entry in an earlier folder
  // hides the entry of the same desktop-file id in a later one.
  QStringList folders;
  // Folders a program name without a slash is looked up in; empty: PATH.
  QStringList searchPath;

  // The user's folder first, then the system's (XDG_DATA_HOME, XDG_DATA_DIRS).
  static DesktopApplicationSources fromSystem();
};

// The keys of an entry's [Desktop Entry] group that the scan uses, with their
// values unescaped.
struct DesktopEntry {
  QString type;
  QString name;  // the localised name when one for the language exists
  QString exec;
  QString tryExec;
  bool noDisplay = false;
  bool hidden = false;
};

// Reads the [Desktop Entry] group of a file's content; none without one.
// `languageCode` picks Name[code] over Name.
std::optional<DesktopEntry> parseDesktopEntry(const QByteArray& content, const QString& languageCode = {});

// Splits an Exec value into its arguments: double quotes group, and inside
// them a backslash escapes '"', '`', '$' and '\'. Field codes (%f, %U, …) are
// dropped, "%%" becomes "%". None when a quote is left open.
std::optional<QStringList> splitExecLine(const QString& exec);

// The applications of every shown entry of type Application whose program is
// found, one per program, in scan order. The program's own entry names it: one
// whose file name is the program's, else one that runs it without a web page or
// an app id of its own (a browser's web-app shortcut never names the browser);
// among equals the first in precedence order. A program only such shortcuts
// run is named by its file name. Files over 64 KiB are skipped unread.
QList<DesktopApplication> scanDesktopApplications(const DesktopApplicationSources& sources,
                                                  const QString& languageCode = {});

}  // namespace tamrik
