import QtQuick
import Tamrik

// A tile's leading icon in white: the name of one of the SVGs under icons/
// ("language" is icons/language.svg), or a full URL.
Image {
    property string name
    source: !name ? "" : (name.indexOf(":") >= 0 || name.indexOf("/") >= 0 ? name : "../icons/" + name + ".svg")
    sourceSize.width: Math.round(width)
    sourceSize.height: Math.round(height)
    width: 22
    height: 22
    fillMode: Image.PreserveAspectFit
}
