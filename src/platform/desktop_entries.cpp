#include "platform/desktop_entries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QStandardPaths>

#include "platform/folder_names.h"

namespace tamrik {

namespace {

constexpr qint64 kMaxEntryBytes = 64 * 1024;

// The general escapes of a string value. Others (such as \" in Exec) stay as
// they are for the next stage.
QString unescapeValue(const QString& raw) {
  QString out;
  out.reserve(raw.size());
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const QChar c = raw[i];
    if (c != u'\\' || i + 1 == raw.size()) {
      out.append(c);
      continue;
    }
    const QChar next = raw[i + 1];
    switch (next.unicode()) {
      case 's': out.append(u' '); break;
      case 'n': out.append(u'\n'); break;
      case 't': out.append(u'\t'); break;
      case 'r': out.append(u'\r'); break;
      case '\\': out.append(u'\\'); break;
      default: out.append(c).append(next); break;
    }
    ++i;
  }
  return out;
}

bool isFieldCode(QChar c) {
  // The current codes and the deprecated ones, all of which expand to nothing
  // or to things the scan does not need.
  return QStringView(u"fFuUickdDnNvm").contains(c);
}

QString baseName(const QString& program) { return QFileInfo(program).fileName(); }

// The program an absolute path or a name on the search path stands for, or an
// empty text when there is no such executable file.
QString locateProgram(const QString& program, const QStringList& searchPath) {
  if (program.isEmpty()) return {};
  QString path;
  if (program.contains(u'/')) {
    if (!QDir::isAbsolutePath(program)) return {};
    path = program;
  } else {
    path = QStandardPaths::findExecutable(program, searchPath);
  }
  const QFileInfo info(path);
  if (path.isEmpty() || !info.isFile() || !info.isExecutable()) return {};
  return path;
}

// The process name an entry's program runs under, as far as it can be told
// without running anything; empty when it cannot.
QString processNameOf(const QStringList& args, const QStringList& searchPath) {
  qsizetype i = 0;
  if (!args.isEmpty() && baseName(args[0]) == QStringLiteral("env")) {
    // env [-i] [-u NAME] [NAME=VALUE]… program
    i = 1;
    while (i < args.size()) {
      const QString& a = args[i];
      if (a == QStringLiteral("-u") || a == QStringLiteral("--unset")) {
        i += 2;
      } else if (a == QStringLiteral("-i") || a == QStringLiteral("-") || a == QStringLiteral("--ignore-environment") ||
                 a.startsWith(QStringLiteral("--unset=")) || (!a.startsWith(u'-') && a.contains(u'='))) {
        ++i;
      } else {
        break;
      }
    }
  }
  if (i >= args.size()) return {};
  const QString program = args[i];
  const QString name = baseName(program);

  if (name == QStringLiteral("flatpak")) {
    // The sandboxed command names the process; the launcher itself does not.
    if (i + 1 >= args.size() || args[i + 1] != QStringLiteral("run")) return {};
    for (qsizetype k = i + 2; k < args.size() && args[k].startsWith(u'-'); ++k) {
      if (args[k].startsWith(QStringLiteral("--command="))) return baseName(args[k].mid(10));
    }
    return {};
  }
  // A shell line runs under the shell's name, which says nothing about the app.
  static const QSet<QString> shells{QStringLiteral("sh"), QStringLiteral("bash"), QStringLiteral("dash"),
                                    QStringLiteral("zsh")};
  if (shells.contains(name)) return {};

  const QString path = locateProgram(program, searchPath);
  if (path.isEmpty()) return {};
  const QString resolved = QFileInfo(path).canonicalFilePath();
  const QString resolvedName = baseName(resolved);
  // A snap's command links to the snap launcher, which then starts the real
  // program under the command's own name.
  if (resolvedName.isEmpty() || resolvedName == QStringLiteral("snap")) return baseName(path);
  return resolvedName;
}

// Whether an entry starts its program on something of its own rather than as
// the program: a web page or a web app ("--app-id=…", "--app=https://…"), as
// the shortcuts a browser writes for its web apps do.
bool opensSomethingElse(const QStringList& args) {
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a.contains(QStringLiteral("://"))) return true;
    if (a == QStringLiteral("--app-id") || a.startsWith(QStringLiteral("--app-id=")) || a == QStringLiteral("--app") ||
        a.startsWith(QStringLiteral("--app="))) {
      return true;
    }
  }
  return false;
}

// Whether the entry's desktop-file id names the program: "firefox.desktop" or
// the reverse-DNS "org.mozilla.firefox.desktop" for "firefox".
bool fileNamesProgram(const QString& fileId, const QString& program) {
  QString stem = fileId;
  if (stem.endsWith(QStringLiteral(".desktop"))) stem.chop(8);
  if (stem.compare(program, Qt::CaseInsensitive) == 0) return true;
  const qsizetype dot = stem.lastIndexOf(u'.');
  return dot >= 0 && QStringView(stem).mid(dot + 1).compare(program, Qt::CaseInsensitive) == 0;
}

// How well an entry names the program it runs: its own entry (by its file name,
// or by running the program without a page or app of its own) beats one that
// only starts a page or a web app in it, which never names the program.
int namingRank(const QString& fileId, const QString& program, const QStringList& args) {
  return (fileNamesProgram(fileId, program) ? 2 : 0) + (opensSomethingElse(args) ? 0 : 1);
}

std::optional<QByteArray> readEntryFile(const QString& path) {
  QFile file(path);
  if (file.size() > kMaxEntryBytes || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.read(kMaxEntryBytes + 1);
  if (bytes.size() > kMaxEntryBytes) return std::nullopt;
  return bytes;
}

}  // namespace

