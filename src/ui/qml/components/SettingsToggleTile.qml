import QtQuick
import QtQuick.Controls
import Tamrik

// A setting that is on or off. Only the switch acts; it asks for the opposite
// of `value` through changed() and goes on showing `value`: the thumb moves
// when the caller hands in a new value, never on the click alone (a setter
// that publishes nothing leaves the switch where the published state is).
GlassCard {
    id: tile
    property string title
    property string subtitle
    property bool value: false
    property string icon

    signal changed(bool checked)

    SettingsTileRow {
        width: parent.width
        icon: tile.icon
        title: tile.title
        subtitle: tile.subtitle
        namePrefix: tile.objectName

        Switch {
            id: control
            objectName: tile.objectName ? tile.objectName + "Switch" : ""
            padding: 0
            checked: tile.value
            // Tab reaches the switch; Space (its own key) or Return flips it.
            focusPolicy: Qt.StrongFocus
            Keys.onReturnPressed: tile.changed(!tile.value)
            Keys.onEnterPressed: tile.changed(!tile.value)
            Accessible.name: tile.title
            onToggled: {
                tile.changed(!tile.value)
                // The click overwrote `checked`; show the caller's value again.
                checked = Qt.binding(() => tile.value)
            }
            indicator: Rectangle {
                implicitWidth: 46
                implicitHeight: 26
                radius: height / 2
                color: control.checked ? Theme.accent : Theme.alpha("white", 0.10)
                border.width: 1
                border.color: Theme.alpha("white", control.checked ? 0.0 : 0.16)
                Rectangle {
                    width: 20
                    height: 20
                    radius: 10
                    y: 3
                    x: control.checked ? parent.width - width - 3 : 3
                    color: control.checked ? "white" : Theme.alpha("white", 0.78)
                    Behavior on x { enabled: Theme.animationsEnabled; NumberAnimation { duration: 120 } }
                }
            }
            FocusRing { controlRadius: 13 }
        }
    }
}
