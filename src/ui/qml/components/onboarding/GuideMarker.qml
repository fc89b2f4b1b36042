import QtQuick
import Tamrik

// One numbered marker over the guide's picture: a violet outline around its area
// and a violet tag on the upper edge ("1  Subscription"). It takes no input.
Item {
    id: marker
    property string number
    property string label

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: 12
        border.width: 1.2
        border.color: Theme.accent
    }
    Rectangle {
        objectName: marker.objectName + "Tag"
        x: 8
        y: -11
        width: tagText.implicitWidth + 14
        height: tagText.implicitHeight + 4
        radius: height / 2
        color: Theme.accent
        Text {
            id: tagText
            objectName: marker.objectName + "TagText"
            anchors.centerIn: parent
            text: marker.number + "  " + marker.label
            color: Theme.textOnSurface
            font: Theme.font(Theme.labelSmall, 800)
        }
    }
}
