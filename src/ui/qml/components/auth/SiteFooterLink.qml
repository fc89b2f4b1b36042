import QtQuick
import QtQuick.Controls
import Tamrik

// A centred line ending in a tappable violet word ("Нет аккаунта? Купить подписку").
Row {
    id: line
    property string lead
    property string link
    property string linkObjectName
    signal activated()

    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: line.lead
        color: Theme.alpha("white", 0.30)
        font: Theme.font(Theme.bodySmall, 400, 13)
    }
    AbstractButton {
        id: linkButton
        objectName: line.linkObjectName
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: linkText.implicitWidth
        implicitHeight: linkText.implicitHeight + 8
        focusPolicy: Qt.StrongFocus
        Keys.onReturnPressed: linkButton.clicked()
        Keys.onEnterPressed: linkButton.clicked()
        onClicked: line.activated()
        FocusRing { controlRadius: 4 }
        contentItem: Text {
            id: linkText
            text: line.link
            color: Theme.accent
            font: Theme.font(Theme.bodySmall, 700, 13)
            verticalAlignment: Text.AlignVCenter
        }
    }
}
