#include "window/item_accessibility.h"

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
    for (QObject* child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0) {
            return child;
        }
    }
    return nullptr;
}

QAccessible::Role accessible_role(const QObject* properties) {
    return static_cast<QAccessible::Role>(properties->property("role").toInt());
}

/// Whether an item is a node of the accessibility tree, as Qt Quick decides it: it has
/// `Accessible` properties and is not `Accessible.ignored`.
bool in_tree(const QObject* item) {
    const QObject* properties = accessible_properties(item);
    return properties != nullptr && !properties->property("ignored").toBool();
}

/// The nodes of the tree just below `item`, in the order of its child items: each child that is
/// a node, and the nodes below each child that is not.
void collect_nodes(const QQuickItem* item, QList<QQuickItem*>& nodes) {
    for (QQuickItem* child : item->childItems()) {
        if (in_tree(child)) {
            nodes.append(child);
        } else {
            collect_nodes(child, nodes);
        }
    }
}

/// What the launcher's interfaces of a Quick item share with Qt Quick's own: the place in the
/// tree, the geometry, and the role, name and description of the item's `Accessible` properties.
class QuickItemAccessible : public QAccessibleObject {
public:
    explicit QuickItemAccessible(QQuickItem* item) : QAccessibleObject(item) {}

    QWindow* window() const override { return item()->window(); }

    QAccessibleInterface* parent() const override {
        QQuickWindow* view = item()->window();
        const QQuickItem* content = view != nullptr ? view->contentItem() : nullptr;
        for (QQuickItem* above = item()->parentItem(); above != nullptr; above = above->parentItem()) {
            if (above == content) break;
            if (in_tree(above)) return QAccessible::queryAccessibleInterface(above);
        }
        return view != nullptr ? QAccessible::queryAccessibleInterface(view) : nullptr;
    }

    QAccessible::Role role() const override {
        const QObject* properties = accessible_properties(item());
        return properties != nullptr ? accessible_role(properties) : QAccessible::NoRole;
    }

    QRect rect() const override { return screen_rect(QRectF(0, 0, item()->width(), item()->height())); }

protected:
    QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }

    /// One of the item's `Accessible` properties (an invalid value when it has none).
    QVariant accessible(const char* name) const {
        const QObject* properties = accessible_properties(item());
        return properties != nullptr ? properties->property(name) : QVariant();
    }

    bool on_screen() const {
        const QQuickWindow* view = item()->window();
        return view != nullptr && view->isVisible() && item()->isVisible() && !qFuzzyIsNull(item()->opacity());
    }

    QRect screen_rect(const QRectF& local) const {
        const QQuickWindow* view = item()->window();
        if (view == nullptr) return {};
        const QRectF scene = item()->mapRectToScene(local);
        return QRect(view->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
    }
};

/// A button, link or check box: Qt Quick's answers, with the disabled state it leaves out.
class ControlAccessible final : public QuickItemAccessible, public QAccessibleActionInterface {
public:
    using QuickItemAccessible::QuickItemAccessible;

    static bool serves(QAccessible::Role role) {
        return role == QAccessible::Button || role == QAccessible::Link || role == QAccessible::CheckBox ||
               role == QAccessible::RadioButton;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return QuickItemAccessible::interface_cast(type);
    }

    QAccessibleInterface* child(int index) const override {
        const QList<QQuickItem*> nodes = children_items();
        return index >= 0 && index < nodes.size() ? QAccessible::queryAccessibleInterface(nodes.at(index)) : nullptr;
    }
    int childCount() const override { return static_cast<int>(children_items().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) return -1;
        return static_cast<int>(children_items().indexOf(qobject_cast<QQuickItem*>(child->object())));
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return accessible("name").toString();
        if (kind == QAccessible::Description) return accessible("description").toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    QAccessible::State state() const override {
        QAccessible::State state;
        state.checkable = accessible("checkable").toBool() || checkable_role();
        state.checked = accessible("checked").toBool();
        state.checkStateMixed = accessible("checkStateMixed").toBool();
        state.pressed = accessible("pressed").toBool();
        state.defaultButton = accessible("defaultButton").toBool();
        state.selectable = accessible("selectable").toBool();
        state.selected = accessible("selected").toBool();
        state.focusable = accessible("focusable").toBool() || item()->activeFocusOnTab();
        state.focused = accessible("focused").toBool() || item()->hasActiveFocus();
        state.invisible = !on_screen();
        state.disabled = !item()->isEnabled();
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (checkable_role()) names << toggleAction();
        names << pressAction();
        if (state().focusable) names << setFocusAction();
        return names;
    }
    void doAction(const QString& name) override {
        if (name == setFocusAction()) {
            item()->forceActiveFocus(Qt::OtherFocusReason);
            return;
        }
        // Qt Quick answers the press and toggle actions by raising the `Accessible` signals.
        QObject* properties = accessible_properties(item());
        if (properties == nullptr) return;
        if (name == pressAction()) QMetaObject::invokeMethod(properties, "pressAction");
        if (name == toggleAction() && checkable_role()) QMetaObject::invokeMethod(properties, "toggleAction");
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    bool checkable_role() const { return role() == QAccessible::CheckBox || role() == QAccessible::RadioButton; }
    QList<QQuickItem*> children_items() const {
        QList<QQuickItem*> nodes;
        collect_nodes(item(), nodes);
        return nodes;
    }
};

class TextInputAccessible final : public QuickItemAccessible,
                                  public QAccessibleTextInterface,
                                  public QAccessibleActionInterface {
public:
    explicit TextInputAccessible(QQuickItem* input) : QuickItemAccessible(input) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return QuickItemAccessible::interface_cast(type);
    }

    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QAccessible::Role role() const override {
        const QAccessible::Role role = QuickItemAccessible::role();
        return role != QAccessible::NoRole ? role : QAccessible::EditableText;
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
            return secret() ? QString() : shown();
        default:
            return {};
        }
    }

