#include "ui/onboarding/onboarding_view_model.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>
#include <exception>

#include "app/router/app_route_paths.h"
#include "common/async.h"
#include "common/errors.h"
#include "common/text.h"
#include "engine/controller/road/import_text.h"
#include "servers/navigation/import_link_parser.h"
#include "ui/import_sheet/import_sheet_view_model.h"

namespace tamrik::ui {

namespace {

const QString kAppScheme = QStringLiteral("tamrik://");

bool isAppLink(const QString& trimmed) { return trimmed.toLower().startsWith(kAppScheme); }

}  // namespace

// Every continuation holds the view model by QPointer: the page gone (it is the
// view model's parent) means the rest is dropped.
struct OnboardingFlows {
  // The three writes, awaited one after the other. A failed write does not stop
  // the others or the navigation: the page must not be left with dead buttons.
  static QCoro::Task<> writeChoices(QPointer<ControllerPort> port, bool mapMode, ConnectionRunMode runMode) {
    if (port) {
      try {
        co_await port->setMapMode(mapMode);
      } catch (...) {
        // The controller logs its own failed writes; the page goes on, as said above.
      }
    }
    if (port) {
      try {
        co_await port->setConnectionRunMode(runMode);
      } catch (...) {
        // The controller logs its own failed writes; the page goes on, as said above.
      }
    }
    if (port) {
      try {
        co_await port->setOnboardingSeen();
      } catch (...) {
        // The controller logs its own failed writes; the page goes on, as said above.
      }
    }
  }

  static QCoro::Task<> finish(QPointer<OnboardingViewModel> vm) {
    co_await writeChoices(vm->m_port, vm->m_mapMode, vm->m_runMode);
    if (!vm) co_return;
    emit vm->goRequested(vm->startLocation());
    if (!vm) co_return;
    vm->m_finishing = false;
    emit vm->busyChanged();
  }

  static QCoro::Task<> import(QPointer<OnboardingViewModel> vm, QString source) {
    ImportResult result;
    try {
      result = co_await vm->m_port->importVlessSourceDetailed(source);
    } catch (...) {
      result = ImportResult{false, stripExceptionPrefix(errorTextForm(std::current_exception()))};
    }
    if (!vm) co_return;
    vm->m_importing = false;
    if (!result.success) {
      vm->m_imported = false;
      vm->m_importLabel = OnboardingViewModel::kRetryLabel;
      vm->m_importError = result.message;
      emit vm->busyChanged();
      emit vm->snackBarRequested(result.message);
      co_return;
    }
    vm->m_imported = true;
    vm->m_importLabel = OnboardingViewModel::kImportedLabel;
    vm->m_importError.clear();
    emit vm->busyChanged();
    co_await writeChoices(vm->m_port, vm->m_mapMode, vm->m_runMode);
    if (!vm) co_return;
    co_await sleepFor(vm->m_successPause);
    if (!vm) co_return;
    emit vm->goRequested(vm->startLocation());
  }
};

OnboardingViewModel::OnboardingViewModel(QObject* parent) : QObject(parent) {
  m_clipboard = [] {
    auto* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
  };
}

void OnboardingViewModel::setController(QObject* value) {
  if (m_controllerObject == value) return;
  m_controllerObject = value;
  setPort(controllerPortFor(value));
  emit controllerChanged();
}

void OnboardingViewModel::setPort(ControllerPort* port) {
  if (m_stateConnection) disconnect(m_stateConnection);
  m_port = port;
  if (m_port) m_stateConnection = connect(m_port, &ControllerPort::stateChanged, this, [this] { takeModes(); });
  takeModes();
}

// Taken once, and only from a published state: before the controller has read
// the stored settings, its defaults (list, proxy) would be written over a stored
// map view or TUN mode. Until then the finishing buttons stay disabled.
void OnboardingViewModel::takeModes() {
  if (m_modesLoaded || !m_port || !m_port->hasState()) return;
  const ProfileUiState state = m_port->state();
  m_mapMode = state.defaultMapMode;
  m_runMode = state.profile ? state.profile->connectionRunMode : ConnectionRunMode::proxy;
  m_modesLoaded = true;
  emit modesChanged();
  emit busyChanged();
}

void OnboardingViewModel::setPage(int value) {
  const int next = value == 1 ? 1 : 0;
  if (m_page == next) return;
  m_page = next;
  emit pageChanged();
}

QString OnboardingViewModel::finishLabel() const {
  return m_page == 0 ? QStringLiteral("Skip") : QStringLiteral("Done");
}

QString OnboardingViewModel::hint() const { return ImportSheetViewModel::exampleSubscriptionUrl(); }

QString OnboardingViewModel::startLocation() const { return m_mapMode ? AppRoutePaths::map : AppRoutePaths::servers; }

bool OnboardingViewModel::canImport(const QString& text) {
  const QString s = trimText(text);
  if (s.isEmpty()) return false;
  if (isAppLink(s)) return true;
  const auto url = controller::parseAddress(s);
  if (!url) return false;
  const QString scheme = url->scheme().toLower();
  return (scheme == QStringLiteral("https") || scheme == QStringLiteral("http")) && !url->host().isEmpty();
}

QString OnboardingViewModel::importSource(const QString& text) {
  const QString s = trimText(text);
  if (!isAppLink(s)) return s;
  // The router's own parser: the same address as opening the link from outside.
  static const ImportLinkParser parser;
  const std::optional<QString> address = parser.extract(QUrl(s));
  return address && !address->isEmpty() ? *address : s;
}

void OnboardingViewModel::inputChanged(const QString& text) {
  m_canImport = canImport(text);
  m_imported = false;
  if (!m_importing && m_importLabel == kImportedLabel) m_importLabel = kConnectLabel;
  m_importError.clear();
  emit busyChanged();
}

QString OnboardingViewModel::pastedText() const { return m_clipboard ? trimText(m_clipboard()) : QString(); }

void OnboardingViewModel::importLink(const QString& text) {
  if (!canImport(text)) {
    emit snackBarRequested(kInvalidInput);
    return;
  }
  // The buttons are disabled in these cases; a call that still arrives is dropped.
  if (m_importing || m_imported || !m_modesLoaded || !m_port) return;
  m_importing = true;
  m_importLabel = kImportingLabel;
  m_importError.clear();
  emit busyChanged();
  fireAndForget(OnboardingFlows::import(QPointer<OnboardingViewModel>(this), importSource(text)));
}

void OnboardingViewModel::finish() {
  if (!finishEnabled()) return;
  m_finishing = true;
  emit busyChanged();
  fireAndForget(OnboardingFlows::finish(QPointer<OnboardingViewModel>(this)));
}

void OnboardingViewModel::back() {
  if (m_page == 1) {
    setPage(0);
    return;
  }
  emit leaveRequested();
}

}  // namespace tamrik::ui
