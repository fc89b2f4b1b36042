/*
 * Downloads and keeps subscription avatar pictures and hands them to QML through an image
 * provider. sourceFor is the entry point: the first ask for an http(s) address creates an entry
 * keyed by the trimmed address and starts load, which first checks the host with the address guard
 * and then fetches it. When the fetch finishes, the entry becomes ready or failed and avatarReady
 * or avatarFailed is emitted, so the list can ask sourceFor again. The provider then calls image()
 * with the id from the returned address, and that id is mapped back to the address through m_byId.
 */
#include "ui/servers/avatar_store.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "common/async.h"
#include "servers/network/http_clients.h"
#include "servers/subscription/vless_subscription_fetcher.h"

namespace tamrik::ui {

// Time limits and the size cap follow the subscription fetcher's avatar options. The overall limit
// is one connect plus two reads; with a 5 s connect and 10 s read, say, that is 25 s. The body cap
// is the smaller of kMaxBytes and the options' page cap.
AvatarStore::AvatarStore(QObject* parent) : QObject(parent), m_guard(std::make_shared<InternalAddressGuard>()) {
  // The limits of the subscription's own avatar lookups.
  const HttpVlessSubscriptionFetcher::Options subscription;
  m_limits.connect = subscription.avatarConnect;
  m_limits.head = subscription.avatarRead;
  m_limits.inactivity = subscription.avatarRead;
  m_limits.overall = subscription.avatarConnect + 2 * subscription.avatarRead;
  m_limits.maxBodyBytes = std::min(kMaxBytes, subscription.maxAvatarPageBytes);
  m_limits.addressGuard = m_guard;
  // The HTTP client is made lazily on the first real download and reused afterwards. A non-success
  // status throws, so load marks the avatar failed; setFetch replaces this whole step.
  m_fetch = [this](QUrl url) -> QCoro::Task<QByteArray> {
    if (!m_client) m_client = std::make_unique<LowLevelHttpClient>(m_limits.connect, ProxyChoice::platformDefault);
    const HeaderList noHeaders;
    const HttpResponse response = co_await m_client->get(url, noHeaders, m_limits);
    if (!response.isSuccess()) throw std::runtime_error("avatar answered with an error status");
    co_return response.body;
  };
}

// The guard is stored both for the host check in load and in the limits, so redirects are judged
// by the same guard.
void AvatarStore::setAddressGuard(std::shared_ptr<const InternalAddressGuard> guard) {
  m_guard = std::move(guard);
  m_limits.addressGuard = m_guard;
}

AvatarStore::~AvatarStore() = default;

// The store is parented to the application so it goes with it; the QPointer makes a later call
// build a new one if it was destroyed.
AvatarStore* AvatarStore::shared() {
  static QPointer<AvatarStore> store;
  if (!store) store = new AvatarStore(QCoreApplication::instance());
  return store;
}

// Only the scheme is compared case-insensitively; the trimmed address is the key, so addresses
// that differ in letter case are separate entries. The id is the first 24 hex digits of the
// address's SHA-256. The entry exists before load starts, so repeated asks never fetch twice, and
// a failed address is never fetched again in the run.
QString AvatarStore::sourceFor(const QString& avatarUrl) {
  const QString trimmed = avatarUrl.trimmed();
  const QString lower = trimmed.toLower();
  if (!lower.startsWith(QLatin1String("http://")) && !lower.startsWith(QLatin1String("https://"))) return {};
  auto it = m_entries.find(trimmed);
  if (it == m_entries.end()) {
    Entry entry;
    entry.id = QString::fromLatin1(QCryptographicHash::hash(trimmed.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
    m_byId.insert(entry.id, trimmed);
    it = m_entries.insert(trimmed, entry);
    fireAndForget(load(trimmed));
    it = m_entries.find(trimmed);  // a synchronous fetch may have finished already
  }
  if (it->status != Status::ready) return {};
  return QStringLiteral("image://%1/%2").arg(QLatin1String(kProviderId), it->id);
}

// The fetch is counted even when the guard refuses the host.
QCoro::Task<> AvatarStore::load(QString avatarUrl) {
  QPointer<AvatarStore> self(this);
  ++m_fetches;
  QByteArray bytes;
  bool ok = true;
  try {
    const QUrl url(avatarUrl);
    // Not fetched through the core: names are looked up here.
    std::shared_ptr<const InternalAddressGuard> guard = m_guard;
    auto judging = guard->isInternal(url.host(), /*mayLookUp=*/true);
    const bool internal = co_await std::move(judging);
    // The store may be destroyed while awaiting; self is checked after each suspension before any
    // member is touched.
    if (!self) co_return;
    if (internal) throw std::runtime_error("avatar on an internal address refused");
    bytes = co_await m_fetch(url);
  } catch (...) {
    // The store keeps no log: the avatar is marked failed below and the row shows none.
    ok = false;
  }
  if (!self) co_return;
  auto it = m_entries.find(avatarUrl);
  if (it == m_entries.end()) co_return;
  // Oversized bodies fail here even if a custom fetch ignores the limit. canRead only checks that
  // the bytes look like a readable image format; the full decode happens later in image().
  if (ok && bytes.size() <= kMaxBytes) {
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    ok = reader.canRead();
  } else {
    ok = false;
  }
  it->status = ok ? Status::ready : Status::failed;
  if (ok) {
    it->bytes = std::move(bytes);
    emit avatarReady(avatarUrl);
  } else {
    emit avatarFailed(avatarUrl);
  }
}

// Only ready entries give a picture. The bytes are copied into the decoder callback, and m_decoded
// keeps one result per id and size. An invalid or empty size decodes at the picture's own size.
// The picture is clipped to an antialiased ellipse over its full rectangle on a transparent
// background, and a picture that cannot be decoded gives a null image.
QImage AvatarStore::image(const QString& id, const QSize& requestedSize) const {
  const auto url = m_byId.constFind(id);
  if (url == m_byId.constEnd()) return {};
  const auto it = m_entries.constFind(*url);
  if (it == m_entries.constEnd() || it->status != Status::ready) return {};
  const QByteArray stored = it->bytes;
  return m_decoded.picture(id, requestedSize, [stored](const QSize& size) {
    QByteArray bytes = stored;
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    if (size.isValid() && !size.isEmpty()) reader.setScaledSize(size);
    const QImage picture = reader.read();
    if (picture.isNull()) return QImage();
    QImage round(picture.size(), QImage::Format_ARGB32_Premultiplied);
    round.fill(Qt::transparent);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(QPointF(0, 0), QSizeF(picture.size())));
    painter.setClipPath(circle);
    painter.drawImage(0, 0, picture);
    painter.end();
    return round;
  });
}

AvatarImageProvider::AvatarImageProvider(AvatarStore* store)
    : QQuickImageProvider(QQuickImageProvider::Image), m_store(store) {}

// A missing store or unknown id gives a null image with a null size reported back.
QImage AvatarImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  const QImage image = m_store ? m_store->image(id, requestedSize) : QImage();
  if (size) *size = image.size();
  return image;
}

}  // namespace tamrik::ui
