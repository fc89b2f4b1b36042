#pragma once

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <memory>

#include "engine/runtime/desktop_proxy_runtime.h"
#include "platform/app_paths.h"
#include "platform/windows_tools_standin.h"
#include "support/http_test_server.h"
#include "support/loopback_ports.h"
#include "support/temp_dir.h"

namespace tamrik::test {

// The ids of live (not zombie) processes whose executable lies under the folder.
QList<qint64> processesUnder(const QString& folder);

// Everything the desktop runtime needs to run the stand-in core for real: a
// temporary application folder with the core (and its driver file) where the
// application looks for them, the stand-in Windows tools over real child
// processes, a loopback server answering the connectivity probes, port blocks of
// this test's own, and settings pointing the runtime at all of it with short
// waits. The stand-in's FAKE_SING_BOX_* switches are cleared before and after;
// meanwhile FAKE_SING_BOX_TUN=pretend lets a TUN document start.
//
// Fixtures own one as their first member (so it outlives their runtime) and check
// installed() in SetUp.
class StandinRuntimeBed {
 public:
  StandinRuntimeBed();
  ~StandinRuntimeBed();
  StandinRuntimeBed(const StandinRuntimeBed&) = delete;
  StandinRuntimeBed& operator=(const StandinRuntimeBed&) = delete;

  // Whether the core and the port blocks are in place.
  ::testing::AssertionResult installed() const;

  // A file in the runtime's own folder; the folder itself for an empty name.
  QString runtimeFile(const QString& name) const;
  // Whether no core (nor a child of one) runs from the runtime's folder.
  bool noCoreLeft() const;
  static void clearStandinSwitches();

  TempDir root;
  AppPaths paths;
  std::shared_ptr<WindowsToolsStandIn> tools;
  HttpTestServer probes;  // "/generate_204" answers 204
  LoopbackPortBlock proxyPorts;
  LoopbackPortBlock apiPorts;
  LoopbackPortBlock apiFallbackPorts;
  DesktopRuntimeSettings settings;

 private:
  bool m_coreCopied = false;
};

}  // namespace tamrik::test
