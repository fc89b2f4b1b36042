/*
 * Answers reg, powershell, rundll32, tasklist and taskkill commands in place of the Windows tools,
 * and passes every other program to the inner runner. run classifies a command by its program's
 * base name and, for powershell, by words in its script. It records and counts the call, then
 * either plays back the first matching injected fault or dispatches it. reg calls load the JSON
 * settings file and, for add and delete, write it back whole; value, setValue and removeValue edit
 * that same file directly. Process calls go through runOnProcesses, which keeps one shared listing
 * of the host's processes so that tasklist queries can reuse it, and drops the listing after a
 * call that stops processes.
 */
#include "platform/windows_tools_standin.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>

#include "common/json.h"
#include "common/off_thread.h"
#include "platform/host.h"

namespace tamrik {

namespace {

const QString kInternetSettingsPath = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
const QString kOperationDone = QStringLiteral("The operation completed successfully.\r\n");
const QString kNotFound = QStringLiteral("ERROR: The system was unable to find the specified registry key or value.\r\n");
const QString kInvalidSyntax = QStringLiteral("ERROR: Invalid syntax.\r\nType \"REG /?\" for usage.\r\n");
// What the stray-core script reads; the engine's builder sets the same two values.
const QString kStrayRootVariable = QStringLiteral("TAMRIK_CORE_ROOT");
const QString kStrayExcludeVariable = QStringLiteral("TAMRIK_CORE_EXCLUDE_PID");
const QString kCoreImageName = QStringLiteral("sing-box.exe");

// Cuts at whichever separator comes last, lowercases, and drops one trailing .exe. For example,
// "C:\Windows\System32\REG.EXE" and "reg" both give "reg".
QString programBaseName(const QString& program) {
  QString name = program;
  const qsizetype cut = std::max(name.lastIndexOf(u'\\'), name.lastIndexOf(u'/'));
  if (cut >= 0) name = name.mid(cut + 1);
  name = name.toLower();
  if (name.endsWith(u".exe")) name.chop(4);
  return name;
}

// The script is every argument after the first -Command, joined with single spaces. Without
// -Command it is empty, which classifyWindowsToolCall files as otherPowershell.
QString powershellScript(const CommandSpec& spec) {
  const auto at = spec.arguments.indexOf(QStringLiteral("-Command"));
  if (at < 0) return {};
  return spec.arguments.mid(at + 1).join(u' ');
}

// The value after a switch such as "/v", matched without regard to case.
std::optional<QString> option(const QStringList& args, const QString& name) {
  // The loop stops one short of the end, so a switch in last place has no value and counts as
  // absent. The first match wins.
  for (qsizetype i = 0; i + 1 < args.size(); ++i) {
    if (args[i].compare(name, Qt::CaseInsensitive) == 0) return args[i + 1];
  }
  return std::nullopt;
}

// Compares whole arguments only, so "/F" matches "/f" but not "/FI".
bool hasSwitch(const QStringList& args, const QString& name) {
  return std::any_of(args.begin(), args.end(),
                     [&](const QString& a) { return a.compare(name, Qt::CaseInsensitive) == 0; });
}

// Only the Internet Settings key itself is accepted, under either root spelling, in any case, and
// with any number of trailing backslashes. A subkey or any other root gives false.
bool isInternetSettingsKey(const QString& key) {
  for (const auto& root : {QStringLiteral("HKCU\\"), QStringLiteral("HKEY_CURRENT_USER\\")}) {
    if (key.startsWith(root, Qt::CaseInsensitive)) {
      QString rest = key.mid(root.size());
      while (rest.endsWith(u'\\')) rest.chop(1);
      return rest.compare(kInternetSettingsPath, Qt::CaseInsensitive) == 0;
    }
  }
  return false;
}

// Every result built here is marked as started. The failToStart fault builds its result without
// this helper.
CommandResult answer(int exitCode, QString out, QString err = {}) {
  CommandResult r;
  r.started = true;
  r.exitCode = exitCode;
  r.stdoutText = std::move(out);
  r.stderrText = std::move(err);
  return r;
}

// Reads hex after "0x" and decimal otherwise, and keeps only values from 0 to 0xFFFFFFFF. For
// example, "0x1A" gives 26, while "-1", "0x100000000" and empty text give nullopt.
std::optional<qint64> parseRegDword(const QString& text) {
  bool ok = false;
  const QString t = text.trimmed().toLower();
  const qint64 v = t.startsWith(u"0x") ? t.mid(2).toLongLong(&ok, 16) : t.toLongLong(&ok, 10);
  if (!ok || v < 0 || v > 0xFFFFFFFFLL) return std::nullopt;
  return v;
}

// A file that cannot be opened gives empty bytes.
QByteArray readFileBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

}  // namespace

// Gives each enumerator's own name. The empty return after the switch is reached only for a value
// outside the enum.
QString toString(WindowsToolCall call) {
  switch (call) {
    case WindowsToolCall::regQuery: return QStringLiteral("regQuery");
    case WindowsToolCall::regAdd: return QStringLiteral("regAdd");
    case WindowsToolCall::regDelete: return QStringLiteral("regDelete");
    case WindowsToolCall::settingsRefresh: return QStringLiteral("settingsRefresh");
    case WindowsToolCall::elevationCheck: return QStringLiteral("elevationCheck");
    case WindowsToolCall::strayCoreQuery: return QStringLiteral("strayCoreQuery");
    case WindowsToolCall::otherPowershell: return QStringLiteral("otherPowershell");
    case WindowsToolCall::rundll32: return QStringLiteral("rundll32");
    case WindowsToolCall::tasklist: return QStringLiteral("tasklist");
    case WindowsToolCall::taskkill: return QStringLiteral("taskkill");
  }
  return {};
}

// reg is split by its first argument, and an unknown verb is filed as regQuery so that runReg
// answers it with reg's syntax error. The powershell checks run in order, so a script naming both
// InternetSetOption and IsInRole counts as settingsRefresh. Any other program gives nullopt and
// goes to the inner runner.
std::optional<WindowsToolCall> classifyWindowsToolCall(const CommandSpec& spec) {
  const QString name = programBaseName(spec.program);
  if (name == u"reg") {
    const QString verb = spec.arguments.value(0).toLower();
    if (verb == u"query") return WindowsToolCall::regQuery;
    if (verb == u"add") return WindowsToolCall::regAdd;
    if (verb == u"delete") return WindowsToolCall::regDelete;
    return WindowsToolCall::regQuery;  // reg answers unknown verbs with a syntax error
  }
  if (name == u"powershell") {
    const QString script = powershellScript(spec);
    if (script.contains(u"InternetSetOption")) return WindowsToolCall::settingsRefresh;
    if (script.contains(u"IsInRole")) return WindowsToolCall::elevationCheck;
    if (script.contains(u"Win32_Process")) return WindowsToolCall::strayCoreQuery;
    return WindowsToolCall::otherPowershell;
  }
  if (name == u"rundll32") return WindowsToolCall::rundll32;
  if (name == u"tasklist") return WindowsToolCall::tasklist;
  if (name == u"taskkill") return WindowsToolCall::taskkill;
  return std::nullopt;
}

// ---- host processes ----

namespace {

// The process and, when withTree, all its descendants among `all`.
QList<qint64> processTreeIn(const QList<HostProcessInfo>& all, qint64 pid, bool withTree) {
  // Breadth-first: tree grows while it is walked, and each entry adds the processes whose
  // parentPid it is. The contains check adds no pid twice, which also ends a cycle of parent
  // links. For example, 10 with children 11 and 12, where 12 has child 13, gives 10, 11, 12, 13.
  // The given pid is included even if it is absent from all.
  QList<qint64> tree{pid};
  if (!withTree) return tree;
  for (qsizetype i = 0; i < tree.size(); ++i) {
    for (const auto& p : all) {
      if (p.parentPid == tree[i] && !tree.contains(p.pid)) tree.append(p.pid);
    }
  }
  return tree;
}

}  // namespace

// The host is listed only when descendants are wanted; otherwise the tree is just pid.
QList<qint64> hostProcessTree(qint64 pid, bool withTree) {
  return processTreeIn(withTree ? listHostProcesses() : QList<HostProcessInfo>(), pid, withTree);
}

namespace {

// Pids of 1 or less and this process itself are skipped by every signalling path in this file.
bool isSelfOrInit(qint64 pid) { return pid <= 1 || isThisProcess(pid); }

// Signals the whole tree; true when the first (the asked-for process) was reached.
bool signalTree(const QList<qint64>& tree, bool force) {
  // Every member of the tree is signalled, with self and init skipped. Only the result for
  // tree.first() sets the return, so a first pid that is skipped gives false.
  bool reached = false;
  for (qint64 pid : tree) {
    if (isSelfOrInit(pid)) continue;
    const bool ok = signalHostProcess(pid, force);
    if (pid == tree.first()) reached = ok;
  }
  return reached;
}

}  // namespace

// ---- the stand-in ----

struct WindowsToolsStandIn::Impl {
  struct Entry {
    WindowsToolCall call;
    QString valueName;
    WindowsToolFault fault;
  };
  // Kept in injection order; takeFault uses the first one that matches.
  QList<Entry> faults;
  // Calls answered here, keyed by the enum's int value and read by count().
  QHash<int, int> counts;
  // The host's processes as last read, and the queries that have looked at that
  // reading. A connect asks about each of a few names once: one reading serves
  // them all, and its stray-core queries. A query already answered from it (the
  // next connect's) or one that stops processes reads afresh, and a stop lets
  // the reading go (a stray-core query only when it found a core).
  struct Processes {
    // The last listing, or nothing when it was never taken or has been let go.
    std::optional<QList<HostProcessInfo>> read;
    // The query texts built in runOnProcesses that have already used the current listing; a repeat
    // forces a fresh one.
    QSet<QString> answered;
    // Counts listings taken, both inline and off-thread; exposed by processReadings().
    int readings = 0;
  };
  // Shared with the queries under way: a caller that stops waiting for one (a
  // time limit) may let the stand-in go before the query ends.
  std::shared_ptr<Processes> processes = std::make_shared<Processes>();

