import QtQuick
import Tamrik

// A section's title in bold, with its subtitle below when there is one (an
// empty subtitle draws nothing, not even an empty line).
Column {
    id: header
    property string title
    property string subtitle

    spacing: 4

    Text {
        objectName: header.objectName ? header.objectName + "Title" : ""
        width: header.width
        text: header.title
        color: Theme.textOnSurface
        font: Theme.font(Theme.titleMedium, 800)
        wrapMode: Text.Wrap
    }
    Text {
        objectName: header.objectName ? header.objectName + "Subtitle" : ""
        width: header.width
        visible: header.subtitle.length > 0
        text: header.subtitle
        color: Theme.alpha("white", 0.74)
        font: Theme.bodySmall.font
        wrapMode: Text.Wrap
    }
}
