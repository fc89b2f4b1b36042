#include "ui/home/home_view_model.h"

#include <QTimer>
#include <chrono>
#include <exception>

#include "common/async.h"
#include "common/errors.h"
#include "platform/write_refusals.h"
#include "ui/home/page_flows.h"

namespace tamrik::ui {

using namespace std::chrono_literals;

// The page's asynchronous steps. Each holds guarded pointers, so a page that is
// gone when a step ends is left alone and only the controller's work completes.
struct HomeFlows {
  static QCoro::Task<> pendingImport(QPointer<HomeViewModel> vm, QPointer<ControllerPort> port, QString url) {
    ImportResult result;
    if (!port) co_return;
    try {
      result = co_await port->importVlessSourceDetailed(url);
    } catch (...) {
      result = ImportResult{false, stripExceptionPrefix(errorTextForm(std::current_exception()))};
    }
    if (vm) {
      vm->m_confirmRunning = false;
      vm->showSnackBar(result.message);
    }
    // One attempt per pending address: a failed one is forgotten rather than
    // downloaded again now or at every start. The user has seen why and can
    // retry from the sheet. A newer pending address is left alone.
    if (!result.success && port && port->state().pendingImportUrl == url) {
      try {
        co_await port->clearPendingImport();
      } catch (...) {
        // The page keeps no log and the user has seen the outcome; an address
        // left pending is tried once more at the next start.
      }
    }
  }

