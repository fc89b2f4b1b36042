#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace tamrik {

// What kind of host this build runs on. The rules written for Windows (its
// tools, its path joins, its process names) hold everywhere as pure functions;
// whether they apply to this host is asked here.
bool hostIsWindows();

// The Windows system folder the tools are run from (reg.exe, powershell.exe,
// ...); none on a host without one, where the tools go by their bare names.
std::optional<QString> windowsSystemFolder();

// The current user as the host names them, to tell one user's things from
// another's (the user id on Unix, the account name on Windows).
QString hostUserTag();

// What the kernel holds of a connected socket's sent bytes that the far end has
// not acknowledged yet; 0 where the host cannot say.
qint64 unacknowledgedSentBytes(qintptr socketDescriptor);

}  // namespace tamrik
