import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: root
    objectName: "mainWindow"
    width: 1180
    height: 760
    minimumWidth: 900
    minimumHeight: 600
    visible: true
    title: "Tamrik"
    color: "#FF0B1020"

    Text {
        objectName: "startupTitle"
        anchors.centerIn: parent
        text: "Tamrik"
        color: "#FFE8ECF8"
        font.pixelSize: 32
        font.weight: Font.DemiBold
    }
}
