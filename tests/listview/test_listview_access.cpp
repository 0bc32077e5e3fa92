// The list as assistive technology sees it (children, names, states, actions, the
// events of changes) and the keys that work it without a mouse.

#include "ListviewTestUtil.h"

#include "listview/PtListviewAccessible.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lvtest;

namespace {

// One received accessibility event, reduced to what the tests compare; Child keeps the event's
// child index, which Qt gives as -1 when the event concerns the object itself.
struct TSeenEvent {
    QAccessible::Event Type;
    QString Name; // the name of the object the event is about (an item or the list)
    int Child = -1;
};

// A function-local static, because the sink is a plain function that cannot capture a fixture; the
// fixture clears it in SetUp and again at the end of Build.
std::vector<TSeenEvent> &Seen() {
    static std::vector<TSeenEvent> seen;
    return seen;
}

// The name is read while the event is delivered, because the interface may be gone by the time the
// test looks, as with a removed item.
void Record(QAccessibleEvent *event) {
    TSeenEvent e{event->type(), {}, event->child()};
    if (QAccessibleInterface *iface = event->accessibleInterface())
        e.Name = iface->text(QAccessible::Name);
    Seen().push_back(e);
}

// A 300 x 200 list of one section "Photos" with item i captioned "Photo i", in the
// list-view layout the pages use (one column, rows of 110 pixels).
struct AccessFixture : ::testing::Test {
    // Declared first so that it is constructed before the list and the loader threads the list
    // starts run at normal priority.
    TNormalPriority priority;
    QWidget host;
    // The list and scroll bar are children of host, which deletes them; they are plain pointers
    // for that reason.
    TPtListview *lv = new TPtListview(&host);
    QScrollBar *sb = new QScrollBar(Qt::Vertical, &host);
    // Whatever sink was installed before the test is restored in TearDown, so recording does not
    // leak into other tests.
    TPtAccessibleEventSink oldSink;

    void SetUp() override {
        oldSink = PtListviewSetAccessibleEventSink(Record);
        Seen().clear();
    }
    void TearDown() override { PtListviewSetAccessibleEventSink(oldSink); }

    void Build(int n) {
        host.resize(320, 200);
        lv->setGeometry(0, 0, 300, 200);
        sb->setGeometry(300, 0, 20, 200);
        lv->SetDispose(DListView);
        lv->SetScrollBar(sb);
        AddItems(*lv, n);
        for (int i = 0; i < n; ++i)
            Item(i)->SetCaption(QStringLiteral("Photo %1").arg(i));
        UseSolidThumbnails(*lv, {100, 75}, Qt::red);
        SortIntoOneSection(*lv, QStringLiteral("Photos"));
        host.show();
        // Thumbnails are settled before focus is taken, so that later painting queues no new loads
        // during the checks.
        ASSERT_TRUE(WaitSettled(*lv));
        host.activateWindow();
        // The list can report focus only once its window is active, and the focus states under
        // test depend on it.
        ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &host; }, 5000));
        lv->setFocus();
        ASSERT_TRUE(WaitFor([&] { return lv->hasFocus(); }, 5000));
        // Events raised while building are dropped, so that only those caused by the test are
        // seen.
        Seen().clear();
    }
    TPtListItem *Item(int i) { return lv->Items().GetItem(i); }
    QAccessibleInterface *List() { return QAccessible::queryAccessibleInterface(lv); }
    QAccessibleInterface *Child(int i) { return List()->child(i); }
    // A child of -2 means "any child", because -1 is a real value meaning the object itself.
    bool SawEvent(QAccessible::Event type, const QString &name, int child = -2) {
        for (const TSeenEvent &e : Seen()) {
            if (e.Type == type && e.Name == name && (child == -2 || e.Child == child))
                return true;
        }
        return false;
    }
};

} // namespace

