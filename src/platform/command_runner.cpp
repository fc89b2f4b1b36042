/*
 * Splits a command's captured standard output into lines, accepting both \n and \r\n endings.
 */
#include "platform/command_runner.h"

namespace tamrik {

QStringList CommandResult::stdoutLines() const {
  QStringList lines = stdoutText.split(u'\n');
  for (auto& line : lines) {
    if (line.endsWith(u'\r')) line.chop(1);
  }
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace tamrik
