import QtQuick
import Tamrik

// A frosted rounded plate: what lies behind it blurred (sigma 10) where the
// renderer can, under a translucent dark fill (denser where it cannot), a faint
// white border and a white-to-clear sheen, optionally over a soft dark shadow
// (a few widening translucent rings).
Rectangle {
    id: plate
    default property alias content: inner.data
    property real horizontalPadding: 10
    property real verticalPadding: 6
    property bool shadow: false
    readonly property real childrenWidth: inner.childrenRect.width
    // The item drawn beneath the plate, blurred under it.
    property Item backdrop: null

    radius: 14
    color: Theme.alpha(Theme.surface, frost.blurring ? 0.46 : 0.72)
    border.width: 1
    border.color: Theme.alpha("white", 0.10)
    implicitHeight: inner.childrenRect.height + 2 * verticalPadding

    Repeater {
        model: plate.shadow ? 4 : 0
        Rectangle {
            required property int index
            z: -1
            anchors.fill: parent
            anchors.margins: -(index + 1) * 3
            anchors.topMargin: -(index + 1) * 3 + 4
            anchors.bottomMargin: -(index + 1) * 3 - 4
            radius: plate.radius + (index + 1) * 3
            color: Qt.rgba(0, 0, 0, 0.10 - index * 0.02)
        }
    }

    FrostedBackdrop {
        id: frost
        anchors.fill: parent
        z: -1
        behind: plate.backdrop
        radius: plate.radius
        sigma: 10
    }

    Rectangle {
        anchors.fill: parent
        radius: plate.radius
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.alpha("white", 0.07) }
            GradientStop { position: 1.0; color: Theme.alpha("white", 0.0) }
        }
    }

    Item {
        id: inner
        anchors.fill: parent
        anchors.leftMargin: plate.horizontalPadding
        anchors.rightMargin: plate.horizontalPadding
        anchors.topMargin: plate.verticalPadding
        anchors.bottomMargin: plate.verticalPadding
    }
}
