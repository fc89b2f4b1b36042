/*
 * Registers four view model types with QML under Tamrik.Native 1.0. The function-local static's
 * initializer runs the registrations only on the first call, and C++ makes that initialization
 * thread-safe, so later calls do nothing.
 */
#include "ui/home/home_types.h"

#include <QQmlEngine>

#include "ui/home/home_view_model.h"
#include "ui/home/startup_refresh.h"
#include "ui/import_sheet/import_sheet_view_model.h"
#include "ui/shell/shell_view_model.h"

namespace tamrik::ui {

void registerHomeTypes() {
  static const bool registered = [] {
    qmlRegisterType<HomeViewModel>("Tamrik.Native", 1, 0, "HomeViewModel");
    qmlRegisterType<StartupRefreshHook>("Tamrik.Native", 1, 0, "StartupRefreshHook");
    qmlRegisterType<ImportSheetViewModel>("Tamrik.Native", 1, 0, "ImportSheetViewModel");
    qmlRegisterType<ShellViewModel>("Tamrik.Native", 1, 0, "ShellViewModel");
    return true;
  }();
  (void)registered;
}

}  // namespace tamrik::ui
