import QtQuick
import Ormvale.Views
import QtQuick.Controls.Fusion
import QtQuick.Layouts

// The recent activity of the connected systems, newest first, scrolling beyond a fixed height.
ColumnLayout {
    id: list

    required property QtObject appModel
    // The timeline's date: relative times move on with it even when nothing new happens.
    property date now: new Date()

    // Rows that may carry a problem line count taller, whether or not they have one.
    readonly property real listHeight: {
        let sum = 0;
        for (const entry of appModel.activity) {
            sum += entry.kind === "downloadFailed" || entry.kind === "refused" ? 62 : 44;
        }
        return Math.min(sum, 320);
    }
    readonly property bool empty: appModel.activity.length === 0

    spacing: 4

    Timer {
        interval: 20000
        repeat: true
        triggeredOnStart: true
        running: list.Window.window !== null && list.Window.window.visible
        onTriggered: list.now = new Date()
    }

    Label {
        objectName: "activityHeading"
        text: Texts.recentActivity()
        font.pixelSize: Assets.captionSize
        font.weight: Font.DemiBold
        color: Assets.secondary
        Layout.leftMargin: 14
        Layout.rightMargin: 14
        Layout.topMargin: 10
    }
    Label {
        objectName: "nothingSynced"
        visible: list.empty
        text: Texts.nothingSyncedYet()
        font.pixelSize: Assets.captionSize
        color: Assets.tertiary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.leftMargin: 14
        Layout.rightMargin: 14
        Layout.bottomMargin: 12
    }
    ScrollView {
        id: scroll
        objectName: "activityScroll"
        visible: !list.empty
        contentWidth: availableWidth
        contentHeight: rows.implicitHeight
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        Layout.fillWidth: true
        Layout.preferredHeight: list.listHeight
        Layout.bottomMargin: 8

        ColumnLayout {
            id: rows
            x: 6
            width: scroll.availableWidth - 12
            spacing: 0

            Repeater {
                model: list.appModel.activity
                delegate: ActivityRow {
                    required property var modelData
                    objectName: "activityRow"
                    entry: modelData
                    now: list.now
                    open: () => list.appModel.startReveal(modelData.id)
                    Layout.fillWidth: true
                }
            }
        }
    }
}
