/*
 * Gives assistive technology a view of TPtListview and its items. A factory, registered once,
 * hands Qt a TPtListviewAccessible for each widget whose class name is TPtListview. That interface
 * reports only the list's shown items as children and gets each child's interface from the list
 * through ItemAccessibleInterface. Each TPtListItemAccessible keeps a guarded pointer to its list
 * and a plain item pointer, and checks that the item is still in the list before it answers. Its
 * actions are queued to run later from the event loop.
 */
#include "listview/PtListviewAccessible.h"

#include "listview/PtListview.h"

#include <QMetaObject>
#include <QWidget>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

// Returning nullptr for any other class lets Qt try its other factories; the isWidgetType test
// makes the static_cast below sound.
QAccessibleInterface *ListFactory(const QString &className, QObject *object) {
    if (className == "TPtListview"_L1 && object && object->isWidgetType())
        return new TPtListviewAccessible(static_cast<TPtListview *>(object));
    return nullptr;
}

} // namespace

void PtListviewInstallAccessibility() {
    // The initializer of a function-local static runs once, even across threads, so repeated calls
    // never install the factory twice.
    static const bool installed = [] {
        QAccessible::installFactory(ListFactory);
        return true;
    }();
    (void)installed;
}

// ---------------------------------------------------------------------------------------
// The list

TPtListviewAccessible::TPtListviewAccessible(TPtListview *aList)
    : QAccessibleWidget(aList, QAccessible::List) {}

TPtListview *TPtListviewAccessible::List() const {
    return static_cast<TPtListview *>(widget());
}

int TPtListviewAccessible::childCount() const {
    // Children are counted over ShownItems, not Items; child, indexOfChild and childAt use the
    // same list, so their indices agree.
    return int(List()->ShownItems().size());
}

QAccessibleInterface *TPtListviewAccessible::child(int index) const {
    const QList<TPtListItem *> shown = List()->ShownItems();
    if (index < 0 || index >= shown.size())
        return nullptr;
    return List()->ItemAccessibleInterface(shown.at(index));
}

int TPtListviewAccessible::indexOfChild(const QAccessibleInterface *child) const {
    // Only ListItem interfaces are cast, and an item belonging to another list gets -1 from the
    // List() comparison.
    if (!child || child->role() != QAccessible::ListItem)
        return -1;
    const auto *item = static_cast<const TPtListItemAccessible *>(child);
    if (item->List() != List())
        return -1;
    // Gives -1 once the item is no longer shown.
    return int(List()->ShownItems().indexOf(item->Item()));
}

QAccessibleInterface *TPtListviewAccessible::childAt(int x, int y) const {
    // Qt passes screen coordinates, so they are mapped into the list's own coordinates, where
    // ItemCellRect lives.
    const QPoint p = List()->mapFromGlobal(QPoint(x, y));
    for (TPtListItem *item : List()->ShownItems()) {
        if (List()->ItemCellRect(item).contains(p))
            return List()->ItemAccessibleInterface(item);
    }
    return nullptr;
}

QAccessibleInterface *TPtListviewAccessible::focusChild() const {
    TPtListview *lv = List();
    // A focused child is reported only while the widget has focus and the focused item is among
    // the shown ones.
    if (lv->hasFocus() && lv->FocusedItem() && lv->ShownItems().contains(lv->FocusedItem()))
        return lv->ItemAccessibleInterface(lv->FocusedItem());
    return nullptr;
}

QString TPtListviewAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) {
        const QString name = widget()->accessibleName();
        // An explicit accessibleName wins; otherwise the list supplies its own name.
        return name.isEmpty() ? List()->AccessibleListName() : name;
    }
    return QAccessibleWidget::text(t);
}

QAccessible::State TPtListviewAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.multiSelectable = List()->MultiSelected();
    return s;
}

// ---------------------------------------------------------------------------------------
// An item

TPtListItemAccessible::TPtListItemAccessible(TPtListview *aList, TPtListItem *aItem)
    : FList(aList), FItem(aItem) {}

// Valid only while the list exists, since the QPointer clears when it is destroyed, and while the
// item is still in Items. Text, rect, state and the actions all depend on this.
bool TPtListItemAccessible::isValid() const {
    return FList && FList->Items().IndexOf(FItem) >= 0;
}

QWindow *TPtListItemAccessible::window() const {
    return FList ? FList->window()->windowHandle() : nullptr;
}

QAccessibleInterface *TPtListItemAccessible::parent() const {
    return FList ? QAccessible::queryAccessibleInterface(FList.data()) : nullptr;
}

