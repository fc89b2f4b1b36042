import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrik

// The editor of one domain list: one domain per line (commas and semicolons
// separate too). The text is filled once, when the dialog opens, so a state
// published while the user types leaves the typing alone.
SettingsDialog {
    id: dialog
    objectName: "domainRulesDialog"

    property string hint
    property string cancelLabel
    property string applyLabel

    // Apply: the field's text as typed.
    signal applied(string text)

    width: Math.min(520 + leftPadding + rightPadding, (parent ? parent.width : 600) - 48)

    function openWith(dialogTitle, domains) {
        title = dialogTitle
        editor.text = domains.join("\n")
        open()
        editor.forceActiveFocus()
    }

    Text {
        objectName: "domainRulesHint"
        Layout.fillWidth: true
        text: dialog.hint
        color: Theme.alpha("white", 0.74)
        font: Theme.bodySmall.font
        wrapMode: Text.Wrap
    }
    FontMetrics { id: lineMetrics; font: editor.font }
    ScrollView {
        Layout.fillWidth: true
        // Seven lines at least, twelve at most; more scroll.
        Layout.preferredHeight: Math.min(12, Math.max(7, editor.lineCount)) * lineMetrics.height
                                + editor.topPadding + editor.bottomPadding
        TextArea {
            id: editor
            objectName: "domainRulesEditor"
            wrapMode: TextArea.NoWrap
            color: Theme.textOnSurface
            selectionColor: Theme.alpha(Theme.accent, 0.6)
            font: Theme.bodyLarge.font
            padding: 12
            // A domain holds no tab: Tab and Shift+Tab move on to the buttons.
            Keys.onTabPressed: editor.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
            Keys.onBacktabPressed: editor.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
            background: Rectangle {
                radius: 12
                color: Theme.alpha("white", 0.06)
                border.width: 1
                border.color: Theme.alpha("white", 0.14)
                FocusRing {
                    objectName: "domainRulesEditorFocusRing"
                    controlRadius: 12
                    shown: editor.activeFocus
                }
            }
        }
    }

    actions: [
        SheetButton {
            objectName: "domainRulesCancel"
            Layout.preferredWidth: 110
            text: dialog.cancelLabel
            onClicked: dialog.close()
        },
        SheetButton {
            objectName: "domainRulesApply"
            primary: true
            Layout.preferredWidth: 110
            text: dialog.applyLabel
            onClicked: {
                const text = editor.text
                dialog.close()
                dialog.applied(text)
            }
        }
    ]
}
