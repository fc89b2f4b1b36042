#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace tamrik::test {

// The environment the real executable (or the developer probe) runs in when a
// test starts it as a user would, but with a home of its own: its settings,
// secrets and data under the folder, no keychain service to ask (the secrets go
// to the owner-only file), and the map's tiles and location services on a
// loopback port nobody listens on, so nothing leaves this machine.
inline QProcessEnvironment appHomeEnvironment(const TempDir& home) {
  const QString runtime = home.file(QStringLiteral("runtime"));
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")));
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.file(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home.file(QStringLiteral("cache")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(HttpTestServer::closedPort());
  env.insert(QStringLiteral("TAMRIK_MAP_TILE_URL"), closed + QStringLiteral("/{s}/{z}/{x}/{y}{r}.png"));
  env.insert(QStringLiteral("TAMRIK_LOCATION_URLS"), closed + QStringLiteral("/json/"));
  // A block used after it was freed holds garbage at once, by code the
  // sanitizers do not see too (Qt's own): glibc fills what is freed (and, with
  // no per-thread cache, every freed block). The sanitizer build has its own
  // allocator and fill (scripts/run-sanitizers).
  env.insert(QStringLiteral("MALLOC_PERTURB_"), QStringLiteral("165"));
  env.insert(QStringLiteral("GLIBC_TUNABLES"), QStringLiteral("glibc.malloc.tcache_count=0"));
  return env;
}

// The application folder of that home (where the settings file and the stand-in
// Windows tools' settings live).
inline QString appHomeSupportFolder(const TempDir& home) { return home.file(QStringLiteral("data/Tamrik/Tamrik")); }

}  // namespace tamrik::test