  // Matches a fault whose value name is empty or equal to valueName, ignoring case. A fault with
  // times n > 0 is removed on its nth use, while times -1 or 0 never runs out. For example, times
  // 2 leaves 1 after the first call, then reaches 0 and is removed on the second.
  std::optional<WindowsToolFault> takeFault(WindowsToolCall call, const QString& valueName) {
    for (qsizetype i = 0; i < faults.size(); ++i) {
      auto& e = faults[i];
      if (e.call != call) continue;
      if (!e.valueName.isEmpty() && e.valueName.compare(valueName, Qt::CaseInsensitive) != 0) continue;
      WindowsToolFault f = e.fault;
      if (e.fault.times > 0 && --e.fault.times == 0) faults.removeAt(i);
      return f;
    }
    return std::nullopt;
  }
};

WindowsToolsStandIn::WindowsToolsStandIn(std::unique_ptr<CommandRunner> inner, QString settingsFile)
    : d(std::make_unique<Impl>()), m_inner(std::move(inner)), m_settingsFile(std::move(settingsFile)) {}

WindowsToolsStandIn::~WindowsToolsStandIn() = default;

QString WindowsToolsStandIn::settingsFileFor(const AppPaths& paths) {
  return paths.supportFile(QStringLiteral("windows_internet_settings.json"));
}

// An earlier fault for the same call keeps precedence until it runs out. An empty valueName
// matches every call of that kind.
void WindowsToolsStandIn::injectFault(WindowsToolCall call, WindowsToolFault fault, const QString& valueName) {
  d->faults.append({call, valueName, std::move(fault)});
}

// Only pending faults go; counts and recorded calls stay.
void WindowsToolsStandIn::clearFaults() { d->faults.clear(); }

// Zero for a call that was never answered.
int WindowsToolsStandIn::count(WindowsToolCall call) const { return d->counts.value(static_cast<int>(call)); }

namespace {

// The settings file: {"values": {"Name": {"type": "REG_SZ", "data": "..."}}}. A file
// that is missing (or unreadable) stands for a fresh user: the proxy switched off.
Json loadSettings(const QString& path) {
  // A file that parses but has no object under "values" is treated like a missing one. The default
  // with ProxyEnable set to 0 comes back instead, and the next save replaces the file.
  if (QFile::exists(path)) {
    const auto doc = parseJson(readFileBytes(path));
    if (doc && doc->is_object() && doc->contains("values") && (*doc)["values"].is_object()) return *doc;
  }
  Json doc = Json::object();
  doc["values"] = Json::object();
  doc["values"]["ProxyEnable"] = Json{{"type", "REG_DWORD"}, {"data", 0}};
  return doc;
}

// The folder is created first. QSaveFile writes to a temporary file and replaces the target only
// on commit, so an interrupted write leaves the old settings whole. If the file cannot be opened,
// nothing is written.
void saveSettings(const QString& path, const Json& doc) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(QByteArray::fromStdString(doc.dump(2)));
  file.write("\n");
  file.commit();
}

// Registry names ignore case but keep the case they were created with.
std::optional<std::string> findName(const Json& values, const QString& name) {
  // Returns the stored spelling, so writes through it keep the original case. For example, with
  // "ProxyEnable" stored, a lookup of "proxyenable" returns "ProxyEnable".
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (QString::fromStdString(it.key()).compare(name, Qt::CaseInsensitive) == 0) return it.key();
  }
  return std::nullopt;
}

