import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts

// A tinted box with a symbol, a sentence that wraps and, when given, one button.
Control {
    id: notice

    required property string icon
    required property color color
    required property string text
    // Null, or {title, run}: the button's title and what it does.
    property var action: null

    padding: 9
    background: Rectangle {
        radius: 8
        color: Assets.faded(notice.color, 0.1)
    }

    contentItem: RowLayout {
        spacing: 8

        Symbol {
            symbol: notice.icon
            color: notice.color
            size: 13
        }
        Label {
            objectName: "noticeText"
            text: notice.text
            font.pixelSize: Assets.captionSize
            color: Assets.primary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Button {
            objectName: "noticeButton"
            visible: notice.action !== null
            text: notice.action ? notice.action.title : ""
            font.pixelSize: Assets.captionSize
            topPadding: 3
            bottomPadding: 3
            leftPadding: 8
            rightPadding: 8
            onClicked: notice.action.run()
        }
    }
}
