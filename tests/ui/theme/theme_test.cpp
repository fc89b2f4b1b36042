#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <cmath>
#include <tuple>
#include <QQuickItem>

#include "qml_render_support.h"
#include "ui/controller/profile_adapter.h"
#include "ui/router/app_view_context.h"
#include "ui/support/fake_controller_port.h"
#include "ui/support/page_harness.h"
#include "ui/theme/animated_background_item.h"
#include "ui/theme/theme_typography.h"
#include "ui/theme/qt_printers.h"
#include "ui/theme/theme_values.h"

namespace tamrik::ui {
namespace {

TEST(LatencyBand, AvailabilityFirstThenPingBands) {
  struct Case {
    bool available;
    int ping;
    QRgb colour;
  };
  const Case cases[] = {
      {false, 50, 0xFFD50000}, {false, 0, 0xFFD50000}, {true, 0, 0xFF9BA3BA},   {true, -1, 0xFF9BA3BA},
      {true, 1, 0xFF19E68C},   {true, 59, 0xFF19E68C}, {true, 60, 0xFF7EE787},  {true, 109, 0xFF7EE787},
      {true, 110, 0xFFF4C76B}, {true, 169, 0xFFF4C76B}, {true, 170, 0xFFFFA657}, {true, 259, 0xFFFFA657},
      {true, 260, 0xFFD50000}, {true, 5000, 0xFFD50000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(latencyBandColor(c.available, c.ping).rgba(), c.colour) << c.available << " " << c.ping;
}

TEST(Typography, SizesScaleButLetterSpacingDoesNot) {
  struct Case {
    const char* style;
    double scale;
    double size;
    double lineHeight;
    double letterSpacing;
  };
  const Case cases[] = {
      {"displayLarge", 0.9, 51.3, 51.3 * 1.12, -0.25}, {"bodySmall", 0.9, 10.8, 10.8 * 1.33, 0.4},
      {"displayLarge", 1.1, 62.7, 62.7 * 1.12, -0.25}, {"bodySmall", 1.1, 13.2, 13.2 * 1.33, 0.4},
      {"titleMedium", 1.0, 16, 24, 0.15},              {"labelSmall", 1.0, 11, 11 * 1.45, 0.5},
      {"headlineMedium", 1.0, 28, 28 * 1.28, 0},
  };
  for (const auto& c : cases) {
    const auto* spec = textStyleSpec(QString::fromLatin1(c.style));
    ASSERT_NE(spec, nullptr) << c.style;
    const TextStyle style = makeTextStyle(*spec, UiFontFamily::sans, c.scale);
    EXPECT_NEAR(style.size, c.size, 1e-9) << c.style;
    EXPECT_NEAR(style.lineHeightPx, c.lineHeight, 1e-9) << c.style;
    EXPECT_DOUBLE_EQ(style.letterSpacing, c.letterSpacing) << c.style;
    EXPECT_NEAR(fontPixelSize(style.font), c.size, 1e-6) << c.style;
  }
  EXPECT_EQ(textStyleSpecs().size(), 15u);
  EXPECT_EQ(makeTextStyle(*textStyleSpec(QStringLiteral("labelLarge")), UiFontFamily::sans, 1).font.weight(),
            QFont::Medium);
}

TEST(Typography, FamiliesAndFallbacks) {
  const FontFamilyChoice sans = fontFamilyChoice(UiFontFamily::sans);
  EXPECT_FALSE(sans.family.has_value());
  EXPECT_EQ(sans.fallbacks, (QStringList{"Segoe UI", "Roboto", "Arial"}));
  const FontFamilyChoice mono = fontFamilyChoice(UiFontFamily::mono);
  EXPECT_EQ(mono.family, QStringLiteral("Consolas"));
  EXPECT_EQ(mono.fallbacks, (QStringList{"Consolas", "Roboto Mono", "monospace"}));
  EXPECT_EQ(fontFamilyChoice(UiFontFamily::spaceGrotesk).fallbacks,
            (QStringList{"SpaceGrotesk", "Segoe UI", "Roboto"}));

  // Sans never carries an empty family name (that would pick a maths face).
  const QFont font = makeFont(UiFontFamily::sans, 14, 400, 0);
  EXPECT_EQ(font.families().mid(0, 3), (QStringList{"Segoe UI", "Roboto", "Arial"}));
  EXPECT_FALSE(font.families().contains(QString()));
  EXPECT_FALSE(QFontInfo(font).family().contains(QStringLiteral("Math")));
}

// The emoji face a font's list names, or nothing where the machine has none.
QString emojiFaceOf(const QStringList& families) {
  for (const QString& name : {QStringLiteral("Noto Color Emoji"), QStringLiteral("Segoe UI Emoji"),
                              QStringLiteral("Apple Color Emoji")})
    if (families.contains(name)) return name;
  return {};
}

// The families of each glyph run of a text laid out in a font.
QStringList runFamilies(const QFont& font, const QString& text) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList families;
  for (const QGlyphRun& run : layout.glyphRuns()) families << run.rawFont().familyName();
  return families;
}

// Every family setting keeps its names at the head; where none of them is
// here, the face they stand for follows, and the colour emoji face, when the
// machine has one, comes last: plain text never draws from it, a flag does.
TEST(Typography, EmojiFaceFollowsTheTextFace) {
  for (auto family : {UiFontFamily::sans, UiFontFamily::serif, UiFontFamily::mono, UiFontFamily::cursive,
                      UiFontFamily::spaceGrotesk}) {
    const FontFamilyChoice choice = fontFamilyChoice(family);
    QStringList names;
    if (choice.family) names << *choice.family;
    for (const QString& f : choice.fallbacks)
      if (!names.contains(f)) names << f;
    const QFont font = makeFont(family, 14, 400, 0);
    const QStringList families = font.families();
    ASSERT_GE(families.size(), names.size()) << int(family);
    EXPECT_EQ(families.mid(0, names.size()), names) << int(family);
    EXPECT_EQ(fontFamilies(family), families) << int(family);

    QFont named;
    named.setFamilies(names);
    const QString textFace = QFontInfo(named).family();
    EXPECT_EQ(QFontInfo(font).family(), textFace) << int(family);

    const QString emoji = emojiFaceOf(families);
    if (emoji.isEmpty()) continue;
    EXPECT_EQ(families.last(), emoji) << int(family);
    for (const QString& runFamily : runFamilies(font, QStringLiteral("123 abc")))
      EXPECT_NE(runFamily, emoji) << int(family);
    for (const QString& runFamily : runFamilies(font, QStringLiteral("\U0001F1E9\U0001F1EA")))
      EXPECT_EQ(runFamily, emoji) << int(family);
  }
  if (!QFontDatabase::hasFamily(QStringLiteral("Noto Color Emoji")))
    GTEST_SKIP() << "no colour emoji face on this machine";
  EXPECT_EQ(emojiFaceOf(fontFamilies(UiFontFamily::sans)), QStringLiteral("Noto Color Emoji"));
}

TEST(Typography, FollowsScaleAndFamilyChanges) {
  ThemeTypography typography;
  int changes = 0;
  QObject::connect(typography.bodySmall(), &ThemeTextStyle::changed, [&] { ++changes; });
  typography.setFontScale(1.1);
  EXPECT_NEAR(typography.bodySmall()->size(), 13.2, 1e-9);
  typography.setFontFamily(QStringLiteral("mono"));
  EXPECT_EQ(typography.bodySmall()->font().families().first(), QStringLiteral("Consolas"));
  typography.setFontFamily(QStringLiteral("no such family"));
  EXPECT_EQ(typography.family(), UiFontFamily::sans);
  EXPECT_EQ(changes, 3);
  const QFont bold = typography.derive(typography.labelLarge()->font(), 700, 11);
  EXPECT_EQ(bold.weight(), QFont::Bold);
  EXPECT_EQ(bold.pixelSize(), 11);
}

// The small labels of the rail, the map and the card are drawn at 9.5, 9.2, 8.6
// and 10.5: the font keeps the fraction (a pixel size would round it).
TEST(Typography, FractionalSizesKeepTheirFraction) {
  ThemeTypography typography;
  for (double size : {8.6, 9.2, 9.5, 10.5}) {
    const QFont font = typography.derive(typography.labelSmall()->font(), 700, size);
    EXPECT_NEAR(fontPixelSize(font), size, 1e-6) << size;
    EXPECT_EQ(font.pixelSize(), -1) << size;  // given in points, fraction and all
  }
  // Whole sizes stay pixel sizes, which pages read as font.pixelSize.
  EXPECT_EQ(typography.derive(typography.labelSmall()->font(), 400, 10).pixelSize(), 10);
  // A scaled style keeps its fraction too (small scale: body small is 10.8).
  typography.setFontScale(0.9);
  EXPECT_NEAR(fontPixelSize(typography.bodySmall()->font()), 10.8, 1e-6);
  EXPECT_NEAR(typography.bodySmall()->lineHeightFactor(), 1.33, 1e-9);
}

TEST(Backdrop, GeometryAtValueZero) {
  const BackdropGeometry g = backdropGeometry(0, 800, 600);
  EXPECT_NEAR(g.glowCenter.x(), 400, 1e-9);
  EXPECT_NEAR(g.glowCenter.y(), 144, 1e-9);
  EXPECT_NEAR(g.glowRadius, 360, 1e-9);
  EXPECT_NEAR(g.ringCenter.x(), 624, 1e-9);
  EXPECT_NEAR(g.ringCenter.y(), 102, 1e-9);
  EXPECT_NEAR(g.ringRadius, 450, 1e-9);
  // Start point, nine wave points, two bottom corners.
  ASSERT_EQ(g.upperWave.size(), 12);
  EXPECT_NEAR(g.upperWave[1].y(), 0.35 * 600, 1e-9);
  EXPECT_NEAR(g.upperWave[2].x(), 100, 1e-9);
  EXPECT_NEAR(g.upperWave[2].y(), 210 + 48 * std::sin(0.9), 1e-9);
  EXPECT_EQ(g.upperWave.last(), QPointF(0, 600));
  // The lower wave runs the other way in time.
  const BackdropGeometry q = backdropGeometry(0.25, 800, 600);
  EXPECT_NEAR(q.lowerWave[1].y(), 330 + 30 * std::sin(-0.62 * M_PI / 2), 1e-9);
}

TEST(Backdrop, AnimatorStateMachine) {
  qint64 now = 1000;
  auto clock = [&] { return now; };

  // Created switched off: the loop runs, but the picture is value 0.
  BackdropAnimator off(false, clock);
  EXPECT_TRUE(off.running());
  now += 4000;
  EXPECT_NEAR(off.controllerValue(), 0.25, 1e-9);
  EXPECT_EQ(off.paintedValue(), 0);
  off.setAnimate(false);  // rebuilt switched off while running: stops where it is
  EXPECT_FALSE(off.running());
  now += 4000;
  off.setAnimate(true);  // switched on while stopped: swings from 0.25, no restart
  EXPECT_EQ(off.mode(), BackdropAnimator::Mode::pingPong);
  EXPECT_NEAR(off.paintedValue(), 0.25, 1e-9);
  now += 12000;
  EXPECT_NEAR(off.paintedValue(), 1.0, 1e-9);
  now += 4000;
  EXPECT_NEAR(off.paintedValue(), 0.75, 1e-9);  // on the way back

  // Running from creation: wraps from 1 to 0 every 16 s.
  now = 0;
  BackdropAnimator on(true, clock);
  now = 15999;
  EXPECT_GT(on.paintedValue(), 0.999);
  now = 16000;
  EXPECT_NEAR(on.paintedValue(), 0.0, 1e-9);
  // Switched on again while running: it keeps looping forwards.
  on.setAnimate(true);
  EXPECT_EQ(on.mode(), BackdropAnimator::Mode::forward);
}

TEST(ThemeQml, SingletonStylesFollowTheScaleAndBackgroundRenders) {
  test::QmlHarness h;
  QQuickItem* item = h.load(R"(
import QtQuick
import Tamrik
AnimatedBackground {
    property QtObject themeRef: Theme
    animate: false
    Text {
        objectName: "sample"
        x: 40; y: 40
        text: "Tamrik"
        color: Theme.textOnSurface
        font: Theme.headlineMedium.font
        lineHeightMode: Text.FixedHeight
        lineHeight: Theme.headlineMedium.lineHeight
    }
    Rectangle {
        objectName: "band"
        x: 40; y: 100; width: 60; height: 20; radius: 10
        color: Theme.latencyColor(true, 120)
    }
    Text {
        objectName: "bold"
        x: 40; y: 140
        text: "Label"
        color: Theme.alpha("white", 0.78)
        font: Theme.font(Theme.labelLarge, 700)
    }
}
)",
                            800, 600);
  ASSERT_NE(item, nullptr) << h.errors.toStdString();
  auto* sample = h.find(QStringLiteral("sample"));
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->property("font").value<QFont>().pixelSize(), 28);
  EXPECT_EQ(h.find(QStringLiteral("band"))->property("color").value<QColor>().rgba(), 0xFFF4C76Bu);
  EXPECT_EQ(h.find(QStringLiteral("bold"))->property("font").value<QFont>().weight(), QFont::Bold);

