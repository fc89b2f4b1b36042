import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrik

// The house style of the settings editors: a modal card with a title, the
// editor's fields and a row of actions at the bottom. Esc or a press outside
// closes it without a result. Tab cycles its fields and actions; when it
// closes, the control that opened it has the keyboard's focus again.
Popup {
    id: dialog
    property string title
    default property alias fields: body.data
    property alias actions: actionRow.data

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: Overlay.overlay
    padding: 22

    property FocusReturn _focusReturn: FocusReturn { popup: dialog }

    background: Rectangle {
        radius: 20
        color: Theme.alpha(Theme.surface, 0.97)
        border.width: 1
        border.color: Theme.alpha(Theme.accent, 0.45)
    }
    Overlay.modal: Rectangle { color: Theme.alpha(Theme.pageBackground, 0.6) }

    contentItem: ColumnLayout {
        spacing: 14
        Text {
            objectName: dialog.objectName ? dialog.objectName + "Title" : ""
            Layout.fillWidth: true
            text: dialog.title
            color: Theme.textOnSurface
            font: Theme.font(Theme.titleMedium, 700)
            wrapMode: Text.Wrap
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 10
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            Item { Layout.fillWidth: true }
            RowLayout {
                id: actionRow
                spacing: 10
            }
        }
    }
}
