#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <thread>
#include <vector>

#include "ui/common/shipped_pictures.h"
#include "ui/theme/qt_printers.h"

using tamrik::ui::DecodedPictures;
using tamrik::ui::ShippedPictures;

namespace {

// A picture is drawn once per size however often rows ask for it; a picture
// the app does not ship is null and is not looked for again.
TEST(ShippedPictures, EachPictureIsDrawnOncePerSize) {
  ShippedPictures pictures;
  struct Ask {
    QString file;
    QSize size;
    QSize drawn;  // invalid: null
    int decodes;  // counted after this ask
  };
  const Ask asks[] = {
      {"germany.png", {18, 14}, {18, 14}, 1},
      {"germany.png", {18, 14}, {18, 14}, 1},
      {"germany.png", {36, 28}, {36, 28}, 2},
      {"usa.png", {18, 14}, {18, 14}, 3},
      {"ic_main_avatar.png", {28, 28}, {28, 28}, 4},
      {"ic_main_avatar.png", {56, 0}, {56, 56}, 5},  // one side: its own proportions
      {"germany.png", {}, {640, 480}, 6},             // no size: its own
      {"missing.png", {18, 14}, {}, 7},
      {"missing.png", {18, 14}, {}, 7},
      {"flags/germany.png", {18, 14}, {}, 8},
  };
  for (const auto& a : asks) {
    const QImage picture = pictures.image(a.file, a.size);
    EXPECT_EQ(picture.isNull() ? QSize() : picture.size(), a.drawn) << a.file.toStdString();
    EXPECT_EQ(pictures.decodeCount(), a.decodes) << a.file.toStdString();
  }
  EXPECT_EQ(ShippedPictures::sourceFor("missing.png"), "");
  EXPECT_EQ(ShippedPictures::sourceFor("ic_main_avatar.png"), "image://shipped-picture/ic_main_avatar.png");
}

// The default avatar is a round picture of its own (its corners clear).
TEST(ShippedPictures, TheDefaultAvatarIsRound) {
  const QImage avatar = ShippedPictures::shared().image("ic_main_avatar.png", {28, 28});
  ASSERT_EQ(avatar.size(), QSize(28, 28));
  EXPECT_EQ(qAlpha(avatar.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(avatar.pixel(14, 14)), 255);
}

// QML's loader threads may ask at the same time: each picture is still decoded once.
TEST(DecodedPictures, ThreadsAskingAtOnceDecodeOnce) {
  DecodedPictures pictures;
  std::atomic<int> decodes = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const QImage picture = pictures.picture(QString::number(i % 5), {4, 4}, [&](const QSize& size) {
          ++decodes;
          QImage image(size, QImage::Format_ARGB32_Premultiplied);
          image.fill(Qt::red);
          return image;
        });
        EXPECT_EQ(picture.size(), QSize(4, 4));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(decodes.load(), 5);
  EXPECT_EQ(pictures.decodeCount(), 5);
}

}  // namespace
