import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The update offer. Its texts come from forcedUpdateDialogContent (the info's own
// texts or the defaults); a required update has no later button and cannot be
// dismissed by Escape or a press outside.
Dialog {
    id: dialog
    objectName: "forcedUpdateDialog"

    property string titleText
    property string messageText
    property string laterLabel: "Later"
    property string updateLabel: "Update"
    property bool required: true

    // The root view opens the store on update; the dialog closes itself only when
    // the update can be postponed.
    signal updateRequested()
    signal laterRequested()

    modal: true
    anchors.centerIn: parent
    width: Math.min(420, (parent ? parent.width : 420) - 48)
    title: titleText
    closePolicy: required ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)

    contentItem: Label {
        objectName: "forcedUpdateMessage"
        text: dialog.messageText
        wrapMode: Text.Wrap
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "forcedUpdateLater"
            visible: !dialog.required
            flat: true
            text: dialog.laterLabel
            onClicked: {
                dialog.laterRequested()
                if (!dialog.required) dialog.close()
            }
        }
        Button {
            objectName: "forcedUpdateUpdate"
            highlighted: true
            text: dialog.updateLabel
            Layout.rightMargin: 12
            Layout.bottomMargin: 12
            onClicked: {
                dialog.updateRequested()
                if (!dialog.required) dialog.close()
            }
        }
    }
}
