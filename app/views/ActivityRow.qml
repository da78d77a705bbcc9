import QtQuick
import Ormvale.Views
import QtQuick.Controls.Fusion
import QtQuick.Layouts

// One entry of the recent activity: what happened to which item, how long ago, and why it failed.
// A click shows the item in the file manager.
AbstractButton {
    id: row

    // id, domainId, key, name, kind, at, detail, code.
    required property var entry
    required property date now
    // Run when the row is clicked.
    property var open: function () {}
    // Follows the pointer.
    property bool hovering: false

    // The symbol and colour of each kind.
    readonly property var kinds: ({
        "downloaded": { "symbol": "arrow.down", "color": Assets.brandNavy },
        "downloadFailed": { "symbol": "exclamationmark.icloud", "color": Assets.red },
        "uploaded": { "symbol": "arrow.up", "color": Assets.green },
        "newVersion": { "symbol": "square.and.pencil", "color": Assets.green },
        "createdFolder": { "symbol": "folder.badge.plus", "color": Assets.green },
        "renamed": { "symbol": "character.cursor.ibeam", "color": Assets.green },
        "moved": { "symbol": "folder", "color": Assets.green },
        "trashed": { "symbol": "trash", "color": Assets.secondary },
        "refused": { "symbol": "hand.raised", "color": Assets.red },
        "conflictCopy": { "symbol": "doc.on.doc", "color": Assets.orange }
    })
    readonly property var kind: kinds[entry.kind]
    readonly property bool hasKey: entry.key != null
    // The tooltip.
    readonly property string help: hasKey ? Texts.showInFinder() : entry.name
    // Only refusals and failed downloads explain themselves.
    readonly property var problem: entry.kind === "refused" || entry.kind === "downloadFailed"
                                   ? Texts.problemMessage(entry.code, entry.detail) : null

    function setHovering(value) {
        hovering = value;
    }

    leftPadding: 8
    rightPadding: 8
    topPadding: 5
    bottomPadding: 5
    onClicked: open()

    HoverHandler {
        onHoveredChanged: row.setHovering(hovered)
    }
    ToolTip.visible: hovering
    ToolTip.delay: 700
    ToolTip.text: help

    background: Rectangle {
        radius: 7
        color: row.hovering ? Assets.faded(Assets.primary, 0.06) : "transparent"
    }

    contentItem: RowLayout {
        spacing: 9

        Rectangle {
            implicitWidth: 24
            implicitHeight: 24
            radius: 12
            color: Assets.faded(row.kind.color, 0.13)
            Layout.alignment: Qt.AlignTop

            Symbol {
                objectName: "kindSymbol"
                anchors.centerIn: parent
                symbol: row.kind.symbol
                size: 11
                color: row.kind.color
            }
        }
        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop

            Label {
                objectName: "name"
                text: row.entry.name
                font.pixelSize: 12
                font.weight: Font.Medium
                color: Assets.primary
                elide: Text.ElideMiddle
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            Label {
                objectName: "what"
                text: Texts.activityLine(row.entry.kind, row.entry.at, row.now)
                font.pixelSize: Assets.captionSize
                color: Assets.secondary
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            Label {
                objectName: "problem"
                visible: row.problem != null
                text: row.problem ?? ""
                font.pixelSize: Assets.captionSize
                color: Assets.red
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 2
                Layout.fillWidth: true
            }
        }
        Symbol {
            objectName: "magnifier"
            visible: row.hovering && row.hasKey
            symbol: "magnifyingglass"
            size: Assets.captionSize
            color: Assets.secondary
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 5
        }
    }
}
