import QtQuick
import Tamrik

// The settings pages' card: GlassPlate's frosted look with the card's own
// padding (16 on every side unless a caller sets horizontalPadding and
// verticalPadding apart), radius 20 and a soft dark shadow. Content lays
// itself out against the width of its parent (the padded inner area).
GlassPlate {
    id: card
    property real contentPadding: 16

    radius: 20
    horizontalPadding: contentPadding
    verticalPadding: contentPadding
    shadow: true
    implicitWidth: childrenWidth + 2 * horizontalPadding
}
