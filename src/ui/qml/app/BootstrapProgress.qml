import QtQuick
import Tamrik

// Shown while start-up runs: a centred spinner and nothing else.
Item {
    objectName: "bootstrapProgress"
    Spinner {
        objectName: "bootstrapSpinner"
        anchors.centerIn: parent
        size: 40
        lineWidth: 3
    }
}
