import QtQuick
import Tamrik

// The product's mark: a violet square with the first letter, and the name.
Row {
    spacing: 12
    Rectangle {
        width: 40; height: 40; radius: 12
        color: Theme.accent
        Text {
            anchors.centerIn: parent
            text: "V"
            color: Theme.textOnSurface
            font: Theme.font(Theme.bodyMedium, 700, 22)
        }
    }
    Text {
        objectName: "siteLogoName"
        anchors.verticalCenter: parent.verticalCenter
        text: "Velqora VPN"
        color: Theme.textOnSurface
        font: Theme.font(Theme.bodyMedium, 600, 20)
    }
}
