#pragma once

#include <QMap>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>
#include <optional>

#include "common/clock.h"
#include "servers/models/subscription_meta.h"
#include "servers/network/http_headers.h"
#include "servers/network/service_hosts.h"
#include "servers/subscription/subscription_remote_info.h"

namespace tamrik {

// Turns what a provider says about a subscription (response headers, the profile
// web-page address, a JSON document or comment lines at the top of the body) into
// one normalised SubscriptionMeta. Pure apart from "now" for relative expiries.
class SubscriptionMetaReader {
 public:
  explicit SubscriptionMetaReader(TelegramHosts telegram = {}, const Clock* clock = &SystemClock::instance());

  // Headers first, then the web page's query, then the body. A relative expiry from
  // the traffic header is stored as the absolute moment it stands for.
  std::optional<SubscriptionMeta> parseMetaFromHeadersAndPayload(
      const HttpHeaders& headers, const QString& body, const std::optional<SubscriptionRemoteInfo>& info) const;
  // The same with the body's part (extractMetaFromPayload of it) read already,
  // for a caller that reads the body elsewhere.
  std::optional<SubscriptionMeta> parseMetaFromHeadersAndBodyMeta(
      const HttpHeaders& headers, const std::optional<SubscriptionMeta>& bodyMeta,
      const std::optional<SubscriptionRemoteInfo>& info) const;

  // Keys "title", "description", "avatar", "telegram" for the fields found.
  QMap<QString, QString> parseMetaFromProfileWebPageUrl(const std::optional<QString>& value) const;

  std::optional<SubscriptionMeta> extractMetaFromPayload(const QString& body) const;
  std::optional<SubscriptionMeta> parseMetaFromJson(const QString& text) const;
  std::optional<SubscriptionMeta> parseMetaFromBody(const QString& text) const;

  // "@chan" and "chan" become "https://<short host>/chan"; "<short host>/chan" gets
  // the scheme; http(s) addresses stay as they are.
  std::optional<QString> normalizeTelegramLink(const std::optional<QString>& value) const;

  const TelegramHosts& telegramHosts() const { return m_telegram; }
  const Clock& clock() const { return *m_clock; }

 // Comment lines are looked for in the first lines of a body only.
  static constexpr int kMaxCommentLines = 80;

 private:
  std::optional<SubscriptionMeta> metaFromBase64(const QString& text) const;
  std::optional<SubscriptionMeta> metaFromLines(const QVarLengthArray<QStringView, kMaxCommentLines>& lines) const;

  TelegramHosts m_telegram;
  const Clock* m_clock;
};

}  // namespace tamrik
