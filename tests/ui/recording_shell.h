#pragma once
// What the Quick Test shells of the window share: the record of the callbacks a test follows
// (`calls`), key events that QML's key functions cannot send, and the questions and actions of
// assistive technology. Each executable derives its shell and attaches its own recorders.

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QObject>
#include <QQuickWindow>
#include <QStringList>
#include <QVariantMap>

namespace veltra::testing_ui {

class RecordingShell : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList calls READ calls NOTIFY calls_changed)

public:
    [[nodiscard]] QStringList calls() const { return calls_; }

    Q_INVOKABLE void clear() {
        calls_.clear();
        emit calls_changed();
    }

    /// Sends one key event to a window: the Cyrillic keys and auto-repeat that QML's key
    /// functions cannot send.
    Q_INVOKABLE void send_key(QObject* target, bool press, int key, int modifiers, const QString& text,
                              bool auto_repeat) {
        auto* window = qobject_cast<QQuickWindow*>(target);
        if (window == nullptr) return;
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::KeyboardModifiers(modifiers), text,
                        auto_repeat);
        QGuiApplication::sendEvent(window, &event);
    }

    /// The text of the system clipboard, and setting it.
    Q_INVOKABLE QString clipboard_text() const { return QGuiApplication::clipboard()->text(); }
    Q_INVOKABLE void set_clipboard_text(const QString& text) { QGuiApplication::clipboard()->setText(text); }

    /// Sets an item's value as assistive technology does.
    Q_INVOKABLE void accessible_set_value(QObject* item, const QString& text) {
        if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item)) face->setText(QAccessible::Value, text);
    }

    /// Runs an item's default action as assistive technology does.
    Q_INVOKABLE void accessible_press(QObject* item) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
        QAccessibleActionInterface* actions = face != nullptr ? face->actionInterface() : nullptr;
        if (actions != nullptr) actions->doAction(QAccessibleActionInterface::pressAction());
    }

    /// Selects an item's text from character `start` to character `end` as assistive technology
    /// does, through its text interface.
    Q_INVOKABLE void accessible_select(QObject* item, int start, int end) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
        if (QAccessibleTextInterface* text = face != nullptr ? face->textInterface() : nullptr) {
            text->setSelection(0, start, end);
        }
    }

    /// How assistive technology reads an item's selection, caret and length, in characters:
    /// {start, end, caret, count}; empty without a text interface.
    Q_INVOKABLE QVariantList accessible_selection(QObject* item) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
        QAccessibleTextInterface* text = face != nullptr ? face->textInterface() : nullptr;
        if (text == nullptr) return {};
        int start = 0;
        int end = 0;
        text->selection(0, &start, &end);
        return {start, end, text->cursorPosition(), text->characterCount()};
    }

    /// What assistive technology reads of an item: role, name, description, value, the text of
    /// its text interface (absent without one) and whether it is a password, disabled,
    /// checkable or checked.
    Q_INVOKABLE QVariantMap accessible_facts(QObject* item) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
        if (face == nullptr) return {};
        QVariantMap facts{{QStringLiteral("role"), static_cast<int>(face->role())},
                          {QStringLiteral("name"), face->text(QAccessible::Name)},
                          {QStringLiteral("description"), face->text(QAccessible::Description)},
                          {QStringLiteral("value"), face->text(QAccessible::Value)},
                          {QStringLiteral("password"), bool(face->state().passwordEdit)},
                          {QStringLiteral("disabled"), bool(face->state().disabled)},
                          {QStringLiteral("checkable"), bool(face->state().checkable)},
                          {QStringLiteral("checked"), bool(face->state().checked)}};
        if (QAccessibleTextInterface* text = face->textInterface()) {
            facts.insert(QStringLiteral("text"), text->text(0, text->characterCount()));
        }
        return facts;
    }

signals:
    void calls_changed();

protected:
    void record(const QString& call) {
        calls_ << call;
        emit calls_changed();
    }

private:
    QStringList calls_;
};

}  // namespace veltra::testing_ui
