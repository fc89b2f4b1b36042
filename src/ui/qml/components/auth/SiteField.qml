import QtQuick
import QtQuick.Controls
import Tamrik

// An input field of the sign-in pages: white at 4 % with an 8 % outline (violet,
// 1.5, while focused), the leading icon, and for a password the eye button. A
// password is hidden until the eye is pressed; hidden text cannot be copied out.
// The text stays in the field: nothing reads it. The focus ring shows while it
// has the focus; Tab then reaches the eye, which Return or Space presses.
TextField {
    id: field
    property string iconName   // a file of icons/, without ".svg"
    property bool isPassword: false
    property bool obscure: false
    // A required field left empty: its outline turns red and its hint, which
    // says what belongs here, is shown in full.
    property bool hintShown: false
    readonly property bool marked: hintShown && text.length === 0
    signal toggleObscure()

    implicitHeight: 52
    leftPadding: 16 + 20 + 12
    rightPadding: isPassword ? 16 + 24 + 8 : 16
    topPadding: 16
    bottomPadding: 16
    color: Theme.textOnSurface
    placeholderTextColor: marked ? Theme.errorAccent : Theme.alpha("white", 0.24)
    font: Theme.font(Theme.bodyMedium, 400, 15)
    selectByMouse: true
    echoMode: isPassword && obscure ? TextInput.Password : TextInput.Normal
    inputMethodHints: isPassword ? (Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase)
                                 : Qt.ImhNoAutoUppercase

    background: Rectangle {
        radius: 12
        color: Theme.alpha("white", 0.04)
        border.width: field.activeFocus || field.marked ? 1.5 : 1
        border.color: field.marked ? Theme.errorAccent : field.activeFocus ? Theme.accent : Theme.alpha("white", 0.08)
        Image {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 20; height: 20
            sourceSize.width: 20; sourceSize.height: 20
            source: field.iconName ? "../../icons/" + field.iconName + ".svg" : ""
            opacity: 0.5
        }
    }

    FocusRing { controlRadius: 12 }

    AbstractButton {
        id: eye
        objectName: field.objectName + "Eye"
        visible: field.isPassword
        focusPolicy: Qt.StrongFocus
        Keys.onReturnPressed: eye.clicked()
        Keys.onEnterPressed: eye.clicked()
        FocusRing { controlRadius: 6 }
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 28; height: 28
        onClicked: field.toggleObscure()
        contentItem: Image {
            anchors.centerIn: parent
            width: 20; height: 20
            sourceSize.width: 20; sourceSize.height: 20
            source: field.obscure ? "../../icons/eye_off.svg" : "../../icons/eye.svg"
            opacity: 0.6
        }
    }
}
