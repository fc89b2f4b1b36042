import QtQuick
import QtQuick.Controls
import Tamrik

// The page shown while a settings page waits for its first value: a centred
// busy indicator and nothing else.
Item {
    id: scaffold
    BusyIndicator {
        objectName: scaffold.objectName ? scaffold.objectName + "Indicator" : "loadingIndicator"
        anchors.centerIn: parent
        running: scaffold.visible
    }
}
