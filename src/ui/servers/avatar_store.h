#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>

#include "servers/network/address_guard.h"
#include "servers/network/http_transport.h"
#include "ui/common/decoded_pictures.h"

namespace tamrik {
class LowLevelHttpClient;
}

namespace tamrik::ui {

// The subscription groups' avatar pictures. Each http(s) address is downloaded
// once, in C++, within the time limits and size cap of the subscription's other
// requests, and kept for the run; QML shows it through the "subscription-avatar"
// image provider, decoded at the size it is drawn. Until a picture is there, and
// when it fails or is too big, the group shows its letter. Nothing else is ever
// fetched.
//
// The address comes from the subscription, so it is judged as every request the
// subscription leads to: one on the user's machine or local network (by its
// literal, or by what its name resolves to) is refused without a request, and
// so is a redirect there.
class AvatarStore : public QObject {
  Q_OBJECT

 public:
  static constexpr qsizetype kMaxBytes = 2 * 1024 * 1024;
  static constexpr const char* kProviderId = "subscription-avatar";

  // Downloads one picture's bytes; throws on failure.
  using Fetch = std::function<QCoro::Task<QByteArray>(QUrl url)>;

  explicit AvatarStore(QObject* parent = nullptr);
  ~AvatarStore() override;

  // The application's store, shared by every page and by the image provider.
  static AvatarStore* shared();

  void setFetch(Fetch fetch) { m_fetch = std::move(fetch); }
  // The guard that judges addresses and redirects (the built-in rules until set).
  void setAddressGuard(std::shared_ptr<const InternalAddressGuard> guard);
  // The limits each download runs within.
  const HttpLimits& limits() const { return m_limits; }

  // The image address QML shows for an avatar address: set once it has loaded,
  // empty before and after a failure. The first ask for an http(s) address
  // starts its download; any other address is never fetched.
  QString sourceFor(const QString& avatarUrl);
  // The picture for a provider id, decoded at that size (or its own when
  // invalid) and cut to a circle, once per size for the run.
  QImage image(const QString& id, const QSize& requestedSize) const;
  int fetchCount() const { return m_fetches; }
  int decodeCount() const { return m_decoded.decodeCount(); }

 signals:
  void avatarReady(const QString& avatarUrl);
  // The download failed, was refused or was no picture: the letter stays.
  void avatarFailed(const QString& avatarUrl);

 private:
  QCoro::Task<> load(QString avatarUrl);

  enum class Status { loading, ready, failed };
  struct Entry {
    Status status = Status::loading;
    QString id;
    QByteArray bytes;
  };
  QHash<QString, Entry> m_entries;  // by avatar address
  QHash<QString, QString> m_byId;   // provider id → avatar address
  mutable DecodedPictures m_decoded;  // by provider id
  Fetch m_fetch;
  std::shared_ptr<const InternalAddressGuard> m_guard;
  HttpLimits m_limits;
  std::unique_ptr<LowLevelHttpClient> m_client;
  int m_fetches = 0;
};

class AvatarImageProvider : public QQuickImageProvider {
 public:
  explicit AvatarImageProvider(AvatarStore* store);
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

 private:
  AvatarStore* m_store;
};

}  // namespace tamrik::ui
