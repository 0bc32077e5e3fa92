#pragma once

// What assistive technology (screen readers, the accessibility tree) sees of a thumbnail
// list: the list, whose children are its items as shown, and each item with its name,
// states and actions. Qt finds the list's interface through the factory; the items'
// interfaces are made and kept by the list.

#include <QAccessibleActionInterface>
#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QPointer>

class TPtListview;
class TPtListItem;

class TPtListviewAccessible : public QAccessibleWidget {
public:
    explicit TPtListviewAccessible(TPtListview *aList);

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

private:
    TPtListview *List() const;
};

class TPtListItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TPtListItemAccessible(TPtListview *aList, TPtListItem *aItem);

    TPtListItem *Item() const { return FItem; }
    TPtListview *List() const { return FList; }

    bool isValid() const override;
    QObject *object() const override { return nullptr; }
    QWindow *window() const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    QString localizedActionDescription(const QString &actionName) const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

    // Names of the actions beyond Qt's own.
    static QString EditAction();
    static QString DeleteAction();

private:
    QPointer<TPtListview> FList;
    TPtListItem *FItem;
};

// Makes Qt use TPtListviewAccessible for every list (once per process).
void PtListviewInstallAccessibility();
