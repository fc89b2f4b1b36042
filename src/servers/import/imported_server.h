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

}  // namespace tamrik::import_server