// A missing type reads as REG_SZ. Integer data becomes decimal text and string data is taken as it
// is; any other data leaves the text empty.
WindowsRegistryValue toValue(const Json& entry) {
  WindowsRegistryValue v;
  v.type = QString::fromStdString(entry.value("type", std::string("REG_SZ")));
  const Json& data = entry.contains("data") ? entry["data"] : Json();
  if (data.is_number_integer()) {
    v.data = QString::number(data.get<qint64>());
  } else if (data.is_string()) {
    v.data = QString::fromStdString(data.get<std::string>());
  }
  return v;
}

// REG_DWORD data is stored as a JSON number and any other type as a string. DWORD text that is not
// a number stores 0.
Json toEntry(const WindowsRegistryValue& v) {
  Json entry = Json::object();
  entry["type"] = v.type.toStdString();
  if (v.type == u"REG_DWORD") {
    entry["data"] = v.data.toLongLong();
  } else {
    entry["data"] = v.data.toStdString();
  }
  return entry;
}

// Follows reg's layout of four spaces before and between the name, type and data, with a DWORD in
// lowercase hex. For example, ProxyEnable stored as 26 gives "    ProxyEnable    REG_DWORD
// 0x1a".
QString queryLine(const QString& name, const WindowsRegistryValue& v) {
  QString data = v.data;
  if (v.type == u"REG_DWORD") data = QStringLiteral("0x") + QString::number(v.data.toLongLong(), 16);
  // reg keeps the separator after the type even for an empty text.
  return QStringLiteral("    ") + name + QStringLiteral("    ") + v.type + QStringLiteral("    ") + data + QStringLiteral("\r\n");
}

}  // namespace

