import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    // Set from the application's theme before the window is shown.
    property int materialTheme: Material.Light
    property int primaryPalette: Material.Blue

    width: 800
    height: 600
    visible: false

    Material.theme: materialTheme
    Material.primary: primaryPalette
    // Material draws the progress bar in the accent colour.
    Material.accent: primaryPalette

    // The root widget fills the window.
    function adoptRoot(item) {
        item.parent = contentItem
        item.anchors.fill = contentItem
    }
}
