#pragma once

// What every importer (share links and JSON payloads alike) derives from a
// server's name, and the record it makes from it.
#include <QString>
#include <utility>

#include "servers/import/vless_import.h"

namespace tamrik::import_server {

struct Naming {
  QString display;
  CityInfo location;
  bool autoRecommended = false;
  bool lockdown = false;
};

// The record of a parsed server: its names, address and core, on a record
// that holds its connection block already.
inline Server finish(Server&& s, const QString& id, const Naming& n, const QString& address, CoreType core) {
  s.id = id;
  s.name = n.display;
  s.countryCode = n.location.countryCode;
  s.city = n.location.city;
  s.ipAddress = address;
  s.autoRecommended = n.autoRecommended;
  s.isLockdown = n.lockdown;
  s.coreType = core;
  return std::move(s);
}

// A record with a connection block of its own, empty, for a parser to fill in
// place (through vless.edit()) and finish(): the block is made once, where the
// record keeps it, rather than moved there.
inline Server withOwnBlock() {
  Server s;
  s.vless = VlessMeta();
  return s;
}

// The same for a block made first; it is taken, not copied.
inline Server make(const QString& id, const Naming& n, const QString& address, CoreType core, VlessMeta&& meta) {
  Server s;
  s.vless = std::move(meta);
  return finish(std::move(s), id, n, address, core);
}

}  // namespace tamrik::import_server
