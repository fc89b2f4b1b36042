import QtQuick
import Tamrik

// One slice of a subscription group's card. The list is flat (a header row, then
// server rows), so each row draws its part of the card: the top slice rounds the
// top corners, the last slice the bottom ones; slices in between are straight.
// The fill and border are GlassPlate's; its sheen shows on the top slice only,
// so the rows of one card do not each get one.
//
// A slice in between (most rows of a long list) is a plain fill with its two
// side lines: no clip and no rounded shape, which the software renderer would
// otherwise draw again for every row on every frame of a scroll.
Item {
    id: segment
    property bool first: false
    property bool last: false
    readonly property real radius: 16
    // The space under a card, before the next one.
    readonly property real bottomGap: last ? 8 : 0
    readonly property bool between: !first && !last
    readonly property color fill: Theme.alpha(Theme.surface, 0.72)
    readonly property color line: Theme.alpha("white", 0.10)

    Rectangle {
        visible: segment.between
        width: parent.width
        height: parent.height
        color: segment.fill
        Rectangle { width: 1; height: parent.height; color: segment.line }
        Rectangle { x: parent.width - 1; width: 1; height: parent.height; color: segment.line }
    }

    // The top and the last slices; a slice in between makes none of this.
    Loader {
        active: !segment.between
        width: parent.width
        height: parent.height - segment.bottomGap
        sourceComponent: Item {
            clip: true

            Rectangle {
                width: parent.width
                y: segment.first ? 0 : -segment.radius
                height: parent.height + (segment.first ? 0 : segment.radius) + (segment.last ? 0 : segment.radius)
                radius: segment.radius
                color: segment.fill
                border.width: 1
                border.color: segment.line
                // The sheen only on the card's top, made only there: the rows of a
                // long list are never the top.
                Loader {
                    active: segment.first
                    anchors.fill: parent
                    sourceComponent: Rectangle {
                        radius: segment.radius
                        gradient: Gradient {
                            GradientStop { position: 0.0; color: Theme.alpha("white", 0.06) }
                            GradientStop { position: 0.25; color: Theme.alpha("white", 0.0) }
                        }
                    }
                }
            }
        }
    }
}
