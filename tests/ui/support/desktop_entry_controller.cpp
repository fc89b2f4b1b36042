/*
 * Builds an isolated dependency container for UI tests. For each given app it writes a dummy
 * program and a matching .desktop entry in its own folder. It then overrides app paths, secure
 * storage and application sources so the container looks only there, and reads the profile
 * notifier. started reports whether that notifier is ready, and the destructor first waits for the
 * start-up to finish.
 */
#include "ui/support/desktop_entry_controller.h"

#include <QDir>
#include <QFile>

#include "support/fake_secure_store.h"
#include "support/async_test.h"

namespace tamrik::test {

DesktopEntryController::DesktopEntryController(const QList<App>& apps) {
  const QString folder = m_dir.file(QStringLiteral("applications"));
  QDir().mkpath(folder);
  int n = 0;
  for (const App& app : apps) {
    const QString program = m_dir.file(app.program);
    // The program is a script run by true with owner read and execute only, so launching it does
    // nothing.
    writeAll(program, "#!/bin/true\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
    // Entries are numbered app0, app1 and so on in list order; Exec quotes the program's path and
    // passes %U.
    writeAll(QDir(folder).filePath(QStringLiteral("app%1.desktop").arg(n++)),
             QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=\"%2\" %U\n").arg(app.name, program).toUtf8());
  }
  m_container.overrideWithValue(appPathsProvider, std::make_shared<AppPaths>(AppPaths::underRoot(m_dir.path())));
  m_container.overrideWithValue(secureStorageProvider,
                                std::static_pointer_cast<SecureStore>(std::make_shared<FakeSecureStore>()));
  m_container.overrideWithValue(applicationSourcesProvider,
                                std::make_shared<DesktopApplicationSources>(DesktopApplicationSources{{folder}, {}}));
  // Reading the notifier builds it with the overrides in place, so they have to be set before this
  // line.
  m_notifier = m_container.read(profileNotifierProvider);
}

DesktopEntryController::~DesktopEntryController() {
  // Lets the start-up's warm-up finish before the container goes.
  spinUntil([&] { return m_container.isBuilt(&regionHealthReporterProvider); }, std::chrono::seconds(5));
}

bool DesktopEntryController::started() const { return m_notifier->status() == ProfileNotifier::Status::ready; }

}  // namespace tamrik::test
