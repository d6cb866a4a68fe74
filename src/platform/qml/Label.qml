import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// Body text of the Material type scale, in the theme's primary text colour.
Label {
    id: label
    Layout.fillWidth: true
    Layout.fillHeight: true
    verticalAlignment: Text.AlignVCenter
    wrapMode: Text.Wrap
    font.family: "Roboto"
    font.pixelSize: 16
    font.capitalization: Font.MixedCase
    color: Material.primaryTextColor

    function adoptChild(child) { child.parent = label }
}
