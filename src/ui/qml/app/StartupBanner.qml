import QtQuick
import QtQuick.Controls
import theme

// The partial start-up notice: a red panel along the bottom that stays for the
// whole run.
Rectangle {
    id: banner
    objectName: "startupBanner"
    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    anchors.leftMargin: 12
    anchors.rightMargin: 12
    anchors.bottomMargin: 24
    height: label.implicitHeight + 24
    radius: 12
    color: Theme.startupBanner

    Label {
        id: label
        objectName: "startupBannerText"
        anchors.fill: parent
        anchors.margins: 12
        text: L10n.t("app.startup_partial_errors")
        color: "white"
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }
}
