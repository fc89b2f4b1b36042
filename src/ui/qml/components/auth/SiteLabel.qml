import QtQuick
import Tamrik

// A field's label: 13, medium, 60 % white, 4 in from the left.
Text {
    leftPadding: 4
    color: Theme.alpha("white", 0.60)
    font: Theme.font(Theme.bodySmall, 500, 13)
}
