/*
 * POSIX host facts: never Windows, no Windows system folder, and the real user id as tag.
 */
#include "platform/host.h"

#include <unistd.h>

namespace tamrik {

bool hostIsWindows() { return false; }

std::optional<QString> windowsSystemFolder() { return std::nullopt; }

QString hostUserTag() { return QString::number(::getuid()); }

}  // namespace tamrik
