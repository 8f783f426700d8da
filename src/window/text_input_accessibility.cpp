/*
 * Presents Qt Quick text inputs to assistive technology through an accessible object of its own.
 * An installed factory wraps an input that carries `Accessible` properties; the wrapper keeps no
 * copy of the input's state but reads and writes it by property and method name at each request.
 * Text leaves through shown(), which replaces secret content with masks, and the lengths and
 * character ranges derive from that same string. Geometry goes from caret rectangles in item
 * coordinates to screen pixels.
 */
#include "window/text_input_accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <mutex>

namespace veltra::window {
namespace {

// TextInput's echo modes (TextInput.Normal, NoEcho, Password, PasswordEchoOnEdit).
constexpr int kEchoNormal = 0;
constexpr int kEchoNone = 1;

/// The object behind an item's `Accessible` properties, or nullptr when QML never set one.
/// Qt Quick creates it as a child of the item; an item without it stays out of the tree.
QObject* accessible_properties(const QObject* item) {
    // The attached type is private to Qt Quick, so it is recognised by class name, and only among
    // the item's direct children.
    for (QObject* child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0) {
            return child;
        }
    }
    return nullptr;
}

class TextInputAccessible final : public QAccessibleObject,
                                  public QAccessibleTextInterface,
                                  public QAccessibleActionInterface {
public:
    explicit TextInputAccessible(QQuickItem* input) : QAccessibleObject(input) {}

    // The result travels as void*, so each cast must first select the right base: with multiple
    // inheritance, the text and action interfaces lie at other addresses than the object itself.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return QAccessibleObject::interface_cast(type);
    }

    QWindow* window() const override { return input()->window(); }

