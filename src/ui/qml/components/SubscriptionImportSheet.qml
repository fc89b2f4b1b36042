import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import theme
import Tamrik.Native 1.0

// The modal bottom sheet where a subscription link is pasted and imported.
// Each opening builds a fresh view model (empty field, switch off, idle); a
// sheet dismissed during an import is simply gone, and the import's message
// still reaches the screen that opened it.
Drawer {
    id: sheet
    objectName: "subscriptionImportSheet"

    property QtObject controller: null
    property QtObject screen: null        // the opening page's view model (showSnackBar)
    property int variant: ImportSheetViewModel.Home

    edge: Qt.BottomEdge
    modal: true
    width: parent ? parent.width : 600
    height: Math.min(content.item ? content.item.implicitHeight + 16 : 320, parent ? parent.height * 0.9 : 480)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Rectangle {
        color: Theme.alpha(Theme.sheetBackground, 0.88)
        radius: 22
        Rectangle {   // square off the bottom corners
            anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 8; width: 36; height: 4; radius: 2
            color: Theme.alpha("white", 0.25)
        }
    }

    Overlay.modal: Rectangle { color: Theme.alpha(Theme.pageBackground, 0.6) }

    onAboutToShow: content.active = true
    onClosed: content.active = false

    Loader {
        id: content
        anchors.fill: parent
        active: false
        sourceComponent: Item {
            implicitHeight: column.implicitHeight + 28 + 16 + Qt.inputMethod.keyboardRectangle.height

            ImportSheetViewModel {
                id: vm
                objectName: "importSheetModel"
                controller: sheet.controller
                screen: sheet.screen
                variant: sheet.variant
                onCloseRequested: sheet.close()
            }

            ColumnLayout {
                id: column
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 20
                anchors.topMargin: 28
                spacing: 12

                Text {
                    objectName: "importSheetTitle"
                    text: vm.title
                    color: Theme.textOnSurface
                    font: Theme.font(Theme.titleLarge, 700)
                }
                Text {
                    objectName: "importSheetFormat"
                    Layout.fillWidth: true
                    text: vm.formatLine
                    color: Theme.alpha("white", 0.62)
                    font: Theme.bodySmall.font
                    wrapMode: Text.Wrap
                }
                Rectangle {
                    Layout.fillWidth: true
                    radius: 12
                    color: Theme.alpha("white", 0.06)
                    border.width: 1
                    border.color: field.activeFocus ? Theme.alpha(Theme.accent, 0.8) : Theme.alpha("white", 0.14)
                    readonly property real lineHeight: Theme.bodyMedium.size * 1.4
                    implicitHeight: Math.max(vm.minLines * lineHeight,
                                             Math.min(field.contentHeight, vm.maxLines * lineHeight)) + 20
                    Flickable {
                        anchors.fill: parent
                        anchors.margins: 10
                        contentHeight: field.contentHeight
                        clip: true
                        TextArea.flickable: TextArea {
                            id: field
                            objectName: "importSheetField"
                            text: vm.text
                            onTextChanged: if (vm.text !== text) vm.text = text
                            placeholderText: vm.hint
                            placeholderTextColor: Theme.alpha("white", 0.38)
                            color: Theme.textOnSurface
                            font: Theme.bodyMedium.font
                            wrapMode: TextArea.WrapAnywhere
                            background: null
                            padding: 0
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: vm.switchLabel
                        color: Theme.alpha("white", 0.86)
                        font: Theme.bodyMedium.font
                        elide: Text.ElideRight
                    }
                    Switch {
                        id: replaceSwitch
                        objectName: "importSheetReplaceSwitch"
                        checked: vm.replaceSwitch
                        onToggled: vm.replaceSwitch = checked
                        indicator: Rectangle {
                            implicitWidth: 42
                            implicitHeight: 24
                            x: replaceSwitch.leftPadding
                            y: parent.height / 2 - height / 2
                            radius: 12
                            color: replaceSwitch.checked ? Theme.alpha(Theme.accent, 0.85) : Theme.alpha("white", 0.12)
                            border.width: 1
                            border.color: Theme.alpha("white", 0.18)
                            Rectangle {
                                x: replaceSwitch.checked ? parent.width - width - 3 : 3
                                anchors.verticalCenter: parent.verticalCenter
                                width: 18; height: 18; radius: 9
                                color: Theme.textOnSurface
                                Behavior on x { NumberAnimation { duration: 120 } }
                            }
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    SheetButton {
                        objectName: "importSheetPaste"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: vm.pasteLabel
                        onClicked: vm.paste()
                    }
                    SheetButton {
                        objectName: "importSheetClipboard"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: vm.clipboardImportLabel
                        enabled: !vm.importing
                        onClicked: vm.importFromClipboard()
                    }
                }
                SheetButton {
                    objectName: "importSheetImport"
                    Layout.fillWidth: true
                    primary: true
                    text: vm.importLabel
                    enabled: !vm.importing
                    onClicked: vm.importFromField()
                }
            }
        }
    }
}
