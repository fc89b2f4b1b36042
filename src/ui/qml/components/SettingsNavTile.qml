import QtQuick
import QtQuick.Controls
import Tamrik

// A settings tile that leads somewhere: the whole card is one button. A badge
// holds the icon, then the title over the subtitle, then a trailing icon (a
// chevron, or a pencil for an editor). Tab reaches a tappable card; Return or
// Space presses it.
GlassCard {
    id: tile
    property string title
    property string subtitle
    property string icon
    property string trailingIcon: "chevron_right"
    // The icon in a 40 × 40 badge, or bare.
    property bool badge: true
    property real subtitleOpacity: 0.74
    // False for a card that only informs.
    property bool tappable: true

    signal tapped()

    SettingsTileRow {
        width: parent.width
        icon: tile.icon
        badge: tile.badge
        title: tile.title
        subtitle: tile.subtitle
        subtitleOpacity: tile.subtitleOpacity
        namePrefix: tile.objectName
        SettingsIcon {
            visible: tile.trailingIcon.length > 0
            width: visible ? 22 : 0
            name: tile.trailingIcon
            opacity: 0.70
        }
    }

    // The whole card answers; the ink follows its rounded shape.
    AbstractButton {
        id: tap
        objectName: tile.objectName ? tile.objectName + "Tap" : ""
        parent: tile
        anchors.fill: parent
        visible: tile.tappable
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        Keys.onReturnPressed: tap.clicked()
        Keys.onEnterPressed: tap.clicked()
        Accessible.name: tile.title
        onClicked: tile.tapped()
        FocusRing { controlRadius: tile.radius }
        background: Rectangle {
            radius: 18
            color: Theme.alpha("white", tap.pressed ? 0.10 : tap.hovered ? 0.04 : 0.0)
        }
    }
}
