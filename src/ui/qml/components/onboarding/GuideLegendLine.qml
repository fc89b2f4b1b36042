import QtQuick
import Tamrik

// One legend line under the guide's picture: the violet numbered square, 8 of
// space, the explanation.
Item {
    id: line
    property string number
    property string text

    implicitHeight: Math.max(18, legendText.implicitHeight)

    Rectangle {
        id: square
        width: 18; height: 18; radius: 5
        color: Theme.accent
        Text {
            anchors.centerIn: parent
            text: line.number
            color: Theme.textOnSurface
            font: Theme.font(Theme.labelSmall, 800)
        }
    }
    Text {
        id: legendText
        objectName: line.objectName + "Text"
        x: square.width + 8
        width: line.width - x
        text: line.text
        color: Theme.alpha("white", 0.86)
        font: Theme.bodySmall.font
        lineHeight: 1.28
        wrapMode: Text.Wrap
    }
}
