import QtQuick

// Fills its parent and draws nothing of its own; each child fills it.
Item {
    id: screen

    function adoptChild(child) {
        child.parent = screen
        child.anchors.fill = screen
    }
}
