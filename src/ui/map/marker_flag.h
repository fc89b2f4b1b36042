#pragma once

#include <QFont>
#include <QImage>
#include <QQuickItem>
#include <QString>
#include <memory>

namespace tamrik::map {

// A marker's flag: the flag emoji of its name, drawn as the name's text would
// draw it (same font, on the same baseline) but from a picture made once per
// flag, font and pixel density for the whole run and shared by every marker.
// Laid out as text, a colour emoji costs each marker its own font fallback
// look-ups and the decoding of the emoji font's bitmap (a PNG) to measure it;
// a map that makes a hundred markers at once would pay that a hundred times.
//
// Its implicit width is the flag's advance as in a line of text, its implicit
// height the font's line, and its baseline (anchors.baseline) the font's; the
// picture may reach a little past those bounds, as the glyph itself does.
class MarkerFlag : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)

 public:
  explicit MarkerFlag(QQuickItem* parent = nullptr);

  // The flag emoji.
  QString text() const { return m_text; }
  void setText(const QString& text);
  QFont font() const { return m_font; }
  void setFont(const QFont& font);

  // A flag as drawn once: the picture (at the density it was made for) and
  // where it lies around the flag's origin on the baseline; the flag's advance
  // and the font's ascent and line height.
  struct Picture {
    QImage image;
    QRectF drawn;
    qreal advance = 0;
    qreal ascent = 0;
    qreal lineHeight = 0;
  };
  // The picture of a flag in a font at a density, made the first time it is
  // asked for and kept for the run; every marker shares it. The window thread's.
  static std::shared_ptr<const Picture> picture(const QString& flag, const QFont& font, qreal devicePixelRatio);
  // How many pictures have been made so far.
  static int picturesMade();

 signals:
  void textChanged();
  void fontChanged();

 protected:
  QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void refresh();

  QString m_text;
  QFont m_font;
  bool m_fontSet = false;
  std::shared_ptr<const Picture> m_picture;
  bool m_newPicture = false;
};

}  // namespace tamrik::map