QString TPtListItemAccessible::text(QAccessible::Text t) const {
    if (!isValid())
        return {};
    switch (t) {
    case QAccessible::Name:
        return TPtListview::ItemAccessibleName(FItem);
    case QAccessible::Description:
        return FList->ItemAccessibleDescription(FItem);
    default:
        return {};
    }
}

QRect TPtListItemAccessible::rect() const {
    if (!isValid())
        return {};
    const QRect cell = FList->ItemCellRect(FItem);
    if (cell.isEmpty())
        return {};
    // The cell is in list coordinates; only its corner is mapped to screen coordinates, and its
    // size is kept.
    return QRect(FList->mapToGlobal(cell.topLeft()), cell.size());
}

QAccessible::State TPtListItemAccessible::state() const {
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    s.selectable = true;
    s.focusable = true;
    // In multi-select mode the item counts as selected when its ItemIndex, written in decimal, is
    // listed. For example, index 7 matches "7".
    s.selected = FItem->Selected() ||
                 (FList->MultiSelected() &&
                  FList->MultiSelectedItems().contains(QString::number(FItem->ItemIndex())));
    s.focused = FList->hasFocus() && FList->FocusedItem() == FItem;
    s.checkable = FList->CheckBox();
    s.checked = FList->CheckBox() && FItem->Checked();
    const QRect cell = FList->ItemCellRect(FItem);
    // A hidden list makes its items invisible; a cell outside the list's rect, such as one
    // scrolled away, is marked offscreen.
    if (!FList->isVisible()) {
        s.invisible = true;
    } else if (!cell.intersects(FList->rect())) {
        s.offscreen = true;
    }
    return s;
}

// Only the action interface is offered; any other type gets nullptr.
void *TPtListItemAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface *>(this);
    return nullptr;
}

QString TPtListItemAccessible::EditAction() {
    return u"Edit"_s;
}

QString TPtListItemAccessible::DeleteAction() {
    return u"Delete"_s;
}

QStringList TPtListItemAccessible::actionNames() const {
    if (!isValid())
        return {};
    // Press and focus are always offered. Edit is offered only with an OnItemEdit handler, and
    // Delete only when the item draws its button and OnItemButtonClick is set.
    QStringList names{pressAction(), setFocusAction()};
    if (FList->OnItemEdit)
        names << EditAction();
    if (FItem->DrawButton() && FList->OnItemButtonClick)
        names << DeleteAction();
    return names;
}

QString TPtListItemAccessible::localizedActionDescription(const QString &actionName) const {
    if (actionName == EditAction())
        return u"Edits the item's text"_s;
    if (actionName == DeleteAction())
        return u"Removes the item"_s;
    return QAccessibleActionInterface::localizedActionDescription(actionName);
}

void TPtListItemAccessible::doAction(const QString &actionName) {
    // Names not offered at this moment are ignored.
    if (!isValid() || !actionNames().contains(actionName))
        return;
    // Carried out from the event loop: an action may open a modal window, and the
    // assistive technology that asked must get its answer first.
    TPtListview *lv = FList;
    TPtListItem *item = FItem;
    // Checked again when the queued call runs, because the item may have left the list in the
    // meantime.
    const auto still = [lv, item] { return lv->Items().IndexOf(item) >= 0; };
    // The list is the context object, so Qt drops the queued call if the list is destroyed first.
    QMetaObject::invokeMethod(
        lv,
        [lv, item, still, actionName] {
            if (!still())
                return;
            if (actionName == pressAction()) {
                lv->SelectItem(item);
                if (lv->OnClick)
                    lv->OnClick(lv);
            } else if (actionName == setFocusAction()) {
                // The widget takes focus before the item is made current.
                lv->setFocus(Qt::OtherFocusReason);
                lv->SetFocusedItem(item);
            } else if (actionName == EditAction()) {
                lv->SetFocusedItem(item);
                if (lv->OnItemEdit)
                    lv->OnItemEdit(item);
            } else if (actionName == DeleteAction()) {
                if (lv->OnItemButtonClick)
                    lv->OnItemButtonClick(item);
            }
        },
        Qt::QueuedConnection);
}

QStringList TPtListItemAccessible::keyBindingsForAction(const QString &actionName) const {
    // Key names are plain text; the focus action has no binding.
    if (actionName == pressAction())
        return {u"Space"_s};
    if (actionName == EditAction())
        return {u"F2"_s};
    if (actionName == DeleteAction())
        return {u"Delete"_s};
    return {};
}