// Loads the file on every call, so it sees what reg calls and other processes have written.
std::optional<WindowsRegistryValue> WindowsToolsStandIn::value(const QString& name) const {
  const Json doc = loadSettings(m_settingsFile);
  const auto key = findName(doc["values"], name);
  if (!key) return std::nullopt;
  return toValue(doc["values"][*key]);
}

// An existing name is overwritten under its stored spelling; a new name is added as given.
void WindowsToolsStandIn::setValue(const QString& name, const WindowsRegistryValue& value) {
  Json doc = loadSettings(m_settingsFile);
  const auto key = findName(doc["values"], name);
  doc["values"][key.value_or(name.toStdString())] = toEntry(value);
  saveSettings(m_settingsFile, doc);
}

// The file is saved even when the name is absent, which writes out the default settings if the
// file was missing.
void WindowsToolsStandIn::removeValue(const QString& name) {
  Json doc = loadSettings(m_settingsFile);
  if (const auto key = findName(doc["values"], name)) doc["values"].erase(*key);
  saveSettings(m_settingsFile, doc);
}

namespace {

// The verb and key are checked before the file is read, so syntax errors and foreign keys leave
// the file untouched. Only add and delete save it back.
CommandResult runReg(const CommandSpec& spec, const QString& settingsFile) {
  const QStringList& args = spec.arguments;
  const QString verb = args.value(0).toLower();
  if (args.size() < 2 || (verb != u"query" && verb != u"add" && verb != u"delete")) return answer(1, {}, kInvalidSyntax);
  if (!isInternetSettingsKey(args[1])) return answer(1, {}, kNotFound);
  Json doc = loadSettings(settingsFile);
  Json& values = doc["values"];
  // Without /v, a query lists every value; add and delete require it.
  const auto name = option(args, QStringLiteral("/v"));

  if (verb == u"query") {
    // The header always spells the root as HKEY_CURRENT_USER, whichever spelling the caller used.
    QString out = QStringLiteral("\r\nHKEY_CURRENT_USER\\") + kInternetSettingsPath + QStringLiteral("\r\n");
    if (name) {
      const auto key = findName(values, *name);
      if (!key) return answer(1, {}, kNotFound);
      out += queryLine(QString::fromStdString(*key), toValue(values[*key]));
    } else {
      for (auto it = values.begin(); it != values.end(); ++it) {
        out += queryLine(QString::fromStdString(it.key()), toValue(it.value()));
      }
    }
    // The listing ends with a blank line after the last value.
    return answer(0, out + QStringLiteral("\r\n"));
  }

  if (!name) return answer(1, {}, kInvalidSyntax);
  const auto key = findName(values, *name);

  if (verb == u"add") {
    // /t defaults to REG_SZ and is uppercased, so "reg_dword" is accepted. /d defaults to empty
    // text.
    const QString type = option(args, QStringLiteral("/t")).value_or(QStringLiteral("REG_SZ")).toUpper();
    const QString data = option(args, QStringLiteral("/d")).value_or(QString());
    WindowsRegistryValue v{type, data};
    // A DWORD is normalised to decimal before it is stored; for example, "/d 0x10" stores 16.
    if (type == u"REG_DWORD") {
      const auto number = parseRegDword(data);
      if (!number) return answer(1, {}, kInvalidSyntax);
      v.data = QString::number(*number);
    } else if (type != u"REG_SZ" && type != u"REG_EXPAND_SZ") {
      return answer(1, {}, kInvalidSyntax);
    }
    // A known name is written under its stored spelling, so adding "proxyenable" replaces
    // "ProxyEnable" instead of creating a second value.
    values[key.value_or(name->toStdString())] = toEntry(v);
    saveSettings(settingsFile, doc);
    return answer(0, kOperationDone);
  }

  // delete
  if (!key) return answer(1, {}, kNotFound);
  // Deletes under the stored spelling found by findName.
  values.erase(*key);
  saveSettings(settingsFile, doc);
  return answer(0, kOperationDone);
}

// Ends the cores under the query's root but the excluded one; `found` says
// whether the reading held any core under the root (the excluded one included).
CommandResult runStrayCoreQuery(const CommandSpec& spec, const QList<HostProcessInfo>& all, bool* found = nullptr) {
  // Both values come from the environment. A core matches when the lowercased root appears in its
  // command line or executable path. A missing or non-numeric exclude reads as 0, which excludes
  // nothing.
  const QString root = spec.environment.value(kStrayRootVariable).toLower();
  const qint64 exclude = spec.environment.value(kStrayExcludeVariable).toLongLong();
  if (found) *found = false;
  // With no root, nothing is matched, found stays false and nothing is signalled.
  if (root.isEmpty()) return answer(0, {});
  for (const auto& p : all) {
    if (p.name.compare(kCoreImageName, Qt::CaseInsensitive) != 0) continue;
    if (!p.commandLine.toLower().contains(root) && !p.executablePath.toLower().contains(root)) continue;
    if (found) *found = true;
    // The excluded core has already set found, so the caller drops its listing even when nothing
    // was signalled.
    if (exclude > 0 && p.pid == exclude) continue;
    // Each matching core is forced down together with its descendants from the same listing. The
    // answer is exit 0 with no output either way.
    signalTree(processTreeIn(all, p.pid, true), true);
  }
  return answer(0, {});
}

// Only a "/FI" filter of the form "IMAGENAME eq name" narrows the list; no filter, or any other
// filter, lists every process. Each row left-aligns the name, cut to 25 characters, then
// right-aligns the pid in 8, followed by fixed session and memory columns.
CommandResult runTasklist(const CommandSpec& spec, const QList<HostProcessInfo>& all) {
  const QString filter = option(spec.arguments, QStringLiteral("/FI")).value_or(QString());
  static const QString prefix = QStringLiteral("IMAGENAME eq ");
  const QString image = filter.startsWith(prefix, Qt::CaseInsensitive) ? filter.mid(prefix.size()).trimmed() : QString();
  QString out;
  for (const auto& p : all) {
    if (!image.isEmpty() && p.name.compare(image, Qt::CaseInsensitive) != 0) continue;
    out += QStringLiteral("%1 %2 Console                    1      1,024 K\r\n")
               .arg(p.name.left(25), -25)
               .arg(p.pid, 8);
  }
  // No matching row still exits 0, with the INFO line in place of a list, so callers tell that
  // nothing matched by the output and not by the exit code.
  if (out.isEmpty()) return answer(0, QStringLiteral("INFO: No tasks are running which match the specified criteria.\r\n"));
  return answer(0, QStringLiteral("\r\n") + out);
}

// /PID is checked before /IM, so it wins when both are given. /F and /T count wherever they appear
// among the arguments.
CommandResult runTaskkill(const CommandSpec& spec, const QList<HostProcessInfo>& all) {
  const bool force = hasSwitch(spec.arguments, QStringLiteral("/F"));
  const bool tree = hasSwitch(spec.arguments, QStringLiteral("/T"));
  if (const auto pidText = option(spec.arguments, QStringLiteral("/PID"))) {
    bool ok = false;
    const qint64 pid = pidText->toLongLong(&ok);
    // A pid that is not numeric, not in the listing, or self or init gives exit 128 and the
    // not-found message. Otherwise success is reported once signalTree has run.
    const bool exists = ok && std::any_of(all.begin(), all.end(), [&](const auto& p) { return p.pid == pid; });
    if (!exists || isSelfOrInit(pid)) {
      return answer(128, {}, QStringLiteral("ERROR: The process \"%1\" not found.\r\n").arg(*pidText));
    }
    signalTree(processTreeIn(all, pid, tree), force);
    return answer(0, QStringLiteral("SUCCESS: The process with PID %1 has been terminated.\r\n").arg(pid));
  }
  if (const auto image = option(spec.arguments, QStringLiteral("/IM"))) {
    QString out;
    for (const auto& p : all) {
      // /IM signals every process of that name except self and init, with one SUCCESS line each.
      // When none matches, the result is exit 128.
      if (p.name.compare(*image, Qt::CaseInsensitive) != 0 || isSelfOrInit(p.pid)) continue;
      signalTree(processTreeIn(all, p.pid, tree), force);
      out += QStringLiteral("SUCCESS: The process \"%1\" with PID %2 has been terminated.\r\n").arg(p.name).arg(p.pid);
    }
    if (out.isEmpty()) return answer(128, {}, QStringLiteral("ERROR: The process \"%1\" not found.\r\n").arg(*image));
    return answer(0, out);
  }
  return answer(1, {}, QStringLiteral("ERROR: Invalid syntax.\r\n"));
}

}  // namespace