    QAccessibleInterface* parent() const override {
        QQuickWindow* view = input()->window();
        const QQuickItem* content = view != nullptr ? view->contentItem() : nullptr;
        // Ancestors without `Accessible` properties are skipped, since they are not in the tree.
        // For an input inside a plain Item inside a named group, the parent is the group; when no
        // ancestor qualifies before the content item, it is the window.
        for (QQuickItem* above = input()->parentItem(); above != nullptr; above = above->parentItem()) {
            if (above == content) break;
            if (accessible_properties(above) != nullptr) return QAccessible::queryAccessibleInterface(above);
        }
        return view != nullptr ? QAccessible::queryAccessibleInterface(view) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QAccessible::Role role() const override {
        const QObject* properties = accessible_properties(input());
        const int role = properties != nullptr ? properties->property("role").toInt() : 0;
        // A role left unset reads as 0, which is NoRole, and falls back to EditableText.
        return role != QAccessible::NoRole ? static_cast<QAccessible::Role>(role) : QAccessible::EditableText;
    }

    QString text(QAccessible::Text kind) const override {
        const QObject* properties = accessible_properties(input());
        switch (kind) {
        case QAccessible::Name: {
            // Qt Quick answers an empty `Accessible.name` for a password input, so such an
            // input names itself in an `accessible_label` property of its own.
            const QString name = properties != nullptr ? properties->property("name").toString() : QString();
            return name.isEmpty() ? input()->property("accessible_label").toString() : name;
        }
        case QAccessible::Description:
            return properties != nullptr ? properties->property("description").toString() : QString();
        case QAccessible::Value:
            // A secret input has no value at all, not even masks; those are available only through
            // the text interface.
            return secret() ? QString() : shown();
        default:
            return {};
        }
    }

    void setText(QAccessible::Text kind, const QString& text) override {
        if (kind == QAccessible::Value && writable()) input()->setProperty("text", text);
    }

    QRect rect() const override { return screen_rect(QRectF(0, 0, input()->width(), input()->height())); }

    QAccessible::State state() const override {
        QQuickItem* item = input();
        QAccessible::State state;
        state.focusable = item->isEnabled();
        state.focused = item->hasActiveFocus();
        state.disabled = !item->isEnabled();
        state.invisible = item->window() == nullptr || !item->isVisible() || qFuzzyIsNull(item->opacity());
        state.editable = !read_only();
        state.readOnly = read_only();
        state.selectableText = true;
        state.passwordEdit = secret();
        return state;
    }

    // What a reader may know of the text: the text itself, or one mask character per
    // character of a password (nothing at all when the input echoes nothing).
    void selection(int index, int* start, int* end) const override {
        // There is at most one selection, at index 0. Equal ends mean nothing is selected, and
        // then, as for another index, both results are 0.
        const int from = input()->property("selectionStart").toInt();
        const int to = input()->property("selectionEnd").toInt();
        const bool exists = index == 0 && from != to;
        *start = exists ? from : 0;
        *end = exists ? to : 0;
    }
    int selectionCount() const override {
        return input()->property("selectionStart").toInt() != input()->property("selectionEnd").toInt() ? 1 : 0;
    }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index == 0) QMetaObject::invokeMethod(input(), "deselect");
    }
    void setSelection(int index, int start, int end) override {
        if (index == 0) QMetaObject::invokeMethod(input(), "select", Q_ARG(int, start), Q_ARG(int, end));
    }
    int cursorPosition() const override { return input()->property("cursorPosition").toInt(); }
    void setCursorPosition(int position) override {
        // The upper bound is the count itself, since the caret may stand after the last character:
        // for "abc", 7 becomes 3 and -1 becomes 0.
        input()->setProperty("cursorPosition", std::clamp(position, 0, characterCount()));
    }
    QString text(int start, int end) const override {
        const QString all = shown();
        // The end is clamped against the already clamped start, so a reversed range gives an empty
        // text. For "hello", 3 to 99 gives "lo", and 4 to 2 gives nothing.
        start = std::clamp(start, 0, static_cast<int>(all.size()));
        end = std::clamp(end, start, static_cast<int>(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(shown().size()); }
    QRect characterRect(int offset) const override {
        if (offset < 0 || offset >= characterCount()) return {};
        // A character spans from its own caret position to the next one: carets at x 10 and 18
        // make it 8 wide. The last character uses the position after the text as its right edge,
        // and the width never falls below 1 before mapping to the screen.
        const QRectF here = caret_rect(offset);
        const QRectF next = caret_rect(offset + 1);
        return screen_rect(QRectF(here.x(), here.y(), std::max<qreal>(1, next.x() - here.x()), here.height()));
    }
    int offsetAtPoint(const QPoint& point) const override {
        // Tries the characters in order, in screen coordinates, and returns the first that
        // contains the point, or -1 when none does. Each try asks the input for two caret
        // rectangles, so the cost grows with the text length.
        for (int offset = 0; offset < characterCount(); ++offset) {
            if (characterRect(offset).contains(point)) return offset;
        }
        return -1;
    }
    void scrollToSubstring(int, int) override {}
    // Reports the whole text as one run without attributes, whatever offset is asked for.
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

    QStringList actionNames() const override { return {setFocusAction()}; }
    void doAction(const QString& name) override {
        // Unknown action names and disabled inputs are ignored.
        if (name == setFocusAction() && input()->isEnabled()) input()->forceActiveFocus(Qt::OtherFocusReason);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // The static cast holds because the constructor accepts only a QQuickItem.
    QQuickItem* input() const { return static_cast<QQuickItem*>(object()); }
    int echo_mode() const { return input()->property("echoMode").toInt(); }
    bool read_only() const { return input()->property("readOnly").toBool(); }
    bool writable() const { return input()->isEnabled() && !read_only(); }
    // Any echo mode but Normal makes the input secret, including the one that echoes while
    // editing; `Accessible.passwordEdit` does so even with normal echo.
    bool secret() const {
        const QObject* properties = accessible_properties(input());
        return echo_mode() != kEchoNormal || (properties != nullptr && properties->property("passwordEdit").toBool());
    }
    QString shown() const {
        const QString text = input()->property("text").toString();
        if (!secret()) return text;
        // Checked before the mask is built, so an input that echoes nothing does not reveal even
        // its length.
        if (echo_mode() == kEchoNone) return {};
        const QString mask = input()->property("passwordCharacter").toString();
        // The mask has the length of the real text, so its offsets match the input's own
        // positions; "abcd" reads as "****" when no mask character is set.
        return QString(text.size(), mask.isEmpty() ? QChar(u'*') : mask.front());
    }
    QRectF caret_rect(int offset) const {
        QRectF rect;
        // Called by name, as the input's class is private to Qt Quick. The rectangle is in the
        // item's own coordinates and stays empty if the call fails.
        QMetaObject::invokeMethod(input(), "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, offset));
        return rect;
    }
    QRect screen_rect(const QRectF& local) const {
        const QQuickWindow* view = input()->window();
        if (view == nullptr) return {};
        // Goes from item to scene to screen; the size is taken from the scene rectangle, so
        // scaling of the item or its ancestors is included.
        const QRectF scene = input()->mapRectToScene(local);
        return QRect(view->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
    }
};

// Qt calls a factory with the class names from the object's own type up through its base classes,
// so types derived from TextInput in QML match too. A nullptr leaves the object to other
// factories, and Qt owns a returned interface.
QAccessibleInterface* text_input_factory(const QString& class_name, QObject* object) {
    if (class_name != QLatin1String("QQuickTextInput") || accessible_properties(object) == nullptr) {
        return nullptr;
    }
    auto* input = qobject_cast<QQuickItem*>(object);
    return input != nullptr ? new TextInputAccessible(input) : nullptr;
}

}  // namespace

void install_text_input_accessibility() {
    static std::once_flag once;
    // Repeated calls, from whatever thread, install the factory once. Qt asks the factory
    // installed last first.
    std::call_once(once, [] { QAccessible::installFactory(text_input_factory); });
}

}  // namespace veltra::window
