#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

#include "ui/common/decoded_pictures.h"

namespace tamrik::ui {

// The pictures the app ships as SVG under qrc:/qt/qml/Tamrik/images/: the countries'
// flags (a public flag set, in flags/ with its licence), the lock of a lockdown
// server, the earth of a country without a flag, and the subscriptions' default
// avatar. Pages name them by their file names ("germany.png", "lock_down.png")
// and show them through the "shipped-picture" image provider, which draws each
// one at the size it is shown in device pixels, once per size for the run.
class ShippedPictures {
 public:
  static constexpr const char* kProviderId = "shipped-picture";

  // The application's pictures, shared by every page and the image provider.
  static ShippedPictures& shared();

  // "image://shipped-picture/<fileName>" when the app ships that picture, else
  // empty.
  static QString sourceFor(const QString& fileName);
  // The picture drawn at `size` in device pixels (at its own size when none is
  // given; one side alone keeps its proportions). Flags of the set get the
  // slightly rounded corners of the country chip. Null when not shipped.
  QImage image(const QString& fileName, const QSize& size);
  int decodeCount() const { return m_decoded.decodeCount(); }

 private:
  DecodedPictures m_decoded;
};

class ShippedPictureProvider : public QQuickImageProvider {
 public:
  ShippedPictureProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace tamrik::ui