// Programs that are not recognised go straight to the inner runner and are neither recorded nor
// counted. A recognised call is recorded and counted before faults are checked, so faulted calls
// still show in calls() and count().
QCoro::Task<CommandResult> WindowsToolsStandIn::run(CommandSpec spec) {
  const auto call = classifyWindowsToolCall(spec);
  if (!call) co_return co_await m_inner->run(std::move(spec));
  m_calls.append(spec);
  d->counts[static_cast<int>(*call)] += 1;

  const bool isReg = *call == WindowsToolCall::regQuery || *call == WindowsToolCall::regAdd ||
                     *call == WindowsToolCall::regDelete;
  // For reg calls the /v value filters faults. Other calls get an empty name and so match only
  // faults injected without one.
  const QString valueName = isReg ? option(spec.arguments, QStringLiteral("/v")).value_or(QString()) : QString();
  if (const auto fault = d->takeFault(*call, valueName)) {
    if (fault->failToStart) {
      CommandResult r;
      r.errorText = QStringLiteral("The system cannot find the file specified.");
      co_return r;
    }
    if (fault->hang) {
      // A hang waits out the call's own timeout, then reports started and timedOut without
      // touching anything.
      co_await QCoro::sleepFor(spec.timeout);
      CommandResult r;
      r.started = true;
      r.timedOut = true;
      co_return r;
    }
    // Any other fault answers with its scripted exit code and texts.
    co_return answer(fault->exitCode, fault->stdoutText, fault->stderrText);
  }

  switch (*call) {
    case WindowsToolCall::regQuery:
    case WindowsToolCall::regAdd:
    case WindowsToolCall::regDelete: co_return runReg(spec, m_settingsFile);
    // The refresh and rundll32 have no effect here beyond being counted.
    case WindowsToolCall::settingsRefresh: co_return answer(0, {});
    case WindowsToolCall::elevationCheck:
      co_return answer(0, runsElevated() ? QStringLiteral("True\r\n") : QStringLiteral("False\r\n"));
    case WindowsToolCall::strayCoreQuery:
    case WindowsToolCall::tasklist:
    case WindowsToolCall::taskkill: co_return co_await runOnProcesses(*call, std::move(spec));
    case WindowsToolCall::otherPowershell:
      co_return answer(1, {}, QStringLiteral("The Windows tools stand-in does not know this script.\r\n"));
    case WindowsToolCall::rundll32: co_return answer(0, {});
  }
  // Reached only for a value outside the enum.
  co_return answer(1, {});
}

