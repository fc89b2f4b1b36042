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

// The block is taken, not copied: it is moved once more, into the record's
// shared copy.
inline Server make(const QString& id, const Naming& n, const QString& address, CoreType core, VlessMeta&& meta) {
  Server s;
  s.id = id;
  s.name = n.display;
  s.countryCode = n.location.countryCode;
  s.city = n.location.city;
  s.ipAddress = address;
  s.autoRecommended = n.autoRecommended;
  s.isLockdown = n.lockdown;
  s.coreType = core;
  s.vless = std::move(meta);
  return s;
}

// A record with a connection block of its own, empty, for a parser to fill in
// place (through vless.edit()) and finish(): the block is made once, where the
// record keeps it, rather than moved there.
inline Server withOwnBlock() {
  Server s;
  s.vless = VlessMeta();
  return s;
}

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

}  // namespace tamrik::import_server
