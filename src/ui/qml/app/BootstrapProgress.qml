import QtQuick
import QtQuick.Controls

// Shown while start-up runs: a centred spinner and nothing else.
Item {
    objectName: "bootstrapProgress"
    BusyIndicator {
        objectName: "bootstrapSpinner"
        anchors.centerIn: parent
        running: true
    }
}
