/*
 * Turns the controller port's published profile into the tunnel page's texts, and the editors'
 * input into saves. Each text re-reads profile() when asked, and textsChanged fires on every port
 * state change or language change so bound texts refresh. Domain edits are split, stored through
 * the port without waiting, and reported at once. Endpoint edits are first judged by
 * decideEndpoint: a refusal only reports, and anything else is saved by TunnelFlows::saveEndpoint,
 * which emits message after both setters finish.
 */
#include "ui/settings/tunnel_settings_view_model.h"

#include <QRegularExpression>
#include <QSet>

#include "common/async.h"
#include "engine/core_config/sing_box_config_builder.h"

namespace tamrik::ui {

// The editors' saves. They hold guarded pointers: the setters run to their end
// even when the page is gone, and only a live page shows the message.
struct TunnelFlows {
  // Each await re-checks the guarded port, since it can go away while the coroutine is suspended.
  // A clear decision carries an empty host and port 0, so the same two setters clear both fields.
  static QCoro::Task<> saveEndpoint(QPointer<TunnelSettingsViewModel> vm, QPointer<ControllerPort> port,
                                    TelegramEndpointDecision decision) {
    // The port follows the host, so the two land in this order.
    if (port) co_await port->setTelegramBypassIp(decision.host);
    if (port) co_await port->setTelegramBypassPort(decision.port);
    // The message follows both awaits, so it appears once the saves have completed, not when Save
    // is pressed.
    if (vm) emit vm->message(decision.message, decision.messageMs);
  }
};

TunnelSettingsViewModel::TunnelSettingsViewModel(QObject* parent) : QObject(parent) {}

void TunnelSettingsViewModel::setController(QObject* value) {
  if (m_controllerObject == value) return;
  m_controllerObject = value;
  // setPort rewires the state connection and emits textsChanged before controllerChanged is
  // emitted here.
  setPort(controllerPortFor(value));
  emit controllerChanged();
}

void TunnelSettingsViewModel::setPort(ControllerPort* port) {
  if (m_port == port) return;
  // Only this page's own connection is removed, by its handle, so a former port's updates stop
  // refreshing these texts.
  if (m_stateConnection) disconnect(m_stateConnection);
  m_port = port;
  // stateChanged is forwarded unchanged as textsChanged, because every text getter reads profile()
  // afresh.
  if (m_port) m_stateConnection = connect(m_port, &ControllerPort::stateChanged, this, &TunnelSettingsViewModel::textsChanged);
  emit textsChanged();
}

void TunnelSettingsViewModel::setLanguageCode(const QString& code) {
  if (code == m_l10n.languageCode()) return;
  m_l10n = AppLocalizations::forLanguageCode(code);
  emit textsChanged();
}

Profile TunnelSettingsViewModel::profile() const {
  // With no port the initial UI state is used, and a state without a profile gives
  // Profile::initial(), so every getter always has a profile to read.
  const ProfileUiState state = m_port ? m_port->state() : ProfileUiState::initial();
  return state.profile ? *state.profile : Profile::initial();
}

QString TunnelSettingsViewModel::gamingSectionSubtitle() const {
  if (gaming()) return m_l10n.t(QStringLiteral("tunnel.gaming_section_subtitle"));
  // Only the gaming-on texts come from the localization table. The off-state texts are inline and
  // pick Russian or English by russian(), so any other language code gets the English text.
  return russian() ? QStringLiteral("Игровой режим выключен: активен профиль TUN с упором в скорость")
                   : QStringLiteral("Gaming mode is off: TUN speed profile is active");
}

QString TunnelSettingsViewModel::gamingCardTitle() const {
  if (gaming()) return russian() ? QStringLiteral("Активен игровой профиль") : QStringLiteral("Gaming Profile Active");
  return russian() ? QStringLiteral("Активен профиль скорости TUN") : QStringLiteral("TUN Speed Profile Active");
}

QString TunnelSettingsViewModel::gamingCardSubtitle() const {
  if (gaming()) {
    return russian() ? QStringLiteral("Приоритет низкой задержки и стабильного пинга")
                     : QStringLiteral("Prioritizes low latency and stable ping");
  }
  return russian() ? QStringLiteral("Приоритет максимальной пропускной способности и скорости")
                   : QStringLiteral("Prioritizes throughput and download speed");
}

QString TunnelSettingsViewModel::gamingToggleSubtitle() const {
  if (gaming()) return m_l10n.t(QStringLiteral("tunnel.gaming_subtitle"));
  return russian() ? QStringLiteral("Выключено: режим скорости для TUN (включён throughput-профиль)")
                   : QStringLiteral("Disabled: TUN speed mode is active (throughput profile)");
}

QString TunnelSettingsViewModel::gamingIcon() const {
  return gaming() ? QStringLiteral("controller") : QStringLiteral("rocket");
}

// Shows host:port only when the trimmed host is non-empty and the port is above zero. For example,
// " proxy.local " with 443 gives "proxy.local:443", while a host with port 0 shows the prompt.
QString TunnelSettingsViewModel::bypassSubtitle(const Profile& profile) {
  const QString host = profile.telegramBypassIp.trimmed();
  if (!host.isEmpty() && profile.telegramBypassPort > 0) {
    return host + u':' + QString::number(profile.telegramBypassPort);
  }
  return QStringLiteral("Set custom host/IP and port for Telegram bypass");
}

QString TunnelSettingsViewModel::telegramBypassSubtitle() const { return bypassSubtitle(profile()); }

QString TunnelSettingsViewModel::domainRulesSubtitle(const AppLocalizations& l10n, const QStringList& domains,
                                                     const QString& defaultKey) {
  if (domains.isEmpty()) return l10n.t(defaultKey);
  return l10n.t(QStringLiteral("tunnel.domain_rules_count"), {{QStringLiteral("count"), domains.size()}});
}

QString TunnelSettingsViewModel::includedDomainsSubtitle() const {
  return domainRulesSubtitle(m_l10n, profile().vpnIncludedDomains, QStringLiteral("tunnel.vpn_domains_subtitle"));
}

QString TunnelSettingsViewModel::excludedDomainsSubtitle() const {
  return domainRulesSubtitle(m_l10n, profile().vpnExcludedDomains, QStringLiteral("tunnel.bypass_domains_subtitle"));
}

QStringList TunnelSettingsViewModel::splitDomainRules(const QString& text) {
  // Built once. Splitting at runs means "a.com,\n;b.com" gives two pieces, and leading or trailing
  // separators produce empty pieces that are dropped below.
  static const QRegularExpression separators(QStringLiteral("[\\r\\n,;]+"));
  QStringList out;
  for (const QString& piece : text.split(separators)) {
    const QString entry = piece.trimmed();
    if (!entry.isEmpty()) out << entry;
  }
  return out;
}

int TunnelSettingsViewModel::parsePortText(const QString& text) {
  bool ok = false;
  // Text that is not a decimal int, including an empty field and numbers too large for int, gives
  // 0. For example, "443 " gives 443 and "44a" gives 0.
  const int value = text.trimmed().toInt(&ok, 10);
  return ok ? value : 0;
}

bool TunnelSettingsViewModel::isUsableHost(const QString& host) {
  return SingBoxConfigBuilder::normalizeTelegramBypassHost(host).has_value();
}

TelegramEndpointDecision TunnelSettingsViewModel::decideEndpoint(const QString& hostText, int port) {
  const QString host = hostText.trimmed();
  // Port 0 also comes from unparsable text, so an empty host with a port of "abc" counts as a
  // clear.
  if (host.isEmpty() && port == 0) {
    return {TelegramEndpointDecision::Kind::clear, QString(), 0, QStringLiteral("Telegram bypass endpoint cleared"),
            kShortMessageMs};
  }
  // The trimmed host is stored as typed, not in the builder's normalized form; the builder is only
  // asked whether it accepts it.
  if (!host.isEmpty() && port >= 1 && port <= 65535 && isUsableHost(host)) {
    return {TelegramEndpointDecision::Kind::set, host, port,
            QStringLiteral("Telegram bypass set to ") + host + u':' + QString::number(port), kShortMessageMs};
  }
  // A host without a valid port, a port without a host, or a rejected host all end here, with the
  // longer display time; for example "proxy.local" with port text "70000".
  return {TelegramEndpointDecision::Kind::refuse, host, port,
          QStringLiteral("Enter a valid host/IP and port (1-65535)"), kLongMessageMs};
}

DomainRulesCheck TunnelSettingsViewModel::checkDomainRules(const QStringList& entries) {
  DomainRulesCheck check;
  QSet<QString> applying;
  for (const QString& entry : entries) {
    // Names are collected in a set, so entries that normalize alike count once, and applying can
    // be below the entry count even when nothing is left out. leftOut keeps each rejected entry as
    // typed, duplicates included.
    if (const auto name = SingBoxConfigBuilder::normalizeDomainSuffix(entry)) {
      applying.insert(*name);
    } else {
      check.leftOut.append(entry);
    }
  }
  check.applying = int(applying.size());
  return check;
}

QString TunnelSettingsViewModel::domainRulesSavedMessage(const AppLocalizations& l10n, const DomainRulesCheck& check) {
  if (check.leftOut.isEmpty()) return l10n.t(QStringLiteral("tunnel.domain_rules_saved"));
  // A pasted list can leave out many entries; the message names the first few.
  constexpr qsizetype kNamed = 5;
  // For example, seven left-out entries give the first five joined by ", " followed by ", …".
  QString skipped = check.leftOut.mid(0, kNamed).join(u", ");
  if (check.leftOut.size() > kNamed) skipped += QStringLiteral(", …");
  return l10n.t(QStringLiteral("tunnel.domain_rules_saved_partial"),
                {{QStringLiteral("count"), check.applying}, {QStringLiteral("skipped"), skipped}});
}

void TunnelSettingsViewModel::applyDomains(const QString& text, bool included) {
  const QStringList domains = splitDomainRules(text);
  // The full split list is stored, unusable entries included. The save is not awaited, so the
  // message below is emitted before the setter completes.
  if (m_port) {
    fireAndForget(included ? m_port->setVpnIncludedDomains(domains) : m_port->setVpnExcludedDomains(domains));
  }
  // Only the entries the tunnel can use are counted; the others are named.
  const DomainRulesCheck check = checkDomainRules(domains);
  emit message(domainRulesSavedMessage(m_l10n, check), check.leftOut.isEmpty() ? kShortMessageMs : kLongMessageMs);
}

void TunnelSettingsViewModel::applyIncludedDomains(const QString& text) { applyDomains(text, true); }

void TunnelSettingsViewModel::applyExcludedDomains(const QString& text) { applyDomains(text, false); }

void TunnelSettingsViewModel::runEndpoint(const TelegramEndpointDecision& decision) {
  if (decision.kind == TelegramEndpointDecision::Kind::refuse) {
    emit message(decision.message, decision.messageMs);
    return;
  }
  // The view model is passed as a guarded pointer, so the message is skipped if the page has been
  // destroyed by the time the saves finish.
  fireAndForget(TunnelFlows::saveEndpoint(QPointer<TunnelSettingsViewModel>(this), m_port, decision));
}

void TunnelSettingsViewModel::saveEndpoint(const QString& hostText, const QString& portText) {
  runEndpoint(decideEndpoint(hostText, parsePortText(portText)));
}

void TunnelSettingsViewModel::clearEndpoint() { runEndpoint(decideEndpoint(QString(), 0)); }

}  // namespace tamrik::ui
