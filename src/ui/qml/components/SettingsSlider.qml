import QtQuick
import QtQuick.Controls
import Tamrik

// A setting on a scale of `divisions` + 1 evenly spaced positions from `min`
// to `max`. The slider snaps to them and reports each position it reaches once
// through moved(), while dragging and on a tap of the track; the thumb shows
// `value` only, so it moves when the caller hands in the new value. Tab
// reaches the slider; Left and Right step it one position.
GlassCard {
    id: tile
    property string title
    property string subtitle
    property real value: 0
    property real min: 0
    property real max: 1
    property int divisions: 1
    property var valueLabel: function (v) { return String(v) }

    signal moved(real position)

    // The position last reported during the current press, so that a drag
    // over a host that has not yet answered does not report it again.
    property var _reported: undefined

    Column {
        width: parent.width
        spacing: 8

        SettingsTileRow {
            width: parent.width
            title: tile.title
            subtitle: tile.subtitle
            namePrefix: tile.objectName
            Text {
                objectName: tile.objectName ? tile.objectName + "Value" : ""
                text: tile.valueLabel(tile.value)  // qmllint disable type
                color: Theme.accent
                font: Theme.font(Theme.labelLarge, 800)
            }
        }

        Slider {
            id: control
            objectName: tile.objectName ? tile.objectName + "Control" : ""
            width: parent.width
            from: tile.min
            to: tile.max
            stepSize: (tile.max - tile.min) / Math.max(1, tile.divisions)
            snapMode: Slider.SnapAlways
            value: tile.value
            focusPolicy: Qt.StrongFocus
            Accessible.name: tile.title
            onPressedChanged: if (pressed) tile._reported = undefined
            onMoved: {
                const position = value
                value = Qt.binding(() => tile.value)
                if (tile._reported === position) return
                tile._reported = position
                tile.moved(position)
            }

            background: Item {
                x: control.leftPadding
                y: control.topPadding + control.availableHeight / 2 - height / 2
                implicitWidth: 200
                implicitHeight: 4
                width: control.availableWidth
                height: 4
                Rectangle {
                    anchors.fill: parent
                    radius: 2
                    color: Theme.alpha("white", 0.14)
                }
                Rectangle {
                    width: control.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: Theme.accent
                }
            }
            handle: Rectangle {
                objectName: tile.objectName ? tile.objectName + "Handle" : ""
                x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
                y: control.topPadding + control.availableHeight / 2 - height / 2
                implicitWidth: 20
                implicitHeight: 20
                radius: 10
                color: Theme.accent
                border.width: 2
                border.color: "white"
                FocusRing { controlRadius: 10; shown: control.visualFocus }
            }
        }
    }
}
