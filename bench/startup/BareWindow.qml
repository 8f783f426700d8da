import QtQuick

Window {
    width: 1200
    height: 700
    visible: true
}
