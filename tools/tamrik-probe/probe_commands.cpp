#include "probe_commands.h"

namespace tamrik::probe {

QMap<QString, Command>& commands() {
  static QMap<QString, Command> all;
  return all;
}

}  // namespace tamrik::probe
