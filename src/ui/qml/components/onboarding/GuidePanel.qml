import QtQuick
import Tamrik

// The titled translucent panel both onboarding pages sit in: the title, 5 below
// it the subtitle, 10 below that the content.
Item {
    id: panel
    property string title
    property string subtitle
    default property alias body: bodySlot.data

    implicitHeight: plate.implicitHeight

    GlassPlate {
        id: plate
        width: parent.width
        radius: 18
        horizontalPadding: 16
        verticalPadding: 16

        Column {
            width: parent.width
            Text {
                objectName: panel.objectName + "Title"
                width: parent.width
                text: panel.title
                color: Theme.textOnSurface
                font: Theme.font(Theme.titleMedium, 800)
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 5 }
            Text {
                objectName: panel.objectName + "Subtitle"
                width: parent.width
                text: panel.subtitle
                color: Theme.alpha("white", 0.72)
                font: Theme.bodySmall.font
                lineHeight: 1.35
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 10 }
            Item {
                id: bodySlot
                width: parent.width
                height: childrenRect.height
            }
        }
    }
}