TEST_F(AccessFixture, ItemsAreNamedChildrenOfTheList) {
    Build(3);
    // A caption with line breaks should be named with the breaks turned into single spaces and the
    // trailing one dropped.
    Item(1)->SetCaption(QStringLiteral("Sunset\r\nat sea\r\n"));
    Item(2)->SetDisplayDescription(true);
    Item(2)->SetDescription(QStringLiteral("Our boat"));
    Item(2)->SetExtension(QStringLiteral("\r\n(Click to add a description.)"));

    QAccessibleInterface *list = List();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    // Unnamed by the page, the list is named by its section.
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Photos"));
    lv->setAccessibleName(QStringLiteral("Chosen photos"));
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Chosen photos"));

    ASSERT_EQ(list->childCount(), 3);
    const QStringList names{QStringLiteral("Photo 0"), QStringLiteral("Sunset at sea"),
                            QStringLiteral("Photo 2")};
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface *child = list->child(i);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->role(), QAccessible::ListItem);
        EXPECT_EQ(child->text(QAccessible::Name), names.at(i));
        EXPECT_EQ(list->indexOfChild(child), i);
        EXPECT_EQ(child->parent(), list);
        EXPECT_EQ(list->child(i), child) << "one interface per item";
        EXPECT_TRUE(child->rect().isValid());
        EXPECT_EQ(list->childAt(child->rect().center().x(), child->rect().center().y()), child);
    }
    // The description and the extension are joined by one space, with the extension's leading line
    // break dropped.
    EXPECT_EQ(Child(2)->text(QAccessible::Description),
              QStringLiteral("Our boat (Click to add a description.)"));

    // An item in no section is not shown, so it is no child.
    lv->Items().Add()->SetCaption(QStringLiteral("hidden"));
    EXPECT_EQ(list->childCount(), 3);
}

TEST_F(AccessFixture, StatesFollowSelectionAndFocus) {
    Build(3);
    QAccessibleInterface *first = Child(0);
    QAccessibleInterface *second = Child(1);
    // Selecting an item also makes it the focused item, so both states change together.
    lv->SelectItem(Item(1));
    EXPECT_TRUE(second->state().selected);
    EXPECT_TRUE(second->state().focused);
    EXPECT_TRUE(second->state().selectable);
    EXPECT_FALSE(first->state().selected);
    EXPECT_FALSE(first->state().focused);
    EXPECT_EQ(List()->focusChild(), second);

    // Focus is moved to the host; the item stays selected but loses its focused state.
    host.setFocus();
    lv->clearFocus();
    EXPECT_FALSE(second->state().focused) << "an item is focused only in a focused list";
    EXPECT_EQ(List()->focusChild(), nullptr);

    // Far below the client area: offscreen.
    lv->SetItemWidth(300);
    EXPECT_TRUE(Child(2)->state().offscreen);
}

TEST_F(AccessFixture, ChangesAreAnnounced) {
    Build(2);
    for (int i = 0; i < 2; ++i)
        ASSERT_NE(Child(i), nullptr);
    Seen().clear();

    // Added: shown by the next sort.
    TPtListItem *added = lv->Items().Add();
    added->SetFileName(QStringLiteral("item2"));
    added->SetCaption(QStringLiteral("New one"));
    lv->Sort();
    // The creation is announced by Sort, which is when the new item gets a section and so becomes
    // a child.
    EXPECT_TRUE(SawEvent(QAccessible::ObjectCreated, QStringLiteral("New one")));

    // Selected: the item's state and the list's selection name the child.
    Seen().clear();
    lv->SelectItem(Item(1));
    EXPECT_TRUE(SawEvent(QAccessible::SelectionAdd, QStringLiteral("Photo 1"), 1));
    EXPECT_TRUE(SawEvent(QAccessible::StateChanged, QStringLiteral("Photo 1"), 1));
    EXPECT_TRUE(SawEvent(QAccessible::Focus, QStringLiteral("Photo 1"), 1));
    Seen().clear();
    lv->SelectItem(Item(0));
    EXPECT_TRUE(SawEvent(QAccessible::SelectionRemove, QStringLiteral("Photo 1"), 1));
    EXPECT_TRUE(SawEvent(QAccessible::SelectionAdd, QStringLiteral("Photo 0"), 0));

    // Renamed.
    Seen().clear();
    Item(0)->SetCaption(QStringLiteral("Beach"));
    EXPECT_TRUE(SawEvent(QAccessible::NameChanged, QStringLiteral("Beach")));

    // Removed: announced while the interface still answers, then gone.
    Seen().clear();
    QAccessibleInterface *gone = Child(1);
    const QAccessible::Id goneId = QAccessible::uniqueId(gone);
    // Deleting the item must unregister its interface, so its id no longer resolves to anything.
    lv->Items().Delete(Item(1));
    EXPECT_TRUE(SawEvent(QAccessible::ObjectDestroyed, QStringLiteral("Photo 1")));
    EXPECT_EQ(QAccessible::accessibleInterface(goneId), nullptr);
    // After the re-sort the remaining children are the renamed item 0 and the added item, in that
    // order.
    lv->Sort();
    ASSERT_EQ(List()->childCount(), 2);
    EXPECT_EQ(Child(1)->text(QAccessible::Name), QStringLiteral("New one"));
}