  auto* painter = h.find<AnimatedBackgroundItem>(QStringLiteral("animatedBackgroundPainter"));
  ASSERT_NE(painter, nullptr);
  EXPECT_FALSE(painter->animate());
  EXPECT_TRUE(painter->running());  // the loop runs even while switched off
  EXPECT_EQ(painter->value(), 0);

  // The binding follows the font scale of the record.
  auto* theme = h.root->property("themeRef").value<QObject*>();
  ASSERT_NE(theme, nullptr);
  theme->setProperty("fontScale", 1.1);
  EXPECT_NEAR(fontPixelSize(sample->property("font").value<QFont>()), 28 * 1.1, 1e-6);
  theme->setProperty("fontScale", 1.0);

  const QImage image = h.grab();
  ASSERT_FALSE(image.isNull());
  image.save(test::renderPath(QStringLiteral("theme_backdrop.png")));
  // The top-left corner is the darkest tone of the backdrop, not the window colour.
  const QColor corner = image.pixelColor(2, 2);
  EXPECT_LT(corner.red(), 30);
  EXPECT_LT(corner.blue(), 40);
}

// ThemeText carries the style's line height, also at an overridden size.
TEST(ThemeQml, ThemeTextAppliesTheStylesLineHeight) {
  test::QmlHarness h;
  QQuickItem* item = h.load(R"(
import QtQuick
import Tamrik
Column {
    ThemeText { objectName: "title"; textStyle: Theme.titleMedium; text: "Servers" }
    ThemeText { objectName: "rail"; textStyle: Theme.labelSmall; weight: 800; size: 9.5; text: "Einstellungen" }
    ThemeText { objectName: "two"; textStyle: Theme.bodySmall; text: "one\ntwo" }
    ThemeText { objectName: "spaced"; textStyle: Theme.titleSmall; weight: 800; letterSpacing: 0.3; text: "Connect" }
}
)",
                            200, 200);
  ASSERT_NE(item, nullptr) << h.errors.toStdString();
  struct Case {
    const char* name;
    double size;
    double lineHeight;
    int lines;
  };
  const Case cases[] = {{"title", 16, 24, 1}, {"rail", 9.5, 9.5 * 1.45, 1}, {"two", 12, 12 * 1.33, 2}};
  for (const auto& c : cases) {
    auto* text = h.find<QQuickItem>(QString::fromLatin1(c.name));
    ASSERT_NE(text, nullptr) << c.name;
    // As drawn: a fractional size is laid out whole and scaled down to its size.
    const double scale = text->scale();
    EXPECT_NEAR(fontPixelSize(text->property("font").value<QFont>()) * scale, c.size, 1e-6) << c.name;
    EXPECT_NEAR(text->property("lineHeight").toDouble() * scale, c.lineHeight, 1e-6) << c.name;
    EXPECT_NEAR(text->implicitHeight() * scale, c.lineHeight * c.lines, 1.0) << c.name;
  }
  EXPECT_EQ(h.find(QStringLiteral("rail"))->property("font").value<QFont>().weight(), QFont::ExtraBold);
  // (QFont keeps letter spacing in 1/64 pixel.)
  EXPECT_NEAR(h.find(QStringLiteral("spaced"))->property("font").value<QFont>().letterSpacing(), 0.3, 1.0 / 64);
  EXPECT_NEAR(h.find(QStringLiteral("title"))->property("font").value<QFont>().letterSpacing(), 0.15, 1.0 / 64);
}

