import QtQuick
import Ormvale.Views
import QtQuick.Controls.Fusion
import QtQuick.Layouts

// One connected system: its name and host, and the file manager, the browser and "Sync now".
Control {
    id: card

    required property QtObject appModel
    // The system's record: domainId, system (its address) and displayName.
    required property var connected

    padding: 10
    background: Rectangle {
        radius: 10
        color: Assets.faded(Assets.quaternaryFill, 0.5)
    }

    contentItem: ColumnLayout {
        spacing: 10

        RowLayout {
            spacing: 10

            Rectangle {
                implicitWidth: 30
                implicitHeight: 30
                radius: 7
                color: Assets.faded(Assets.brandNavy, 0.12)

                Symbol {
                    anchors.centerIn: parent
                    symbol: "externaldrive.fill.badge.icloud"
                    size: 15
                    color: Assets.brandNavy
                }
            }
            ColumnLayout {
                spacing: 1
                Layout.fillWidth: true

                Label {
                    objectName: "displayName"
                    text: card.connected.displayName
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: Assets.primary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "hostText"
                    text: Texts.hostText(card.connected.system)
                    font.pixelSize: Assets.captionSize
                    color: Assets.secondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
            }
        }
        RowLayout {
            spacing: 6

            ActionButton {
                objectName: "finderButton"
                icon.name: "folder"
                text: Texts.finder()
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                onClicked: card.appModel.startOpenInFinder(card.connected.domainId)
            }
            ActionButton {
                objectName: "browserButton"
                icon.name: "safari"
                text: Texts.inBrowser()
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                onClicked: Actions.openInBrowser(card.connected.system)
            }
            ActionButton {
                objectName: "syncButton"
                icon.name: "arrow.triangle.2.circlepath"
                text: Texts.syncNow()
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                onClicked: card.appModel.startSyncNow()
            }
        }
    }
}
