import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrik

// The modal bottom sheet where a subscription link is pasted and imported.
// Each opening builds a fresh view model (empty field, switch off, idle); a
// sheet dismissed during an import is simply gone, and the import's message
// still reaches the screen that opened it. The keyboard works it all: the
// field has the focus when the sheet opens, Return there imports (Shift+Return
// starts a new line), Tab and Shift+Tab go through the controls, Esc closes.
// Where the window is too low for it, the sheet scrolls.
Drawer {
    id: sheet
    objectName: "subscriptionImportSheet"

    property QtObject controller: null
    property QtObject screen: null        // the opening page's view model (showSnackBar)
    // The page under the sheet, blurred behind it where the renderer can.
    property Item backdrop: null

    edge: Qt.BottomEdge
    // Opened by its button only; dragging it down still dismisses it. A drag up
    // from the window's edge would open the sheet of a page that is not shown.
    dragMargin: 0
    modal: true
    width: parent ? parent.width : 600
    height: Math.min(content.item ? (content.item as Item).implicitHeight + 16 : 320, parent ? parent.height * 0.9 : 480)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    focus: true

    background: Rectangle {
        id: sheetSurface
        color: Theme.alpha(Theme.sheetBackground, sheetFrost.blurring ? 0.62 : 0.88)
        radius: 22
        FrostedBackdrop {
            id: sheetFrost
            anchors.fill: parent
            z: -1
            behind: sheet.backdrop
            radius: parent.radius
            sigma: 10
        }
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
    // The content's own function (an inline item of the Loader below).
    onOpened: if (content.item) content.item.focusField()  // qmllint disable type
    onClosed: content.active = false

    Loader {
        id: content
        anchors.fill: parent
        active: false
        sourceComponent: Item {
            id: sheetContent
            // Qt 6.4's qmllint knows Qt.inputMethod only as a QObject.
            implicitHeight: column.implicitHeight + 28 + 16 + Qt.inputMethod.keyboardRectangle.height  // qmllint disable type

            function focusField() { field.forceActiveFocus() }

            // Return in the field imports; Shift+Return starts a new line there.
            function fieldReturn(event) {
                if (event.modifiers & Qt.ShiftModifier) {
                    if (field.selectedText.length > 0) field.remove(field.selectionStart, field.selectionEnd)
                    field.insert(field.cursorPosition, "\n")
                } else if (!vm.importing && !event.isAutoRepeat) {
                    vm.importFromField()
                }
            }

            // Keeps the control the keyboard moved to in view of a scrolled sheet.
            function reveal(item) {
                if (!item || !scroller.interactive) return
                let inside = item
                while (inside && inside !== column) inside = inside.parent
                if (!inside) return
                const box = item.mapToItem(column, 0, 0, item.width, item.height)
                const top = column.y + box.y - 8
                const bottom = column.y + box.y + box.height + 8
                if (top < scroller.contentY) scroller.contentY = Math.max(0, top)
                else if (bottom > scroller.contentY + scroller.height) scroller.contentY = bottom - scroller.height
            }
            Connections {
                target: sheetContent.Window.window
                function onActiveFocusItemChanged() { sheetContent.reveal(sheetContent.Window.window.activeFocusItem) }
            }
            ImportSheetViewModel {
                id: vm
                objectName: "importSheetModel"
                controller: sheet.controller
                screen: sheet.screen
                onCloseRequested: sheet.close()
            }

            Flickable {
                id: scroller
                objectName: "importSheetScroller"
                anchors.fill: parent
                contentWidth: width
                contentHeight: column.implicitHeight + 28 + 20
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                interactive: contentHeight > height + 1
                ScrollIndicator.vertical: ScrollIndicator { active: scroller.interactive }

                ColumnLayout {
                    id: column
                    x: 20
                    y: 28
                    width: scroller.width - 40
                    spacing: 12

                    ThemeText {
                        objectName: "importSheetTitle"
                        text: vm.title
                        color: Theme.textOnSurface
                        textStyle: Theme.titleLarge
                        weight: 700
                    }
                    ThemeText {
                        objectName: "importSheetFormat"
                        Layout.fillWidth: true
                        text: vm.formatLine
                        color: Theme.alpha("white", 0.62)
                        textStyle: Theme.bodySmall
                        wrapMode: Text.Wrap
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        radius: 12
                        color: Theme.alpha("white", 0.06)
                        border.width: 1
                        border.color: Theme.alpha("white", 0.14)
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
                                Keys.onReturnPressed: (event) => sheetContent.fieldReturn(event)
                                Keys.onEnterPressed: (event) => sheetContent.fieldReturn(event)
                                // An address holds no tab: Tab and Shift+Tab move on.
                                Keys.onTabPressed: field.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                                Keys.onBacktabPressed: field.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                            }
                        }
                        // A text field shows the ring whenever it has the focus.
                        FocusRing {
                            objectName: "importSheetFieldFocusRing"
                            controlRadius: 12
                            shown: field.activeFocus
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        ThemeText {
                            Layout.fillWidth: true
                            text: vm.switchLabel
                            color: Theme.alpha("white", 0.86)
                            textStyle: Theme.bodyMedium
                            elide: Text.ElideRight
                        }
                        Switch {
                            id: replaceSwitch
                            objectName: "importSheetReplaceSwitch"
                            checked: vm.replaceSwitch
                            onToggled: vm.replaceSwitch = checked
                            focusPolicy: Qt.StrongFocus
                            Keys.onReturnPressed: { replaceSwitch.toggle(); replaceSwitch.toggled() }
                            Keys.onEnterPressed: { replaceSwitch.toggle(); replaceSwitch.toggled() }
                            Accessible.name: vm.switchLabel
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
                                FocusRing {
                                    objectName: "importSheetReplaceSwitchFocusRing"
                                    controlRadius: 12
                                    shown: replaceSwitch.visualFocus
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
                            iconSource: "../icons/paste.svg"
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
                        iconSource: "../icons/download.svg"
                        enabled: !vm.importing
                        onClicked: vm.importFromField()
                    }
                }
            }
        }
    }
}