// Qt Quick draws a fractional size at its size, not at a whole one near it: on
// screen, a label at 8.6 is wider than at 8 and narrower than at 9, and so on,
// both as laid out and in the drawn picture.
TEST(ThemeQml, FractionalSizesAreDrawnAtTheirSize) {
  test::QmlHarness h;
  QQuickItem* item = h.load(R"(
import QtQuick
import Tamrik
Rectangle {
    color: "black"
    property var sizes: [8, 8.6, 9, 9.2, 9.5, 10, 10.5, 11]
    Column {
        x: 4
        y: 4
        spacing: 6
        Repeater {
            model: parent.parent.sizes
            ThemeText {
                objectName: "at" + modelData
                textStyle: Theme.labelSmall
                weight: 700
                size: modelData
                color: "white"
                text: "Einstellungen Einstellungen"
            }
        }
    }
}
)",
                            300, 220);
  ASSERT_NE(item, nullptr) << h.errors.toStdString();
  auto text = [&](double size) {
    return qobject_cast<QQuickItem*>(test::findIn(item, QStringLiteral("at") + QString::number(size)));
  };
  const QImage image = h.grab().convertToFormat(QImage::Format_RGB32);
  image.save(test::renderPath(QStringLiteral("theme_fractional_sizes.png")));
  const double ratio = image.width() / double(item->width());
  // The drawn width: as laid out (with the drawing's scale), and the ink's
  // extent in the picture along the text's row.
  auto laidOut = [&](double size) { return text(size)->property("contentWidth").toDouble() * text(size)->scale(); };
  auto ink = [&](double size) {
    const QRectF row = text(size)->mapRectToScene(QRectF(0, 0, text(size)->width(), text(size)->height()));
    int left = image.width(), right = -1;
    for (int y = int(row.top() * ratio); y < int(row.bottom() * ratio) && y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (qGray(image.pixel(x, y)) > 60) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    return right < left ? 0.0 : (right - left + 1) / ratio;
  };
  for (const auto& [size, below, above] : {std::tuple{8.6, 8.0, 9.0}, std::tuple{9.2, 9.0, 10.0},
                                          std::tuple{9.5, 9.0, 10.0}, std::tuple{10.5, 10.0, 11.0}}) {
    ASSERT_NE(text(size), nullptr) << size;
    EXPECT_GT(laidOut(size), laidOut(below)) << size;
    EXPECT_LT(laidOut(size), laidOut(above)) << size;
    EXPECT_GT(ink(size), ink(below)) << size;
    EXPECT_LT(ink(size), ink(above)) << size;
    // The picture is drawn at the size asked for, to within a pixel's rounding.
    EXPECT_NEAR(ink(size) / ink(above), size / above, 0.03) << size;
  }
}

