import QtQuick
import Tamrik

// A tile's title over its subtitle. The subtitle line is always laid out, also
// when empty, so tiles of one list keep one height.
Item {
    id: texts
    property string title
    property string subtitle
    property real subtitleOpacity: 0.72
    property string namePrefix

    implicitHeight: titleText.height + 2 + subtitleText.height

    Text { id: emptyLine; visible: false; text: " "; font: Theme.bodySmall.font }
    Text {
        id: titleText
        objectName: texts.namePrefix ? texts.namePrefix + "Title" : ""
        width: texts.width
        text: texts.title
        color: Theme.textOnSurface
        font: Theme.font(Theme.titleSmall, 700)
        wrapMode: Text.Wrap
    }
    Text {
        id: subtitleText
        objectName: texts.namePrefix ? texts.namePrefix + "Subtitle" : ""
        y: titleText.height + 2
        width: texts.width
        // An empty subtitle still takes the height of one line.
        height: texts.subtitle.length > 0 ? implicitHeight : emptyLine.implicitHeight
        text: texts.subtitle
        color: Theme.alpha("white", texts.subtitleOpacity)
        font: Theme.bodySmall.font
        wrapMode: Text.Wrap
    }
}