// The query key joins the call name, the lowercased arguments and the environment. Two identical
// tasklist calls therefore share one key, and the second reads the host afresh.
QCoro::Task<CommandResult> WindowsToolsStandIn::runOnProcesses(WindowsToolCall call, CommandSpec spec) {
  QString query = toString(call);
  for (const QString& argument : spec.arguments) query += u'\n' + argument.toLower();
  for (auto it = spec.environment.constBegin(); it != spec.environment.constEnd(); ++it)
    query += u'\n' + it.key() + u'=' + it.value();
  // This local reference keeps the shared state alive across the co_awaits below.
  const std::shared_ptr<Impl::Processes> processes = d->processes;
  // A fresh listing is taken for every taskkill, when there is none, or when this exact query has
  // already used the current one.
  const bool fresh = call == WindowsToolCall::taskkill || !processes->read || processes->answered.contains(query);
  if (call == WindowsToolCall::strayCoreQuery && processes->read) {
    // The stray-core queries of a connect come after its tasklist queries: they
    // answer from that reading, and the list is read once per connect. A query
    // that found no core under its root leaves the reading as it was (it holds
    // none for the next query either); one that found some lets it go, so that
    // no later query signals a process id that may since have ended.
    bool found = false;
    CommandResult result = runStrayCoreQuery(spec, *processes->read, &found);
    if (found) {
      processes->read.reset();
      processes->answered.clear();
    }
    co_return result;
  }
  if (call != WindowsToolCall::tasklist) {
    // The calls that stop processes answer at once, as their callers (a core
    // being stopped, perhaps by an owner on its way out) expect of them; a stop
    // reads afresh and lets its reading go.
    if (fresh) {
      ++processes->readings;
      processes->read = listHostProcesses();
    }
    // The listing is moved out and dropped before anything is signalled, so no later query reuses
    // pids this call may have ended.
    const QList<HostProcessInfo> all = std::move(*processes->read);
    processes->read.reset();
    processes->answered.clear();
    // A stray-core query that reaches this point reads afresh and drops the listing, whatever it
    // finds.
    co_return call == WindowsToolCall::taskkill ? runTaskkill(spec, all) : runStrayCoreQuery(spec, all);
  }
  // Listing every process of the host (files under /proc for each) takes time
  // that grows with the machine: it runs on a worker, as does the query over it.
  if (fresh) {
    ++processes->readings;
    std::function<QList<HostProcessInfo>()> list = &listHostProcesses;
    auto reading = runOffThread(std::move(list));
    QList<HostProcessInfo> read = co_await std::move(reading);
    processes->read = std::move(read);
    // A new listing empties the answered set, so each query may use it once.
    processes->answered.clear();
  }
  // Marks this query as served, so its next identical call reads again.
  processes->answered.insert(query);
  // The worker gets its own copy of the listing and the spec, and does not reach back into the
  // shared state.
  const QList<HostProcessInfo> all = *processes->read;
  std::function<CommandResult()> work = [spec = std::move(spec), all] { return runTasklist(spec, all); };
  auto running = runOffThread(std::move(work));
  CommandResult result = co_await std::move(running);
  co_return result;
}

int WindowsToolsStandIn::processReadings() const { return d->processes->readings; }

// Every start goes to the inner runner; child processes that keep running are never answered here.
QCoro::Task<std::unique_ptr<ChildProcess>> WindowsToolsStandIn::start(CommandSpec spec, QString* errorText) {
  co_return co_await m_inner->start(std::move(spec), errorText);
}

// On Windows the inner runner is returned as it is, so the real tools answer.
std::unique_ptr<CommandRunner> withWindowsToolsForHost(std::unique_ptr<CommandRunner> inner, const AppPaths& paths) {
  if (hostIsWindows()) return inner;
  return std::make_unique<WindowsToolsStandIn>(std::move(inner), WindowsToolsStandIn::settingsFileFor(paths));
}

}  // namespace tamrik