TEST(ThemeQml, FollowsTheProfilesFontSettings) {
  test::QmlHarness h;
  // The settings record as the controller publishes it, seen through an adapter.
  test::FakeControllerPort port;
  const auto publishFonts = [&](UiFontScale scale) {
    Profile record = *port.current.profile;
    record.uiFontScale = scale;
    record.uiFontFamily = UiFontFamily::mono;
    record.uiAnimationsEnabled = false;
    ProfileUiStatePatch patch;
    patch.profile = record;
    port.publish(port.current.copyWith(patch));
  };
  publishFonts(UiFontScale::small);
  ProfileAdapter profile(&port);
  installAppViewContext(h.engine, {.profile = &profile});
  QQuickItem* item = h.load(R"(
import QtQuick
import Tamrik
Text { property QtObject themeRef: Theme; objectName: "t"; text: "x"; font: Theme.bodySmall.font }
)",
                            100, 40);
  ASSERT_NE(item, nullptr) << h.errors.toStdString();
  auto* theme = h.root->property("themeRef").value<QObject*>();
  EXPECT_DOUBLE_EQ(theme->property("fontScale").toDouble(), 0.9);
  EXPECT_FALSE(theme->property("animationsEnabled").toBool());
  EXPECT_EQ(h.root->property("font").value<QFont>().families().first(), QStringLiteral("Consolas"));
  EXPECT_NEAR(fontPixelSize(h.root->property("font").value<QFont>()), 10.8, 1e-6);
  publishFonts(UiFontScale::large);
  EXPECT_NEAR(fontPixelSize(h.root->property("font").value<QFont>()), 13.2, 1e-6);
}

}  // namespace
}  // namespace tamrik::ui
