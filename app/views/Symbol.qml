import QtQuick
import QtQuick.Controls.impl

// A system symbol in one colour, as large as the text of a font of `size` points beside it.
IconImage {
    // The system symbol's name, such as "folder".
    required property string symbol
    property real size: 13

    source: Assets.symbol(symbol)
    sourceSize: Qt.size(Math.round(size * 1.2), Math.round(size * 1.2))
    color: Assets.primary
}
