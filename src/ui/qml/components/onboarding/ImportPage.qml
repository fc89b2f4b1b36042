import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrik

// The onboarding's import page: the link field, Paste, the last failure and the
// import button, in a panel at most 560 wide. The field's text goes to the view
// model only as the argument of its calls; nothing keeps it. While the page
// is shown (`active`) Tab reaches the field, Paste and Import; Return in the
// field imports (Shift+Return adds a line), Return or Space presses a button.
Flickable {
    id: importPage
    objectName: "importPage"
    property OnboardingViewModel model: null
    property bool active: true

    function focusField() { field.forceActiveFocus(Qt.TabFocusReason) }
    // Whether the item lies on this page.
    function holds(item) {
        for (let up = item; up; up = up.parent) if (up === importPage) return true
        return false
    }
    function fieldReturn(event) {
        if (event.modifiers & Qt.ShiftModifier) {
            if (field.selectedText.length > 0) field.remove(field.selectionStart, field.selectionEnd)
            field.insert(field.cursorPosition, "\n")
        } else if (!event.isAutoRepeat && model && model.importEnabled) {
            model.importLink(field.text)
        }
    }

    function pasteFromClipboard() {
        const pasted = model.pastedText()
        if (pasted.length === 0) return
        field.text = pasted
        field.cursorPosition = pasted.length
    }

    contentWidth: width
    contentHeight: panel.y + panel.height
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.VerticalFlick
    ScrollIndicator.vertical: ScrollIndicator {}

    GuidePanel {
        id: panel
        objectName: "importPanel"
        width: Math.min(560, importPage.width)
        x: (importPage.width - width) / 2
        y: Math.max(0, (importPage.height - height) / 2)
        title: "Import configuration"
        subtitle: "Paste full subscription link in https:// format"

        ColumnLayout {
            width: parent.width
            spacing: 10

            Rectangle {
                Layout.fillWidth: true
                radius: 12
                color: Theme.alpha("white", 0.06)
                border.width: 1
                border.color: field.activeFocus ? Theme.alpha(Theme.accent, 0.8) : Theme.alpha("white", 0.14)
                FocusRing {
                    objectName: "onboardingLinkFieldFocusRing"
                    controlRadius: 12
                    shown: field.activeFocus
                }
                readonly property real lineHeight: field.font.pixelSize * 1.4
                implicitHeight: Math.max(3 * lineHeight, Math.min(field.contentHeight, 8 * lineHeight)) + 20
                Flickable {
                    anchors.fill: parent
                    anchors.margins: 10
                    contentHeight: field.contentHeight
                    clip: true
                    TextArea.flickable: TextArea {
                        id: field
                        objectName: "onboardingLinkField"
                        placeholderText: importPage.model ? importPage.model.hint : ""
                        placeholderTextColor: Theme.alpha("white", 0.38)
                        color: Theme.textOnSurface
                        font: Theme.bodyMedium.font
                        wrapMode: TextArea.WrapAnywhere
                        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhUrlCharactersOnly
                        background: null
                        padding: 0
                        activeFocusOnTab: importPage.active
                        Keys.onReturnPressed: (event) => importPage.fieldReturn(event)
                        Keys.onEnterPressed: (event) => importPage.fieldReturn(event)
                        // A link holds no tab: Tab and Shift+Tab move on.
                        Keys.onTabPressed: field.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        Keys.onBacktabPressed: field.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        onTextChanged: if (importPage.model) importPage.model.inputChanged(text)
                    }
                }
            }

            Button {
                id: paste
                objectName: "onboardingPaste"
                Layout.alignment: Qt.AlignRight
                enabled: importPage.model && importPage.model.pasteEnabled
                implicitHeight: 36
                leftPadding: 12
                rightPadding: 14
                focusPolicy: importPage.active ? Qt.StrongFocus : Qt.NoFocus
                Keys.onReturnPressed: paste.clicked()
                Keys.onEnterPressed: paste.clicked()
                onClicked: importPage.pasteFromClipboard()
                FocusRing { controlRadius: 10 }
                contentItem: Row {
                    spacing: 6
                    Image {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16; height: 16
                        sourceSize.width: 16; sourceSize.height: 16
                        source: "../../icons/paste.svg"
                        opacity: paste.enabled ? 0.9 : 0.4
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Paste"
                        color: paste.enabled ? Theme.textOnSurface : Theme.alpha("white", 0.45)
                        font: Theme.font(Theme.labelLarge, 600)
                    }
                }
                background: Rectangle {
                    radius: 10
                    color: paste.down ? Theme.alpha("white", 0.10) : paste.hovered ? Theme.alpha("white", 0.05) : "transparent"
                    border.width: 1
                    border.color: Theme.alpha("white", 0.22)
                }
            }

            Text {
                objectName: "onboardingImportError"
                Layout.fillWidth: true
                visible: text.length > 0
                text: importPage.model ? importPage.model.importError : ""
                color: Theme.errorAccent
                font: Theme.bodySmall.font
                wrapMode: Text.Wrap
            }

            SheetButton {
                id: importButton
                objectName: "onboardingImport"
                Layout.fillWidth: true
                Layout.preferredHeight: 52
                primary: true
                text: importPage.model && !importPage.model.importing ? importPage.model.importButtonLabel : ""
                enabled: importPage.model && importPage.model.importEnabled
                focusPolicy: importPage.active ? Qt.StrongFocus : Qt.NoFocus
                onClicked: importPage.model.importLink(field.text)
                Spinner {
                    objectName: "onboardingImportSpinner"
                    anchors.centerIn: parent
                    size: 18
                    visible: importPage.model && importPage.model.importing
                }
            }
        }
    }
}
