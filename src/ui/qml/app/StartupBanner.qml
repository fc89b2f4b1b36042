import QtQuick
import QtQuick.Controls
import Tamrik

// The partial start-up notice: a red panel in a strip along the bottom of the
// window that stays for the whole run. The strip is as tall as the panel and
// its margins; the window places the pages above it.
Item {
    id: strip
    implicitHeight: banner.height + 24

    Rectangle {
        id: banner
        objectName: "startupBanner"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        height: label.implicitHeight + 24
        radius: 12
        color: Theme.startupBanner

        Label {
            id: label
            objectName: "startupBannerText"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.margins: 12
            text: L10n.t("app.startup_partial_errors")
            color: "white"
            wrapMode: Text.Wrap
        }
    }
}
