#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "app/l10n/app_localizations.h"
#include "engine/controller/controller_records.h"
#include "ui/home/controller_port.h"

namespace tamrik::ui {

// What the endpoint editor's Save (or Clear) amounts to.
struct TelegramEndpointDecision {
  enum class Kind { clear, set, refuse };
  Kind kind = Kind::refuse;
  QString host;  // trimmed, as typed
  int port = 0;
  QString message;
  int messageMs = 0;
};

// What a saved domain list amounts to in the tunnel: how many distinct names
// apply, and the entries, as typed, that cannot be used and are left out.
struct DomainRulesCheck {
  int applying = 0;
  QStringList leftOut;
};

// The tunnel page's texts and its two editors' decisions: the gaming texts, the
// endpoint and domain-list subtitles, the split of the domain editor's text and
// whether an endpoint is accepted. Saves go through the controller port; the
// outcome comes back as message().
class TunnelSettingsViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
  Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY textsChanged)
  Q_PROPERTY(QString gamingSectionSubtitle READ gamingSectionSubtitle NOTIFY textsChanged)
  Q_PROPERTY(QString gamingCardTitle READ gamingCardTitle NOTIFY textsChanged)
  Q_PROPERTY(QString gamingCardSubtitle READ gamingCardSubtitle NOTIFY textsChanged)
  Q_PROPERTY(QString gamingToggleSubtitle READ gamingToggleSubtitle NOTIFY textsChanged)
  Q_PROPERTY(QString gamingIcon READ gamingIcon NOTIFY textsChanged)
  Q_PROPERTY(QString telegramBypassSubtitle READ telegramBypassSubtitle NOTIFY textsChanged)
  Q_PROPERTY(QString includedDomainsSubtitle READ includedDomainsSubtitle NOTIFY textsChanged)
  Q_PROPERTY(QString excludedDomainsSubtitle READ excludedDomainsSubtitle NOTIFY textsChanged)
  // The editors' fixed texts.
  Q_PROPERTY(QString endpointTitle READ endpointTitle CONSTANT)

 public:
  static constexpr int kShortMessageMs = 2000;
  static constexpr int kLongMessageMs = 3000;

  explicit TunnelSettingsViewModel(QObject* parent = nullptr);

  QObject* controller() const { return m_controllerObject; }
  void setController(QObject* value);
  void setPort(ControllerPort* port);
  QString languageCode() const { return m_l10n.languageCode(); }
  void setLanguageCode(const QString& code);

  QString gamingSectionSubtitle() const;
  QString gamingCardTitle() const;
  QString gamingCardSubtitle() const;
  QString gamingToggleSubtitle() const;
  QString gamingIcon() const;
  QString telegramBypassSubtitle() const;
  QString includedDomainsSubtitle() const;
  QString excludedDomainsSubtitle() const;
  QString endpointTitle() const { return QStringLiteral("Telegram bypass endpoint"); }

  // The domain editor's Apply: stores the split list (also an empty or
  // unchanged one) and says so.
  Q_INVOKABLE void applyIncludedDomains(const QString& text);
  Q_INVOKABLE void applyExcludedDomains(const QString& text);
  // The endpoint editor's Save and Clear.
  Q_INVOKABLE void saveEndpoint(const QString& hostText, const QString& portText);
  Q_INVOKABLE void clearEndpoint();

  // Entries at every run of CR, LF, "," and ";", trimmed, empty ones dropped;
  // order, duplicates and case as typed.
  static QStringList splitDomainRules(const QString& text);
  static DomainRulesCheck checkDomainRules(const QStringList& entries);
  // "Domain rules saved", or, when entries were left out, how many apply and
  // which were left out.
  static QString domainRulesSavedMessage(const AppLocalizations& l10n, const DomainRulesCheck& check);
  // The port field's text as a number: the trimmed decimal text, 0 when it is
  // not one.
  static int parsePortText(const QString& text);
  // A host is accepted exactly when the configuration builder would use it.
  static bool isUsableHost(const QString& host);
  static TelegramEndpointDecision decideEndpoint(const QString& hostText, int port);
  static QString domainRulesSubtitle(const AppLocalizations& l10n, const QStringList& domains,
                                     const QString& defaultKey);
  static QString bypassSubtitle(const Profile& profile);

 signals:
  void controllerChanged();
  void textsChanged();
  void message(const QString& text, int durationMs);

 private:
  Profile profile() const;
  bool gaming() const { return profile().gamingRoutingEnabled; }
  bool russian() const { return m_l10n.languageCode() == u"ru"; }
  void applyDomains(const QString& text, bool included);
  void runEndpoint(const TelegramEndpointDecision& decision);

  QPointer<QObject> m_controllerObject;
  QPointer<ControllerPort> m_port;
  QMetaObject::Connection m_stateConnection;
  AppLocalizations m_l10n = AppLocalizations::forLanguageCode(QStringLiteral("en"));

  friend struct TunnelFlows;
};

}  // namespace tamrik::ui