TEST_F(AccessFixture, ItemActions) {
    Build(3);
    int clicks = 0, edits = 0, deletes = 0;
    lv->OnClick = [&](TPtListview *) { ++clicks; };
    QAccessibleActionInterface *actions = Child(2)->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames(), QStringList({QAccessibleActionInterface::pressAction(),
                                                   QAccessibleActionInterface::setFocusAction()}));
    lv->OnItemEdit = [&](TPtListItem *) { ++edits; };
    lv->OnItemButtonClick = [&](TPtListItem *) { ++deletes; };
    // The list of actions is read again on the same interface, so added handlers and a drawn
    // button must show up without a new query.
    Item(2)->SetDrawButton(true);
    EXPECT_EQ(actions->actionNames(), QStringList({QAccessibleActionInterface::pressAction(),
                                                   QAccessibleActionInterface::setFocusAction(),
                                                   TPtListItemAccessible::EditAction(),
                                                   TPtListItemAccessible::DeleteAction()}));

    // Carried out from the event loop, so a window it opens cannot hold up the caller.
    actions->doAction(QAccessibleActionInterface::pressAction());
    // Right after doAction nothing has happened yet; the click arrives only when the event loop
    // runs, which WaitFor provides.
    EXPECT_EQ(clicks, 0);
    ASSERT_TRUE(WaitFor([&] { return clicks == 1; }));
    EXPECT_EQ(lv->Selected(), Item(2));
    EXPECT_EQ(lv->FocusedItem(), Item(2));
    actions->doAction(TPtListItemAccessible::EditAction());
    ASSERT_TRUE(WaitFor([&] { return edits == 1; }));
    actions->doAction(TPtListItemAccessible::DeleteAction());
    ASSERT_TRUE(WaitFor([&] { return deletes == 1; }));
}

namespace {

// One key press on a list of five items; Edits of -1 means no edit handler is installed, and zero
// edits are then expected.
struct TKeyCase {
    const char *Name;
    int StartFocus; // item focused before the key
    int Key;
    Qt::KeyboardModifiers Mods;
    int Focus;    // item focused after
    int Selected; // item selected after (-1: none)
    int Clicks, Edits, Deletes;
};

class KeyTest : public AccessFixture, public ::testing::WithParamInterface<TKeyCase> {};

} // namespace

TEST_P(KeyTest, Key) {
    const TKeyCase &c = GetParam();
    Build(5);
    int clicks = 0, edits = 0, deletes = 0;
    lv->OnClick = [&](TPtListview *) { ++clicks; };
    lv->OnItemButtonClick = [&](TPtListItem *) { ++deletes; };
    // Without an edit handler, Enter falls back to selecting and clicking, as the
    // EnterWithoutEditorClicks case expects.
    if (c.Edits >= 0)
        lv->OnItemEdit = [&](TPtListItem *) { ++edits; };
    for (int i = 1; i < 5; ++i)
        Item(i)->SetDrawButton(true); // item 0 is a tile without a delete mark
    lv->SetFocusedItem(Item(c.StartFocus));
    Key(lv, c.Key, c.Mods);
    EXPECT_EQ(lv->FocusedItem(), Item(c.Focus));
    EXPECT_EQ(lv->Selected(), c.Selected < 0 ? nullptr : Item(c.Selected));
    EXPECT_EQ(clicks, c.Clicks);
    EXPECT_EQ(edits, std::max(c.Edits, 0));
    EXPECT_EQ(deletes, c.Deletes);
}