    // A reader's new value is the player's edit, in a read-only input as well: the text is
    // replaced and the input's edit handler hears of it.
    void setText(QAccessible::Text kind, const QString& text) override {
        if (kind != QAccessible::Value || !input()->isEnabled()) return;
        input()->setProperty("text", text);
        QMetaObject::invokeMethod(input(), "textEdited");
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        state.focusable = input()->isEnabled();
        state.focused = input()->hasActiveFocus();
        state.disabled = !input()->isEnabled();
        state.invisible = input()->window() == nullptr || !input()->isVisible() || qFuzzyIsNull(input()->opacity());
        state.editable = !read_only();
        state.readOnly = read_only();
        state.selectableText = true;
        state.passwordEdit = secret();
        return state;
    }

    // What a reader may know of the text: the text itself, or one mask character per
    // character of a password (nothing at all when the input echoes nothing).
    void selection(int index, int* start, int* end) const override {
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
        input()->setProperty("cursorPosition", std::clamp(position, 0, characterCount()));
    }
    QString text(int start, int end) const override {
        const QString all = shown();
        start = std::clamp(start, 0, static_cast<int>(all.size()));
        end = std::clamp(end, start, static_cast<int>(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(shown().size()); }
    QRect characterRect(int offset) const override {
        if (offset < 0 || offset >= characterCount()) return {};
        const QRectF here = caret_rect(offset);
        const QRectF next = caret_rect(offset + 1);
        return screen_rect(QRectF(here.x(), here.y(), std::max<qreal>(1, next.x() - here.x()), here.height()));
    }
    int offsetAtPoint(const QPoint& point) const override {
        for (int offset = 0; offset < characterCount(); ++offset) {
            if (characterRect(offset).contains(point)) return offset;
        }
        return -1;
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

    QStringList actionNames() const override { return {setFocusAction()}; }
    void doAction(const QString& name) override {
        if (name == setFocusAction() && input()->isEnabled()) input()->forceActiveFocus(Qt::OtherFocusReason);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QQuickItem* input() const { return item(); }
    int echo_mode() const { return input()->property("echoMode").toInt(); }
    bool read_only() const { return input()->property("readOnly").toBool(); }
    bool secret() const {
        const QObject* properties = accessible_properties(input());
        return echo_mode() != kEchoNormal || (properties != nullptr && properties->property("passwordEdit").toBool());
    }
    QString shown() const {
        const QString text = input()->property("text").toString();
        if (!secret()) return text;
        if (echo_mode() == kEchoNone) return {};
        const QString mask = input()->property("passwordCharacter").toString();
        return QString(text.size(), mask.isEmpty() ? QChar(u'*') : mask.front());
    }
    QRectF caret_rect(int offset) const {
        QRectF rect;
        QMetaObject::invokeMethod(input(), "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, offset));
        return rect;
    }
};

/// Qt Quick asks for an item's interface as soon as its `Accessible` properties exist, before
/// QML sets the role, and keeps Qt Quick's own answer from then on. Once the role is set to a
/// control's, that answer is dropped, so that the next question reaches the factory again.
class RoleWatch final : public QObject {
    Q_OBJECT

public:
    RoleWatch(QQuickItem* item, QObject* properties) : QObject(properties), item_(item) {
        connect(properties, SIGNAL(roleChanged()), this, SLOT(role_set()));
    }

private slots:
    // The roles of the window's items are set once, so the watch ends with the first one.
    void role_set() {
        const QAccessible::Role role = accessible_role(parent());
        if (role == QAccessible::NoRole) return;
        if (ControlAccessible::serves(role)) {
            QAccessibleInterface* answer = QAccessible::queryAccessibleInterface(item_);
            if (answer != nullptr && dynamic_cast<ControlAccessible*>(answer) == nullptr) {
                QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(answer));
            }
        }
        deleteLater();
    }

private:
    QQuickItem* item_;
};

// Asked once per class of the object's hierarchy, most derived first, before Qt Quick's own
// factory answers for "QQuickItem": a control is taken at its first class, a text input at
// "QQuickTextInput".
QAccessibleInterface* item_factory(const QString& class_name, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    QObject* properties = item != nullptr ? accessible_properties(item) : nullptr;
    if (properties == nullptr) return nullptr;
    if (class_name == QLatin1String("QQuickTextInput")) return new TextInputAccessible(item);
    if (item->inherits("QQuickTextInput")) return nullptr;
    const QAccessible::Role role = accessible_role(properties);
    if (ControlAccessible::serves(role)) return new ControlAccessible(item);
    if (role == QAccessible::NoRole && properties->findChild<RoleWatch*>(QString(), Qt::FindDirectChildrenOnly) == nullptr) {
        new RoleWatch(item, properties);
    }
    return nullptr;
}

}  // namespace

void install_item_accessibility() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(item_factory); });
}

}  // namespace veltra::window

#include "item_accessibility.moc"
