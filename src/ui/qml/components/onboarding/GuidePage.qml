import QtQuick
import QtQuick.Controls
import Tamrik

// The onboarding's first page: the annotated picture and its legend in a panel at
// most 600 wide. It scrolls when the window is too short for it.
Flickable {
    id: guide
    objectName: "guidePage"
    property bool mapMode: false
    property string runMode: "proxy"

    contentWidth: width
    contentHeight: panel.y + panel.height
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.VerticalFlick
    ScrollIndicator.vertical: ScrollIndicator { objectName: "guideScrollIndicator" }

    GuidePanel {
        id: panel
        objectName: "guidePanel"
        width: Math.min(600, guide.width)
        x: (guide.width - width) / 2
        y: Math.max(0, (guide.height - height) / 2)
        title: "Guide with markers"
        subtitle: "Look where everything is on the main screen, then go to the next page and add your subscription."

        Column {
            width: parent.width
            spacing: 0
            GuidePreview {
                width: parent.width
                mapMode: guide.mapMode
                runMode: guide.runMode
            }
            Item { width: 1; height: 10 }
            Column {
                width: parent.width
                spacing: 6
                Repeater {
                    model: [
                        "Subscription block: status, refresh and import.",
                        "Current server and TUN/Proxy switch on the right.",
                        "Map/List server area for selection.",
                        "Connect button. Tap after import on next page."
                    ]
                    GuideLegendLine {
                        objectName: "guideLegend" + (index + 1)
                        width: parent.width
                        number: String(index + 1)
                        text: modelData
                    }
                }
            }
        }
    }
}
