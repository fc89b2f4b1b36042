import QtQuick
import QtQuick.Controls
import Tamrik

// The tooltip of one of the subscription card's buttons, over the button's
// whole box: shown half a second into a hover, gone when the pointer leaves.
// The card makes it on the button's first hover.
Item {
    // The card's button: its `tip` and `hovered`.
    property var button: null
    ToolTip.text: button ? button.tip : ""
    ToolTip.delay: 500
    ToolTip.visible: button !== null && button.hovered && button.tip.length > 0
}
