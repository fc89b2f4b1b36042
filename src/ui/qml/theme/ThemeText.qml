// A text in one of the theme's styles, with the style's line height applied:
//
//     ThemeText { textStyle: Theme.labelSmall; weight: 700; size: 9.5; text: … }
//
// weight and size are optional (0 keeps the style's); a size override keeps the
// style's line height as a multiple of the size, and may have a fraction.
//
// The font engine only draws whole pixel sizes (it rounds a fraction away), so
// a fractional size (9.5, or a scaled style's 13.2) is laid out at the next
// whole size and drawn scaled down to the size asked for: 9.5 is 10 drawn at
// 0.95. The drawing stays inside the item, which keeps the whole size's room;
// the scale is anchored on the side the text is aligned to. A text that elides
// or wraps is measured against its own width at the size it is laid out at, so
// there a scaled layout would cut or break a text that fits at the size asked
// for: such a text keeps the font engine's own size instead.
import QtQuick
import Tamrik

Text {
    id: themeText
    property ThemeTextStyle textStyle: Theme.bodyMedium
    property int weight: 0
    property real size: 0
    // Pixels; NaN keeps the style's.
    property real letterSpacing: NaN

    readonly property real drawnSize: size > 0 ? size : (textStyle ? textStyle.size : 14)
    // The whole size the text is laid out at, and the scale that draws it at drawnSize.
    readonly property bool layoutScales: elide === Text.ElideNone && wrapMode === Text.NoWrap
    readonly property real layoutSize: layoutScales ? Math.max(1, Math.ceil(drawnSize - 1e-6)) : drawnSize
    readonly property real sizeScale: drawnSize / layoutSize

    color: Theme.textOnSurface
    font: isNaN(letterSpacing)
          ? Theme.font(textStyle, weight > 0 ? weight : textStyle.weight, layoutSize)
          : Theme.font(textStyle, weight > 0 ? weight : textStyle.weight, layoutSize, letterSpacing / sizeScale)
    lineHeightMode: Text.FixedHeight
    lineHeight: Theme.lineHeight(textStyle, layoutSize)
    scale: sizeScale
    transformOrigin: horizontalAlignment === Text.AlignRight ? Item.Right
                     : horizontalAlignment === Text.AlignHCenter ? Item.Center : Item.Left
}