DesktopApplicationSources DesktopApplicationSources::fromSystem() {
  return {QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation), {}};
}

std::optional<DesktopEntry> parseDesktopEntry(const QByteArray& content, const QString& languageCode) {
  const QString text = QString::fromUtf8(content);
  const QString localisedName = languageCode.isEmpty() ? QString() : QStringLiteral("Name[%1]").arg(languageCode);
  bool inGroup = false;
  bool seenGroup = false;
  QMap<QString, QString> values;
  for (QStringView line : QStringView(text).split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    const QStringView trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'#')) continue;
    if (trimmed.startsWith(u'[')) {
      if (inGroup) break;  // only the main group counts
      inGroup = trimmed == u"[Desktop Entry]";
      seenGroup = seenGroup || inGroup;
      continue;
    }
    if (!inGroup) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq <= 0) continue;
    const QString key = line.left(eq).trimmed().toString();
    if (values.contains(key)) continue;  // a repeated key keeps its first value
    values.insert(key, unescapeValue(line.mid(eq + 1).trimmed().toString()));
  }
  if (!seenGroup) return std::nullopt;
  DesktopEntry entry;
  entry.type = values.value(QStringLiteral("Type"));
  entry.name = localisedName.isEmpty() ? QString() : values.value(localisedName);
  if (entry.name.isEmpty()) entry.name = values.value(QStringLiteral("Name"));
  entry.exec = values.value(QStringLiteral("Exec"));
  entry.tryExec = values.value(QStringLiteral("TryExec"));
  entry.noDisplay = values.value(QStringLiteral("NoDisplay")) == QStringLiteral("true");
  entry.hidden = values.value(QStringLiteral("Hidden")) == QStringLiteral("true");
  return entry;
}

std::optional<QStringList> splitExecLine(const QString& exec) {
  QStringList args;
  QString current;
  bool inArg = false;        // something (even "") was started
  bool quoted = false;       // inside double quotes now
  bool onlyFieldCodes = true;  // the argument so far is made of field codes alone
  auto finish = [&] {
    if (inArg && !(current.isEmpty() && onlyFieldCodes)) args.append(current);
    current.clear();
    inArg = false;
    onlyFieldCodes = true;
  };
  for (qsizetype i = 0; i < exec.size(); ++i) {
    const QChar c = exec[i];
    if (quoted) {
      if (c == u'"') {
        quoted = false;
      } else if (c == u'\\' && i + 1 < exec.size() && QStringView(u"\"`$\\").contains(exec[i + 1])) {
        current.append(exec[++i]);
      } else {
        current.append(c);
      }
      continue;
    }
    if (c == u' ' || c == u'\t' || c == u'\n') {
      finish();
      continue;
    }
    inArg = true;
    if (c == u'"') {
      quoted = true;
      onlyFieldCodes = false;
    } else if (c == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%') {
      current.append(u'%');
      onlyFieldCodes = false;
      ++i;
    } else if (c == u'%' && i + 1 < exec.size() && isFieldCode(exec[i + 1])) {
      ++i;
    } else {
      current.append(c);
      onlyFieldCodes = false;
    }
  }
  if (quoted) return std::nullopt;
  finish();
  return args;
}

QList<DesktopApplication> scanDesktopApplications(const DesktopApplicationSources& sources,
                                                  const QString& languageCode) {
  QList<DesktopApplication> apps;
  QSet<QString> seenFileIds;
  // Per program: its row, and the rank of the entry that named it.
  QHash<QString, std::pair<qsizetype, int>> rows;
  for (const QString& folder : sources.folders) {
    const QDir root(folder);
    if (folder.isEmpty() || !root.exists()) continue;
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      if (nameMatches(it.fileName(), QString(), QStringLiteral(".desktop"))) files.append(file);
    }
    files.sort();
    for (const QString& file : files) {
      // The desktop-file id: the path under the folder with "/" as "-". The
      // first folder holding an id decides it, even with a hidden entry: that
      // is how a user switches off a system entry.
      const QString fileId = root.relativeFilePath(file).replace(u'/', u'-');
      if (seenFileIds.contains(fileId)) continue;
      seenFileIds.insert(fileId);

      const auto content = readEntryFile(file);
      if (!content) continue;
      const auto entry = parseDesktopEntry(*content, languageCode);
      if (!entry || entry->type != QStringLiteral("Application") || entry->noDisplay || entry->hidden) continue;
      if (entry->name.isEmpty() || entry->exec.isEmpty()) continue;
      if (!entry->tryExec.isEmpty() && locateProgram(entry->tryExec, sources.searchPath).isEmpty()) continue;
      const auto args = splitExecLine(entry->exec);
      if (!args || args->isEmpty()) continue;
      const QString id = processNameOf(*args, sources.searchPath);
      if (id.isEmpty()) continue;
      // Several entries may run one program (a browser and the web apps it
      // keeps as shortcuts): the program's own entry names its row, the first
      // in precedence order among equals. A row only shortcuts found is named
      // after the program itself.
      const int rank = namingRank(fileId, id, *args);
      const QString name = rank > 0 ? entry->name : id;
      const auto known = rows.constFind(id);
      if (known == rows.constEnd()) {
        rows.insert(id, {apps.size(), rank});
        apps.append({id, name});
      } else if (rank > known->second) {
        apps[known->first].name = name;
        rows[id].second = rank;
      }
    }
  }
  return apps;
}

}  // namespace tamrik
