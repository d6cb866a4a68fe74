import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ProgressBar {
    id: bar
    property real fixedHeight: 40

    from: 0
    to: 100
    value: 0
    indeterminate: false
    Layout.fillWidth: true
    Layout.fillHeight: false
    Layout.minimumHeight: fixedHeight
    Layout.preferredHeight: fixedHeight
    Layout.maximumHeight: fixedHeight
    implicitHeight: fixedHeight

    function adoptChild(child) { child.parent = bar }
}
