// The app's one look: colours, text styles and sizes. Dark only.
//
// Use from any page or component of the module (the engine must have been set
// up with tamrik::ui::registerUiTypes, which puts the module on its import path):
//
//     import Tamrik
//
//     Rectangle { color: Theme.surface; radius: Theme.cardRadius }
//     Text {
//         color: Theme.textOnSurface
//         font: Theme.bodySmall.font            // size already scaled
//         lineHeightMode: Text.FixedHeight
//         lineHeight: Theme.bodySmall.lineHeight
//     }
//     ThemeText { textStyle: Theme.bodySmall; text: "…" }      // font + line height
//     ThemeText { textStyle: Theme.labelSmall; weight: 800; size: 9.5 }
//     Text { font: Theme.font(Theme.labelLarge, 700) }        // other weight
//     Text { font: Theme.font(Theme.bodySmall, 400, 10.5) }   // other size, as drawn
//     Rectangle { color: Theme.alpha("white", 0.22) }        // "white at 22 %"
//     Rectangle { color: Theme.latencyColor(server.isAvailable, server.ping) }
//     AnimatedBackground { anchors.fill: parent; animate: Theme.animationsEnabled; /* page */ }
//
// fontScale, fontFamily and animationsEnabled follow the settings record through
// the controller's adapter, Services.profile, when the engine has one (scale
// factor 0.9/1.0/1.1, family name "sans", "serif", …); every style follows at
// once. Without it they keep the defaults; tests may set them directly.
pragma Singleton
import QtQuick
import Tamrik

