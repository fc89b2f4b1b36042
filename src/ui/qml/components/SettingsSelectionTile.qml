import QtQuick
import QtQuick.Controls
import Tamrik

// A setting with a few choices, drawn as chips in option order that wrap onto
// more lines. The chip whose option equals `value` is drawn selected (none when
// no option matches); tapping any chip, the selected one too, reports its
// option through selected(). `labelOf` gives each chip's text and is asked
// again whenever what it reads changes (the language, for instance). Tab
// reaches each chip in turn; Return or Space picks it.
GlassCard {
    id: tile
    property string title
    property string subtitle
    property var value
    property var options: []
    property var labelOf: function (option) { return String(option) }
    property string icon

    signal selected(var option)

    Column {
        width: parent.width
        spacing: 12

        SettingsTileRow {
            width: parent.width
            icon: tile.icon
            title: tile.title
            subtitle: tile.subtitle
            namePrefix: tile.objectName
        }

        Flow {
            width: parent.width
            spacing: 8

            Repeater {
                model: tile.options
                AbstractButton {
                    id: chip
                    required property var modelData
                    readonly property bool current: tile.value !== undefined && modelData === tile.value
                    objectName: tile.objectName ? tile.objectName + "Chip_" + String(modelData) : ""
                    checkable: false
                    text: tile.labelOf(modelData)
                    leftPadding: 14
                    rightPadding: 14
                    topPadding: 7
                    bottomPadding: 7
                    hoverEnabled: true
                    focusPolicy: Qt.StrongFocus
                    Keys.onReturnPressed: chip.clicked()
                    Keys.onEnterPressed: chip.clicked()
                    onClicked: tile.selected(modelData)

                    FocusRing { controlRadius: chip.height / 2 }

                    contentItem: Text {
                        text: chip.text
                        color: chip.current ? "white" : Theme.alpha("white", 0.84)
                        font: Theme.font(Theme.labelLarge, chip.current ? 700 : 500)
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: height / 2
                        color: chip.current ? Theme.alpha(Theme.accent, 0.18)
                                            : Theme.alpha("white", chip.pressed ? 0.10 : chip.hovered ? 0.07 : 0.04)
                        border.width: 1
                        border.color: Theme.alpha("white", chip.current ? 0.24 : 0.10)
                    }
                }
            }
        }
    }
}
