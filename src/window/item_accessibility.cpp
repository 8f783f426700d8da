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

/// Whether a character of two UTF-16 units (a surrogate pair) begins at `unit`.
bool pair_at(const QString& text, qsizetype unit) {
    return unit >= 0 && unit + 1 < text.size() && text.at(unit).isHighSurrogate() && text.at(unit + 1).isLowSurrogate();
}

/// The number of characters (code points; a lone surrogate is one) before the UTF-16 `unit`.
int point_of(const QString& text, qsizetype unit) {
    int point = 0;
    for (qsizetype at = 0; at < unit && at < text.size(); at += pair_at(text, at) ? 2 : 1) ++point;
    return point;
}

/// The UTF-16 unit where character `point` begins (the text's length past the last one).
qsizetype unit_of(const QString& text, int point) {
    qsizetype at = 0;
    for (int k = 0; k < point && at < text.size(); ++k) at += pair_at(text, at) ? 2 : 1;
    return at;
}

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
    // character of a password (nothing at all when the input echoes nothing). Offsets count
    // characters (code points), as the Linux accessibility bus does, where the input's own
    // positions count UTF-16 units; a character offset is always at a character's boundary.
    void selection(int index, int* start, int* end) const override {
        const int from = input()->property("selectionStart").toInt();
        const int to = input()->property("selectionEnd").toInt();
        const bool exists = index == 0 && from != to;
        const QString text = typed();
        *start = exists ? point_of(text, from) : 0;
        *end = exists ? point_of(text, to) : 0;
    }
    int selectionCount() const override {
        return input()->property("selectionStart").toInt() != input()->property("selectionEnd").toInt() ? 1 : 0;
    }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index == 0) QMetaObject::invokeMethod(input(), "deselect");
    }
    // The anchor at `start`, the caret at `end`, in either order.
    void setSelection(int index, int start, int end) override {
        if (index != 0) return;
        const QString text = typed();
        const int count = point_of(text, text.size());
        QMetaObject::invokeMethod(input(), "select", Q_ARG(int, static_cast<int>(unit_of(text, std::clamp(start, 0, count)))),
                                  Q_ARG(int, static_cast<int>(unit_of(text, std::clamp(end, 0, count)))));
    }
    int cursorPosition() const override { return point_of(typed(), input()->property("cursorPosition").toInt()); }
    void setCursorPosition(int position) override {
        const QString text = typed();
        const int count = point_of(text, text.size());
        input()->setProperty("cursorPosition", static_cast<int>(unit_of(text, std::clamp(position, 0, count))));
    }
    QString text(int start, int end) const override {
        const QString all = shown();
        const int count = point_of(all, all.size());
        start = std::clamp(start, 0, count);
        end = std::clamp(end, start, count);
        const qsizetype from = unit_of(all, start);
        return all.mid(from, unit_of(all, end) - from);
    }
    int characterCount() const override {
        const QString all = shown();
        return point_of(all, all.size());
    }
    QRect characterRect(int offset) const override {
        if (offset < 0 || offset >= characterCount()) return {};
        if (const QObject* echo = secret() ? input()->property("echo").value<QObject*>() : nullptr) {
            // A password's masks are its echo's, one of equal advance per character.
            const qreal advance = echo->property("advance").toReal();
            const QRectF caret = caret_rect(0);
            return screen_rect(QRectF(offset * advance - echo->property("scroll").toReal(), caret.y(),
                                      std::max<qreal>(1, advance), caret.height()));
        }
        const QString text = typed();
        const QRectF here = caret_rect(static_cast<int>(unit_of(text, offset)));
        const QRectF next = caret_rect(static_cast<int>(unit_of(text, offset + 1)));
        return screen_rect(QRectF(here.x(), here.y(), std::max<qreal>(1, next.x() - here.x()), here.height()));
    }
    // Qt's answers by word, line or character boundary read `text()` in UTF-16 units: they are
    // asked and answered in the units of the shown text.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        return by_units(offset, start, end, [&](int unit) {
            return QAccessibleTextInterface::textBeforeOffset(unit, type, start, end);
        });
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        return by_units(offset, start, end, [&](int unit) {
            return QAccessibleTextInterface::textAfterOffset(unit, type, start, end);
        });
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        return by_units(offset, start, end, [&](int unit) {
            return QAccessibleTextInterface::textAtOffset(unit, type, start, end);
        });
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
    QString typed() const { return input()->property("text").toString(); }
    QString shown() const {
        const QString text = typed();
        if (!secret()) return text;
        if (echo_mode() == kEchoNone) return {};
        const QString mask = input()->property("passwordCharacter").toString();
        return QString(point_of(text, text.size()), mask.isEmpty() ? QChar(u'*') : mask.front());
    }
    // Qt's own answer `base` asked at `offset` (a character offset; a negative one as it is) in
    // UTF-16 units of the shown text, its range given back in characters.
    template <class Base>
    QString by_units(int offset, int* start, int* end, Base base) const {
        const QString all = shown();
        QString answer = base(offset < 0 ? offset : static_cast<int>(unit_of(all, offset)));
        if (*start >= 0) *start = point_of(all, *start);
        if (*end >= 0) *end = point_of(all, *end);
        return answer;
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
