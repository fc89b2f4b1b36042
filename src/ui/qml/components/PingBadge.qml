import QtQuick
import theme

// A server's latency pill: the band colour at 15 % inside, 55 % around, the text
// in the colour. A new text cross-fades in while growing from 0.92; colour
// changes blend. A badge made afresh (a row scrolled into view) shows at once.
Item {
    id: badge
    property string text
    property color color: Theme.unmeasured
    property bool animated: false

    implicitWidth: Math.max(label.implicitWidth + 16, 44)
    implicitHeight: 22
    Component.onCompleted: animated = true

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.alpha(badge.color, 0.15)
        border.width: 1
        border.color: Theme.alpha(badge.color, 0.55)
        Behavior on color { enabled: badge.animated; ColorAnimation { duration: 260 } }
        Behavior on border.color { enabled: badge.animated; ColorAnimation { duration: 260 } }
    }

    Text {
        id: label
        objectName: "pingBadgeText"
        anchors.centerIn: parent
        text: badge.text
        color: badge.color
        font: Theme.font(Theme.labelMedium, 700, 12)
        Behavior on color { enabled: badge.animated; ColorAnimation { duration: 260 } }
    }

    onTextChanged: if (animated) swap.restart()

    ParallelAnimation {
        id: swap
        NumberAnimation { target: label; property: "opacity"; from: 0; to: 1; duration: 260; easing.type: Easing.OutCubic }
        NumberAnimation { target: label; property: "scale"; from: 0.92; to: 1; duration: 260; easing.type: Easing.OutCubic }
    }
}
