import QtQuick
import Ormvale.Views

// A dot circling a faint ring. The style's busy indicator draws nothing at these small sizes in the
// software renderer the menu window uses.
Item {
    id: spinner

    property color color: Assets.secondary

    implicitWidth: 11
    implicitHeight: 11

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 1.5
        border.color: spinner.color
        opacity: 0.3
    }
    Item {
        anchors.fill: parent

        Rectangle {
            x: (parent.width - width) / 2
            width: 4
            height: 4
            radius: 2
            color: spinner.color
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: spinner.visible
        }
    }
}
