#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QSize>
#include <QString>
#include <functional>

namespace tamrik::ui {

// Pictures decoded at the size they are drawn, each once per size for the whole
// run. QML's own pixmap cache lets go of pictures no item shows any more, so a
// list whose rows are made again (a group closed and opened, a page shown
// again) would otherwise decode the same flag or avatar anew each time. A
// picture that failed to decode is kept as null, so it is not tried again.
//
// Image providers may be asked from QML's loader threads, so every call is
// safe from any thread; a picture is decoded under the lock, so two threads
// asking for the same one decode it once.
class DecodedPictures {
 public:
  using Decode = std::function<QImage(const QSize& size)>;

  // The picture for `key` at `size` (device pixels), decoded by `decode` the
  // first time it is asked for at that size.
  QImage picture(const QString& key, const QSize& size, const Decode& decode);
  // How many pictures have been decoded so far.
  int decodeCount() const;

 private:
  mutable QMutex m_mutex;
  QHash<QString, QImage> m_pictures;  // by key and size
  int m_decodes = 0;
};

}  // namespace tamrik::ui