// In the one-column layout Right and Left step like Down and Up; the Name field becomes the test
// name, so each case reports under its own name.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTest,
    ::testing::Values(
        TKeyCase{"Down", 1, Qt::Key_Down, Qt::NoModifier, 2, -1, 0, 0, 0},
        TKeyCase{"Right", 1, Qt::Key_Right, Qt::NoModifier, 2, -1, 0, 0, 0},
        TKeyCase{"Up", 1, Qt::Key_Up, Qt::NoModifier, 0, -1, 0, 0, 0},
        TKeyCase{"Left", 1, Qt::Key_Left, Qt::NoModifier, 0, -1, 0, 0, 0},
        TKeyCase{"UpAtTheTopStays", 0, Qt::Key_Up, Qt::NoModifier, 0, -1, 0, 0, 0},
        TKeyCase{"DownAtTheEndStays", 4, Qt::Key_Down, Qt::NoModifier, 4, -1, 0, 0, 0},
        TKeyCase{"Home", 3, Qt::Key_Home, Qt::NoModifier, 0, -1, 0, 0, 0},
        TKeyCase{"End", 1, Qt::Key_End, Qt::NoModifier, 4, -1, 0, 0, 0},
        TKeyCase{"SpaceSelectsAndClicks", 3, Qt::Key_Space, Qt::NoModifier, 3, 3, 1, 0, 0},
        TKeyCase{"EnterEdits", 2, Qt::Key_Return, Qt::NoModifier, 2, -1, 0, 1, 0},
        TKeyCase{"KeypadEnterEdits", 2, Qt::Key_Enter, Qt::KeypadModifier, 2, -1, 0, 1, 0},
        TKeyCase{"F2Edits", 2, Qt::Key_F2, Qt::NoModifier, 2, -1, 0, 1, 0},
        TKeyCase{"EnterWithoutEditorClicks", 2, Qt::Key_Return, Qt::NoModifier, 2, 2, 1, -1, 0},
        TKeyCase{"DeleteAsksThePage", 2, Qt::Key_Delete, Qt::NoModifier, 2, -1, 0, 0, 1},
        TKeyCase{"DeleteOnATileDoesNothing", 0, Qt::Key_Delete, Qt::NoModifier, 0, -1, 0, 0, 0},
        TKeyCase{"ShiftDownIsNotAMove", 1, Qt::Key_Down, Qt::ShiftModifier, 1, -1, 0, 0, 0}),
    [](const ::testing::TestParamInfo<TKeyCase> &info) { return std::string(info.param.Name); });

TEST_F(AccessFixture, MovingBringsTheItemIntoView) {
    // The six rows come to 660 pixels, more than three times the height, so End and Home must
    // scroll.
    Build(6); // 6 rows of 110 pixels in a list 200 pixels high
    lv->SetFocusedItem(Item(0));
    Key(lv, Qt::Key_End);
    const QRect last = lv->ItemCellRect(Item(5));
    EXPECT_GE(last.y(), 0);
    EXPECT_LE(RectBottom(last), lv->height());
    // The scroll bar must follow the keyboard scroll: its value is the negated vertical offset of
    // the sections.
    EXPECT_EQ(sb->value(), -lv->Sections().OffsetY());
    Key(lv, Qt::Key_Home);
    EXPECT_GE(lv->ItemCellRect(Item(0)).y(), 0);
    EXPECT_EQ(sb->value(), -lv->Sections().OffsetY());
}
