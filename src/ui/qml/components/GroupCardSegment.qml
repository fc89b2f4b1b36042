import QtQuick
import theme

// One slice of a subscription group's card. The list is flat (a header row, then
// server rows), so each row draws its part of the card: the top slice rounds the
// top corners, the last slice the bottom ones; slices in between are straight.
// The fill and border are GlassPlate's; its sheen shows on the top slice only,
// so the rows of one card do not each get one.
Item {
    id: segment
    property bool first: false
    property bool last: false
    readonly property real radius: 16
    // The space under a card, before the next one.
    readonly property real bottomGap: last ? 8 : 0

    Item {
        width: parent.width
        height: parent.height - segment.bottomGap
        clip: true

        Rectangle {
            width: parent.width
            y: segment.first ? 0 : -segment.radius
            height: parent.height + (segment.first ? 0 : segment.radius) + (segment.last ? 0 : segment.radius)
            radius: segment.radius
            color: Theme.alpha(Theme.surface, 0.72)
            border.width: 1
            border.color: Theme.alpha("white", 0.10)
            // The sheen only on the card's top.
            Rectangle {
                visible: segment.first
                anchors.fill: parent
                radius: parent.radius
                gradient: Gradient {
                    GradientStop { position: 0.0; color: Theme.alpha("white", 0.06) }
                    GradientStop { position: 0.25; color: Theme.alpha("white", 0.0) }
                }
            }
        }
    }
}
