import QtQuick
import Veltra

// The launcher-update card in the window's top-right corner: the offer of a new launcher
// version, the download, the wait for a safe moment, the restart, and a failed or finished
// update with its actions. It is not modal and takes no keys itself; only its buttons are in the
// Tab order. It shows what the window gives it (the update properties, read only) and answers
// through its two signals. Every child belongs to a state and is created and destroyed with it.
Rectangle {
    id: card

    property int update_state: 0
    property string update_status_text: ""
    property string update_notes: ""
    property string update_version: ""
    property real update_progress: 0
    property bool update_required: false
    property bool update_can_retry: false
    property bool signed_in: false
    property real window_width: 0

    readonly property bool offered: update_state === 1
    readonly property bool working: update_state >= 2 && update_state <= 4
    readonly property bool ended: update_state === 5 || update_state === 6
    readonly property real inner_width: working ? 452 : 308
    // The progress bar's share: the download's own in state 2 (not a number counts as done),
    // full while waiting and installing.
    readonly property real progress_share: update_state !== 2 || isNaN(update_progress)
                                           ? 1 : Math.min(1, Math.max(0, update_progress))
    readonly property bool close_shown: ended && !update_required
    readonly property bool retry_shown: update_state === 5 && update_can_retry
    readonly property real actions_height: close_shown || retry_shown ? 40 : 0
    // States 5, 6 and unknown ones stack their heading, detail and actions with 32 of padding
    // and 8 between children; with no child the card is 64 high.
    readonly property real ended_height: ended ? 32 + 28 + 8 + detail_loader.height + 8 + actions_height + 32 : 64

    signal install_update_clicked()
    signal update_later_clicked()

    x: window_width - width - (signed_in ? 40 : 16)
    y: signed_in ? 64 : 55
    width: working ? 516 : 372
    height: offered ? 133 : update_state === 3 ? (update_required ? 137 : 177) : working ? 119 : ended_height
    color: "#2C2C30"
    Hairline {
        border.width: 0.3
        border.color: "#0FFFFFFF"
    }
    radius: 16

    MouseArea { objectName: "updatePointerShield"; anchors.fill: parent }

    Loader {
        objectName: "updateStatusText"
        x: 32; y: 28
        active: card.offered || card.working
        sourceComponent: LauncherText {
            // The offer's line runs to 16 px from the card's edge, so that "Требуется
            // обновление: 0.2.0" fits in full at 20 px.
            width: card.offered ? 324 : card.inner_width; height: 28
            font.pixelSize: 20
            elide: Text.ElideRight
            text: card.update_state === 3 ? "Обновление готово"
                : card.working ? "Идет обновление, подождите"
                : (card.update_required ? "Требуется обновление: " : "Доступно обновление: ") + card.update_version
            Accessible.description: card.offered ? card.update_notes : card.update_status_text
        }
    }
    Loader {
        objectName: "updateMainButton"
        x: card.working ? 372 : 228; y: 65
        active: card.offered
        sourceComponent: DialogButton {
            text: "Обновить"
            onClicked: card.install_update_clicked()
        }
    }
    Loader {
        objectName: "updateLaterButton"
        x: card.working ? 244 : 100; y: 65
        active: card.offered && !card.update_required
        sourceComponent: DialogButton {
            text: "Позже"
            rest_fill: "#18181A"
            onClicked: card.update_later_clicked()
        }
    }
    Loader {
        objectName: "updateRestartNote"
        x: 32; y: 56
        active: card.working
        sourceComponent: LauncherText {
            width: 452; height: card.update_state === 3 ? 40 : 20
            color: "#A7A7AD"
            wrapMode: card.update_state === 3 ? Text.WordWrap : Text.NoWrap
            text: card.update_state === 3 ? card.update_status_text
                                          : "После установки лаунчер автоматически перезапустится"
        }
    }
    Loader {
        objectName: "updateProgress"
        x: 32; y: card.update_state === 3 ? 105 : 87
        active: card.working
        sourceComponent: Rectangle {
            width: 455; height: 4
            radius: 2
            color: "#35353A"
            Rectangle {
                objectName: "updateProgressFill"
                width: 455 * card.progress_share; height: 4
                radius: 2
                color: "#7D67CD"
            }
        }
    }
    Loader {
        objectName: "updateLaterButton2"
        x: card.working ? 372 : 228; y: 121
        active: card.update_state === 3 && !card.update_required
        sourceComponent: DialogButton {
            text: "Позже"
            rest_fill: "#18181A"
            onClicked: card.update_later_clicked()
        }
    }
    Loader {
        objectName: "updateFailedText"
        x: 32; y: 32
        active: card.ended
        sourceComponent: LauncherText {
            width: 308; height: 28
            font.pixelSize: 17
            text: card.update_state === 5 ? "Обновление не завершилось" : "Veltra Launcher"
        }
    }
    Loader {
        id: detail_loader
        objectName: "updateDetailText"
        x: 32; y: 68
        active: card.ended
        sourceComponent: LauncherText {
            width: 308; height: implicitHeight
            font.pixelSize: 13
            color: card.update_state === 5 ? "#E58A8A" : "#A7A7AD"
            verticalAlignment: Text.AlignTop
            wrapMode: Text.WordWrap
            text: card.update_status_text
        }
    }
    // The action row, packed against its right edge: "Позже"/"Закрыть" then "Повторить".
    Loader {
        objectName: "updateErrorActions"
        x: 32; y: 68 + detail_loader.height + 8
        active: card.ended
        sourceComponent: Item {
            width: 308; height: card.actions_height
            Loader {
                objectName: "updateCloseButton"
                x: card.retry_shown ? 68 : 196
                active: card.close_shown
                sourceComponent: DialogButton {
                    text: card.update_state !== 6 && card.update_can_retry ? "Позже" : "Закрыть"
                    rest_fill: "#18181A"
                    onClicked: card.update_later_clicked()
                }
            }
            Loader {
                objectName: "updateRetryButton"
                x: 196
                active: card.retry_shown
                sourceComponent: DialogButton {
                    text: "Повторить"
                    onClicked: card.install_update_clicked()
                }
            }
        }
    }
}
