import QtQuick
import QtQuick.Controls
import Tamrik

// The pages' main button: full width, 56 high, a violet left-to-right gradient
// over a soft violet shadow; the whole button is the tap area.
Button {
    id: button
    implicitHeight: 56
    // Tab reaches it; Return, like Space, presses it.
    focusPolicy: Qt.StrongFocus
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    FocusRing { controlRadius: 16 }

    contentItem: Text {
        text: button.text
        color: Theme.textOnSurface
        font: Theme.font(Theme.bodyMedium, 700, 16)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Item {
        // The shadow: accent at 30 %, 8 below, spread like a blur of 20.
        Repeater {
            model: 4
            Rectangle {
                x: -index * 2.5
                y: 8 - index * 2.5
                width: button.width + index * 5
                height: button.height + index * 5
                radius: 16 + index * 2.5
                color: Theme.alpha(Theme.accent, 0.30 / 4)
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 16
            opacity: button.down ? 0.85 : 1.0
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: Theme.accent }
                GradientStop { position: 1.0; color: Theme.accentDeep }
            }
        }
    }
}
