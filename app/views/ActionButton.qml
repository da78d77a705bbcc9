import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts

// A wide flat button of a system card: a symbol (icon.name) over a one-line title (text).
AbstractButton {
    id: button

    // Follows the pointer.
    property bool hovering: false

    function setHovering(value) {
        hovering = value;
    }

    topPadding: 7
    bottomPadding: 7
    leftPadding: 4
    rightPadding: 4

    HoverHandler {
        onHoveredChanged: button.setHovering(hovered)
    }

    background: Rectangle {
        radius: 8
        color: Assets.faded(Assets.primary, button.hovering ? 0.09 : 0.04)
    }

    contentItem: ColumnLayout {
        spacing: 4

        Symbol {
            symbol: button.icon.name
            size: 15
            color: Assets.primary
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "actionTitle"
            text: button.text
            font.pixelSize: Assets.captionSize
            color: Assets.primary
            elide: Text.ElideRight
            maximumLineCount: 1
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }
}
