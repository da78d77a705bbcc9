import QtQuick
import Ormvale.Views
import QtQuick.Controls.Fusion
import QtQuick.Layouts

// The brand mark, the title with the live status line, and the settings menu.
Control {
    id: header

    required property QtObject appModel
    // The timeline's date: the status line's relative time moves on with it, not with the model.
    property date now: new Date()

    leftPadding: 14
    rightPadding: 14
    topPadding: 12
    bottomPadding: 12

    Timer {
        interval: 20000
        repeat: true
        triggeredOnStart: true
        running: header.Window.window !== null && header.Window.window.visible
        onTriggered: header.now = new Date()
    }

    contentItem: RowLayout {
        spacing: 10

        Image {
            source: Assets.ormvaleMark
            sourceSize: Qt.size(32, 32)
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true

            Label {
                objectName: "title"
                text: Texts.title()
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Assets.primary
            }
            StatusLine {
                overall: header.appModel.overall
                transfers: header.appModel.transfers
                now: header.now
                Layout.fillWidth: true
            }
        }
        SettingsMenu {
            appModel: header.appModel
        }
    }
}
