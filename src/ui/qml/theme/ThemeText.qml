// A text in one of the theme's styles, with the style's line height applied:
//
//     ThemeText { textStyle: Theme.labelSmall; weight: 700; size: 9.5; text: … }
//
// weight and size are optional (0 keeps the style's); a size override keeps the
// style's line height as a multiple of the size, and may have a fraction.
import QtQuick
import Tamrik.Native 1.0

Text {
    id: themeText
    property ThemeTextStyle textStyle: Theme.bodyMedium
    property int weight: 0
    property real size: 0
    // Pixels; NaN keeps the style's.
    property real letterSpacing: NaN

    readonly property real drawnSize: size > 0 ? size : (textStyle ? textStyle.size : 14)

    color: Theme.textOnSurface
    font: isNaN(letterSpacing)
          ? Theme.font(textStyle, weight > 0 ? weight : textStyle.weight, size > 0 ? size : -1)
          : Theme.font(textStyle, weight > 0 ? weight : textStyle.weight, size > 0 ? size : -1, letterSpacing)
    lineHeightMode: Text.FixedHeight
    lineHeight: Theme.lineHeight(textStyle, drawnSize)
}
