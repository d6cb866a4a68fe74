import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: box
    spacing: 0

    function adoptChild(child) { child.parent = box }
}
