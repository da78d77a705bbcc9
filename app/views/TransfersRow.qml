import QtQuick
import Ormvale.Views
import QtQuick.Controls.Fusion
import QtQuick.Layouts

// The running uploads and downloads with one bar for all of them.
ColumnLayout {
    id: row

    required property var transfers

    spacing: 5

    RowLayout {
        objectName: "uploading"
        visible: row.transfers.uploading > 0
        spacing: 6

        Symbol {
            symbol: "arrow.up.circle"
            size: Assets.captionSize
            color: Assets.secondary
        }
        Label {
            text: Texts.uploadingText(row.transfers.uploading)
            font.pixelSize: Assets.captionSize
            color: Assets.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    RowLayout {
        objectName: "downloading"
        visible: row.transfers.downloading > 0
        spacing: 6

        Symbol {
            symbol: "arrow.down.circle"
            size: Assets.captionSize
            color: Assets.secondary
        }
        Label {
            text: Texts.downloadingText(row.transfers.downloading)
            font.pixelSize: Assets.captionSize
            color: Assets.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    ProgressBar {
        objectName: "progress"
        from: 0
        to: 1
        value: row.transfers.fraction
        Layout.fillWidth: true
        Layout.preferredHeight: 6
    }
}
