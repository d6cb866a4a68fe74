import QtQuick
import QtQuick.Layouts

RowLayout {
    id: box
    spacing: 0

    function adoptChild(child) { child.parent = box }
}