  static QCoro::Task<> clearPending(QPointer<ControllerPort> port, QString url) {
    if (!port || port->state().pendingImportUrl != url) co_return;
    co_await port->clearPendingImport();
  }
};

HomeViewModel::HomeViewModel(QObject* parent) : QObject(parent), m_notice(new NoticeSlot(this)) {
  connect(this, &HomeViewModel::connectFailed, m_notice, [this](const QString& text) { m_notice->showConnectResult(text); });
  connect(this, &HomeViewModel::noticeClearRequested, m_notice, &NoticeSlot::clear);
  m_button = connectButtonTexts(m_state, m_l10n);
  m_plate = plateTexts(m_state, m_l10n);
  // A refusal may come before this page exists (the start's own writes).
  WriteRefusals& refusals = WriteRefusals::instance();
  connect(&refusals, &WriteRefusals::firstRefused, this, &HomeViewModel::showWriteRefusedNotice);
  if (refusals.any()) QMetaObject::invokeMethod(this, &HomeViewModel::showWriteRefusedNotice, Qt::QueuedConnection);
}

void HomeViewModel::showWriteRefusedNotice() {
  if (!WriteRefusals::instance().takeNotice()) return;
  m_notice->show(TopNoticeData{.title = m_l10n.t(QStringLiteral("common.write_refused_title")),
                               .message = m_l10n.t(QStringLiteral("common.write_refused")),
                               .severity = TopNoticeSeverity::warning});
}

void HomeViewModel::setController(QObject* value) {
  if (m_controllerObject == value) return;
  m_controllerObject = value;
  setPort(controllerPortFor(value));
  emit controllerChanged();
}

void HomeViewModel::setPort(ControllerPort* port) {
  if (m_port == port) return;
  if (m_port) disconnect(m_port, nullptr, this, nullptr);
  if (m_startup) disconnect(m_startup, nullptr, this, nullptr);
  const bool wasRefreshing = refreshing();
  m_port = port;
  m_startup = StartupRefresh::of(port);
  if (m_port) {
    QObject::connect(m_port, &ControllerPort::stateChanged, this, &HomeViewModel::onStateChanged);
    QObject::connect(m_port, &ControllerPort::coreStopped, this, [this](const QString& line) {
      m_notice->show(coreStoppedNoticeData(m_l10n.languageCode(), line));
    });
  }
  if (m_startup) {
    QObject::connect(m_startup, &StartupRefresh::runningChanged, this, &HomeViewModel::refreshingChanged);
    QObject::connect(m_startup, &StartupRefresh::messageReady, this, &HomeViewModel::takeStartupMessage);
  }
  m_hadState = false;
  onStateChanged();
  if (refreshing() != wasRefreshing) emit refreshingChanged();
}

bool HomeViewModel::refreshing() const { return m_refreshing || (m_startup && m_startup->running()); }

void HomeViewModel::setShown(bool value) {
  if (m_shown == value) return;
  m_shown = value;
  emit shownChanged();
  takeStartupMessage();
}

void HomeViewModel::takeStartupMessage() {
  if (!m_shown || !m_startup) return;
  if (const auto message = m_startup->takeMessage()) showSnackBar(*message);
}

void HomeViewModel::onStateChanged() {
  const ProfileUiState next = m_port ? m_port->state() : ProfileUiState::initial();
  const bool hasState = m_port && m_port->hasState();
  const bool cameUp = m_hadState && hasState && m_state.connectionState != VpnConnectionState::connected &&
                      next.connectionState == VpnConnectionState::connected;
  m_state = next;
  m_hadState = hasState;
  m_l10n = AppLocalizations::forLanguageCode(m_state.profile ? m_state.profile->languageCode : QString());
  m_button = connectButtonTexts(m_state, m_l10n);
  m_plate = plateTexts(m_state, m_l10n);
  m_notice->setLanguageCode(m_l10n.languageCode());
  emit textsChanged();
  if (cameUp) {
    emit noticeClearRequested();
    ++m_pulseCount;
    emit pulseCountChanged();
  }
  // A confirmation for an address that is no longer pending (imported from the
  // sheet meanwhile, or replaced by a newer link) has nothing left to confirm.
  if (m_confirmUrl && m_state.pendingImportUrl != m_confirmUrl) {
    m_confirmUrl.reset();
    emit confirmChanged();
  }
  if (m_state.pendingImportUrl && m_state.pendingImportUrl != m_lastPendingImportUrl) {
    schedulePendingImport(*m_state.pendingImportUrl);
  } else {
    emit confirmChanged();  // the language may have changed
  }
}

void HomeViewModel::schedulePendingImport(const QString& url) {
  m_lastPendingImportUrl = url;
  // After the page has drawn this state; the timer dies with the page, so a page
  // that is gone by then leaves the address pending for the next one.
  QTimer::singleShot(0, this, [this, url] {
    if (!m_port || m_state.pendingImportUrl != url) return;
    // An address handed in from outside replaces every server: it runs only
    // once the user has seen where it comes from and agreed.
    m_confirmUrl = url;
    emit confirmChanged();
  });
}

QString HomeViewModel::confirmHost() const { return m_confirmUrl ? pendingImportHost(*m_confirmUrl) : QString(); }

QString HomeViewModel::confirmTitle() const { return m_l10n.t(QStringLiteral("common.pending_import_title")); }

QString HomeViewModel::confirmMessage() const {
  return m_l10n.t(QStringLiteral("common.pending_import_message"), {{QStringLiteral("host"), confirmHost()}});
}

QString HomeViewModel::confirmAcceptLabel() const { return m_l10n.t(QStringLiteral("common.import")); }

QString HomeViewModel::confirmCancelLabel() const { return m_l10n.t(QStringLiteral("common.cancel")); }

void HomeViewModel::connectTapped() {
  if (!m_port || !m_button.enabled) return;
  fireAndForget(PageFlows::toggleConnection(this, m_port, [this](const QString& text, bool viaProxy) {
    emit connectFailed(text, viaProxy);
  }));
}

void HomeViewModel::refreshSubscription() {
  if (refreshing() || !m_port) return;
  const QStringList candidates = refreshCandidates(m_state.profile ? m_state.profile->subscriptionUrls : QStringList());
  if (candidates.isEmpty()) {
    showSnackBar(m_l10n.t(QStringLiteral("common.no_subscription_url")));
    return;
  }
  setRefreshing(true);
  fireAndForget(PageFlows::refreshSubscription(
      this, m_port, candidates, m_state.mapServers, [this](const QString& message) { showSnackBar(message); },
      [this] { setRefreshing(false); }));
}

void HomeViewModel::confirmPendingImport() {
  if (!m_confirmUrl || !m_port || m_confirmRunning) return;
  const QString url = *m_confirmUrl;
  m_confirmUrl.reset();
  m_confirmRunning = true;
  emit confirmChanged();
  fireAndForget(HomeFlows::pendingImport(QPointer<HomeViewModel>(this), m_port, url));
}

void HomeViewModel::cancelPendingImport() {
  if (!m_confirmUrl) return;
  const QString url = *m_confirmUrl;
  m_confirmUrl.reset();
  emit confirmChanged();
  fireAndForget(HomeFlows::clearPending(m_port, url));
}

void HomeViewModel::selectServerById(const QString& serverId) {
  if (!m_port) return;
  for (const auto& server : m_state.mapServers) {
    if (server.id == serverId) {
      fireAndForget(m_port->selectServer(server));
      return;
    }
  }
}

QVariantMap HomeViewModel::pulseGeometry(double progress, double width, double height) const {
  const auto g = connectPulseGeometry(progress, width, height);
  return {{QStringLiteral("visible"), g.visible},         {QStringLiteral("grow"), g.grow},
          {QStringLiteral("cornerRadius"), g.cornerRadius}, {QStringLiteral("softWidth"), g.softWidth},
          {QStringLiteral("softOpacity"), g.softOpacity},   {QStringLiteral("sharpWidth"), g.sharpWidth},
          {QStringLiteral("sharpOpacity"), g.sharpOpacity}};
}

void HomeViewModel::showSnackBar(const QString& text) { emit snackBarRequested(text); }

void HomeViewModel::setRefreshing(bool value) {
  if (m_refreshing == value) return;
  const bool was = refreshing();
  m_refreshing = value;
  if (refreshing() != was) emit refreshingChanged();
}

}  // namespace tamrik::ui
