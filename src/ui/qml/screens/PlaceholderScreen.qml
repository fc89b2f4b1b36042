import QtQuick
import QtQuick.Controls
import Tamrik

// Stands for a page that does not exist yet: shows the route it was opened for.
Item {
    id: page
    objectName: "placeholder_" + routeName

    property string routeName
    property string routeLocation
    property string serverId

    Label {
        objectName: "placeholderTitle"
        anchors.centerIn: parent
        text: page.routeName + (page.routeLocation ? "  " + page.routeLocation : "")
        color: "white"
        font.pixelSize: 22
    }
}
