import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrik

// The messenger sign-in dialog: open the web sign-in page in the browser, then
// paste the personal link or token and confirm. The pasted text stays in the
// field; confirming passes nothing on. Build it anew for every opening, so the
// field starts empty and its text goes with the dialog. Tab cycles the close
// button, the browser button, the field and the confirm button; Return in the
// field confirms.
Popup {
    id: dialog
    objectName: "telegramDialog"
    signal openBrowserRequested()
    signal submitRequested()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(400, parent ? parent.width - 32 : 400)
    padding: 24
    modal: true
    focus: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

    Overlay.modal: Rectangle { color: Theme.alpha("black", 0.55) }

    background: Item {
        // A dark shadow 20 below, spread like a blur of 40.
        Repeater {
            model: 4
            Rectangle {
                x: -index * 5
                y: 20 - index * 5
                width: dialog.width + index * 10
                height: dialog.height + index * 10
                radius: 24 + index * 5
                color: Theme.alpha("black", 0.12)
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 24
            color: Theme.siteDialogBackground
            border.width: 1
            border.color: Theme.alpha("white", 0.10)
        }
    }

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: "Telegram Авторизация"
                color: Theme.textOnSurface
                font: Theme.font(Theme.bodyMedium, 700, 18)
            }
            AbstractButton {
                id: closeButton
                objectName: "telegramDialogClose"
                implicitWidth: 32; implicitHeight: 32
                focusPolicy: Qt.StrongFocus
                Keys.onReturnPressed: closeButton.clicked()
                Keys.onEnterPressed: closeButton.clicked()
                onClicked: dialog.close()
                FocusRing { controlRadius: 8 }
                contentItem: Image {
                    anchors.centerIn: parent
                    width: 20; height: 20
                    sourceSize.width: 20; sourceSize.height: 20
                    source: "../../icons/close.svg"
                    opacity: 0.7
                }
            }
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 12
            text: "Для входа через Telegram мы откроем страницу авторизации в вашем браузере."
            color: Theme.alpha("white", 0.70)
            font: Theme.font(Theme.bodyMedium, 400, 14)
            wrapMode: Text.Wrap
        }
        SitePrimaryButton {
            objectName: "telegramOpenBrowser"
            Layout.fillWidth: true
            Layout.topMargin: 20
            text: "Открыть браузер"
            onClicked: dialog.openBrowserRequested()
        }
        SiteDivider {
            Layout.fillWidth: true
            word: "затем"
        }
        Text {
            Layout.fillWidth: true
            text: "Скопируйте персональную ссылку из бота (/web) или токен после входа на сайте и вставьте ниже:"
            color: Theme.alpha("white", 0.38)
            font: Theme.font(Theme.bodySmall, 400, 12)
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 12
            spacing: 10
            TextField {
                id: tokenField
                objectName: "telegramTokenField"
                Layout.fillWidth: true
                implicitHeight: 52
                placeholderText: "Вставьте токен или ссылку"
                placeholderTextColor: Theme.alpha("white", 0.24)
                color: Theme.textOnSurface
                font: Theme.font(Theme.bodyMedium, 400, 15)
                leftPadding: 16
                rightPadding: 16
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                onAccepted: dialog.submitRequested()
                FocusRing { controlRadius: 12 }
                background: Rectangle {
                    radius: 12
                    color: Theme.alpha("white", 0.04)
                    border.width: tokenField.activeFocus ? 1.5 : 1
                    border.color: tokenField.activeFocus ? Theme.accent : Theme.alpha("white", 0.08)
                }
            }
            AbstractButton {
                id: submit
                objectName: "telegramSubmit"
                implicitWidth: 52; implicitHeight: 52
                focusPolicy: Qt.StrongFocus
                Keys.onReturnPressed: submit.clicked()
                Keys.onEnterPressed: submit.clicked()
                onClicked: dialog.submitRequested()
                FocusRing { controlRadius: 12 }
                background: Rectangle {
                    radius: 12
                    color: submit.down ? Theme.accentDeep : Theme.accent
                }
                contentItem: Image {
                    anchors.centerIn: parent
                    width: 22; height: 22
                    sourceSize.width: 22; sourceSize.height: 22
                    source: "../../icons/check.svg"
                }
            }
        }
    }
}