QtObject {
    id: theme

    // The controller adapter, when the engine has one.
    readonly property ProfileAdapter profileSource: Services.profile

    // From the settings record.
    property real fontScale: profileSource && profileSource.uiFontScaleFactor > 0 ? profileSource.uiFontScaleFactor : 1.0
    property string fontFamily: profileSource && profileSource.uiFontFamily ? profileSource.uiFontFamily : "sans"
    property bool animationsEnabled: profileSource ? profileSource.animationsEnabled !== false : true

    // Scheme (dark).
    readonly property color accent: "#8B5CFF"          // primary
    readonly property color secondary: "#C08BFF"
    readonly property color surface: "#1A1230"
    readonly property color error: "#D50000"
    readonly property color textOnPrimary: "#FFFFFF"
    readonly property color textOnSurface: "#FFFFFF"
    readonly property color pageBackground: "#0B0714"

    // The keyboard focus ring (components/FocusRing.qml): the accent, 2 px,
    // 2 px clear of the control it surrounds.
    readonly property color focusRing: accent
    readonly property real focusRingWidth: 2
    readonly property real focusRingGap: 2

    // Colours that mean something across the screens.
    readonly property color focusGreen: "#00C853"      // focus server, route, position, pulse
    readonly property color warningAccent: "#F3B441"   // warning notice
    readonly property color errorAccent: "#FF6B6B"     // error notice
    readonly property color downloadArrow: "#8EF0FF"
    readonly property color uploadArrow: "#FF9EEB"
    readonly property color unmeasured: "#9BA3BA"      // ping not known
    // Diagnostics log levels, by position: error, warn, info, debug, trace.
    readonly property var logLevelColors: ["#FF6B6B", "#FFC25F", "#85D6FF", "#B6B8FF", "#9FE8B7"]

    // Connect button fill (top-left to bottom-right) per state.
    readonly property color connectConnectedFrom: "#7A49C8"
    readonly property color connectConnectedTo: "#472878"
    readonly property color connectConnectingFrom: "#4E3B73"
    readonly property color connectConnectingTo: "#261A3C"
    readonly property color connectIdleFrom: "#4B4B4B"
    readonly property color connectIdleTo: "#232323"

    // The server list's connect button fill (top-left to bottom-right) per state.
    readonly property color listConnectConnectedFrom: "#3F57AA"
    readonly property color listConnectConnectedTo: "#1A2648"
    readonly property color listConnectConnectingFrom: "#4A3B66"
    readonly property color listConnectConnectingTo: "#261D36"
    readonly property color listConnectIdleFrom: "#364052"
    readonly property color listConnectIdleTo: "#1B2333"

    // The side rail's active button, left to right.
    readonly property color railActiveFrom: "#44B88CFF"
    readonly property color railActiveTo: "#2B5F2D91"

    // The subscription card's traffic bar, left to right (ends in the accent).
    readonly property color usageBarStart: pageBackground
    readonly property color usageBarMiddle: "#3A235F"

    // Bottom sheets and the home page's lower shade.
    readonly property color sheetBackground: "#161223"
    readonly property color homeShade: "#1A0F33"

    // The start-up error banner: red at 90 %.
    readonly property color startupBanner: "#E6F44336"

    // The onboarding guide's picture, top to bottom.
    readonly property color guidePictureTop: "#2A1A4D"
    readonly property color guidePictureBottom: "#120B22"

    // The sign-in pages: their own near-black page, the primary button's
    // gradient end, the messenger's blue and the dialog's fill.
    readonly property color sitePageBackground: "#0A0A0F"
    readonly property color accentDeep: "#7B4AE3"
    readonly property color messengerBlue: "#24A1DE"
    readonly property color siteDialogBackground: "#12121A"

    // Cards: white at 10 %, radius 20, no border.
    readonly property color cardColor: Qt.rgba(1, 1, 1, 0.10)
    readonly property real cardRadius: 20

    // ("on…" names would read as signal handlers in QML, hence textOn….)

    // The fifteen text styles, scaled by fontScale, in fontFamily's typeface.
    readonly property ThemeTypography typography: ThemeTypography {
        fontScale: theme.fontScale
        fontFamily: theme.fontFamily
    }
    readonly property ThemeTextStyle displayLarge: typography.displayLarge
    readonly property ThemeTextStyle displayMedium: typography.displayMedium
    readonly property ThemeTextStyle displaySmall: typography.displaySmall
    readonly property ThemeTextStyle headlineLarge: typography.headlineLarge
    readonly property ThemeTextStyle headlineMedium: typography.headlineMedium
    readonly property ThemeTextStyle headlineSmall: typography.headlineSmall
    readonly property ThemeTextStyle titleLarge: typography.titleLarge
    readonly property ThemeTextStyle titleMedium: typography.titleMedium
    readonly property ThemeTextStyle titleSmall: typography.titleSmall
    readonly property ThemeTextStyle bodyLarge: typography.bodyLarge
    readonly property ThemeTextStyle bodyMedium: typography.bodyMedium
    readonly property ThemeTextStyle bodySmall: typography.bodySmall
    readonly property ThemeTextStyle labelLarge: typography.labelLarge
    readonly property ThemeTextStyle labelMedium: typography.labelMedium
    readonly property ThemeTextStyle labelSmall: typography.labelSmall

    // A style's font with another weight (400…800) and optionally another size
    // in logical pixels; fractions are kept (9.5 draws at 9.5). Reading
    // style.font here makes the binding follow scale changes. Arithmetic on a
    // size reads style.size: font.pixelSize is -1 for a fractional size.
    // letterSpacing (pixels), when given, replaces the style's.
    function font(style, weight, sizePx, letterSpacing) {
        var size = sizePx === undefined || sizePx === null ? -1 : sizePx
        if (letterSpacing === undefined) return typography.derive(style.font, weight, size)
        return typography.derive(style.font, weight, size, letterSpacing)
    }

    // A style's line height in pixels, for a text drawn at sizePx (default: the
    // style's own size). Use with lineHeightMode: Text.FixedHeight, or ThemeText.
    function lineHeight(style, sizePx) {
        return style.lineHeightFactor * (sizePx === undefined || sizePx <= 0 ? style.size : sizePx)
    }

    // An SVG path of a w×h rectangle with corners of radius r, for Shape fills
    // that a Rectangle cannot draw (a diagonal gradient).
    function roundedRectPath(w, h, r) {
        r = Math.max(0, Math.min(r, w / 2, h / 2))
        return "M " + r + " 0 L " + (w - r) + " 0 A " + r + " " + r + " 0 0 1 " + w + " " + r
             + " L " + w + " " + (h - r) + " A " + r + " " + r + " 0 0 1 " + (w - r) + " " + h
             + " L " + r + " " + h + " A " + r + " " + r + " 0 0 1 0 " + (h - r)
             + " L 0 " + r + " A " + r + " " + r + " 0 0 1 " + r + " 0 Z"
    }

    // A colour with its opacity replaced (0..1).
    function alpha(c, opacity) {
        var q = Qt.color(c)
        return Qt.rgba(q.r, q.g, q.b, opacity)
    }

    // Latency bands: unavailable red first, then by ping (≤ 0: not measured).
    function latencyColor(available, pingMs) {
        return typography.latencyColor(available, pingMs)
    }
}
