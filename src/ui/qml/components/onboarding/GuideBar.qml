import QtQuick
import Tamrik

// A 10-pixel pill standing for a line of text in the guide's picture.
Rectangle {
    height: 10
    radius: 5
    color: Theme.alpha("white", 0.22)
}
