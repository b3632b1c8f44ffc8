// Job windows as a script sees them: their front-to-back place, visibility, tab groups and
// bounds, offscreen, through the window objects on the session bus.
#include "ScriptingFixture.h"
#include "scripting/ObjectPaths.h"
#include "scripting/ScriptValues.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QTest>

#include <memory>

namespace {
const QString windowInterface = ObjectPaths::windowInterface;

// A document and its window share the last part of their object paths. A document path ending in
// /7 gives the windows path followed by /7.
QString windowOf(const QString &document)
{
    return ObjectPaths::windows + u'/' + document.section(u'/', -1);
}

// Keeps the last part of each path, in order, so that a list of documents can be compared with a
// list of windows although their prefixes differ.
QStringList ids(const QStringList &paths)
{
    QStringList names;
    for (const QString &path : paths)
        names.append(path.section(u'/', -1));
    return names;
}

// A value that cannot be read as a rectangle becomes a default ScriptRect instead of failing the
// test here.
ScriptRect rectOf(const QVariant &value)
{
    return ScriptValues::toRect(value).value_or(ScriptRect{});
}
} // namespace

// Each test launches its own application, makes documents through the fixture and derives the
// window paths from the document paths. Windows are then read and changed through get and set, and
// the effect is checked on the fixture's front-to-back window list or on a neighbouring window.
// That list holds one entry for a tab group, its showing tab, so several tests first work out or
// choose which tab shows. Expected indices count from what the test itself made, which is why
// windows must not carry over between tests.
class tst_scripting_windows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void orderedIndex();
    void oneWindow();
    void tabsShowAndHide();
    void tabOrder();
    void untabbedWindow();
    void detachingATab();
    void joiningTheWindowInFront();
    void listsOpenUpTabGroups();
    void introspection();
    void closingDocumentClosesTheWindow();
    void notaryServiceOfItsOwn();

private:
    // Three windows; the last made is in front.
    QStringList threeWindows();
    // Tabs A, B, C in A's group (C showing).
    QStringList tabbed();
    QVariant get(const QString &window, const QString &name) const
    {
        return m_app->value(window, windowInterface, name);
    }
    // Returns the whole reply, so a test can check either that it succeeded or which error number
    // and text came back.
    QDBusMessage set(const QString &window, const QString &name, const QVariant &value) const
    {
        return m_app->set(window, windowInterface, name, value);
    }
    QStringList tabsOf(const QString &window) const;

    // Replaced for each test function, so the window counts named in error texts, such as "only 3
    // windows", start from nothing.
    std::unique_ptr<ScriptingFixture> m_app;
};

void tst_scripting_windows::initTestCase()
{
    QString error;
    QVERIFY2(ScriptingFixture::installRoot(&error), qPrintable(error));
}

void tst_scripting_windows::cleanupTestCase()
{
    ScriptingFixture::removeRoot();
}

void tst_scripting_windows::init()
{
    m_app = std::make_unique<ScriptingFixture>();
    QString error;
    QVERIFY2(m_app->setUp(false, &error), qPrintable(error));
    QVERIFY(m_app->launch());
}

void tst_scripting_windows::cleanup()
{
    m_app.reset();
}

// The result is in order of creation, back to front, while the fixture's windows() runs front to
// back. Windows made as A, B, C come back from here as A, B, C and are listed there as C, B, A.
QStringList tst_scripting_windows::threeWindows()
{
    QStringList windows;
    for (int count = 0; count < 3; ++count)
        windows.append(windowOf(m_app->makeDocument()));
    return windows;
}

QStringList tst_scripting_windows::tabbed()
{
    const QStringList abc = threeWindows();
    // The property takes a list of object paths even for a single parent, so A's path is wrapped
    // in a list of one.
    const QVariant parent = QVariant::fromValue(ObjectPathList{QDBusObjectPath(abc.at(0))});
    // QVERIFY leaves its function with a plain return, which does not compile in one that returns
    // a list, hence the lambda. A failure is recorded and leaves only the lambda; the paths are
    // still returned.
    [&] {
        QVERIFY(set(abc.at(1), "AEParentWindow", parent).type() == QDBusMessage::ReplyMessage);
        QVERIFY(set(abc.at(2), "AEParentWindow", parent).type() == QDBusMessage::ReplyMessage);
    }();
    return abc;
}

// Flattens the groups into one list of paths: one group holding A, B and C gives A, B, C. A hidden
// tab or an untabbed window gives an empty list.
QStringList tst_scripting_windows::tabsOf(const QString &window) const
{
    QStringList tabs;
    const QVariant value = get(window, "AETabbedWindows");
    ObjectPathLists groups;
    // The nested list arrives over the bus still marshalled, so it has to be streamed out of the
    // QDBusArgument.
    value.value<QDBusArgument>() >> groups;
    for (const ObjectPathList &group : std::as_const(groups)) {
        for (const QDBusObjectPath &path : group)
            tabs.append(path.path());
    }
    return tabs;
}

// Moves the first window made, A, through the order. C, B, A becomes A in front with index 1, A at
// the back with -1, and A in the middle with 2.
void tst_scripting_windows::orderedIndex()
{
    const QStringList windows = threeWindows();
    const QString back = windows.at(0);
    QCOMPARE(m_app->windows(), QStringList({windows.at(2), windows.at(1), windows.at(0)}));
    QCOMPARE(get(back, "AEOrderedIndex").toInt(), 3);
    QVERIFY(set(back, "AEOrderedIndex", 1).type() == QDBusMessage::ReplyMessage);
    QCOMPARE(m_app->windows().value(0), back);
    QCOMPARE(get(back, "AEOrderedIndex").toInt(), 1);

    // Valid indices run from 1 to the number of windows, with -1 for the last. With three windows
    // both 4 and 0 are refused with error 6.
    const QDBusMessage four = set(back, "AEOrderedIndex", 4);
    QCOMPARE(errorNumber(four), 6);
    QCOMPARE(errorText(four), QStringLiteral("Invalid index: 4; there are only 3 windows."));
    QCOMPARE(errorText(set(back, "AEOrderedIndex", 0)),
        QStringLiteral("Invalid index: 0; there are only 3 windows."));
    QVERIFY(set(back, "AEOrderedIndex", -1).type() == QDBusMessage::ReplyMessage);
    QCOMPARE(m_app->windows().value(2), back);
    QVERIFY(set(back, "AEOrderedIndex", 2).type() == QDBusMessage::ReplyMessage);
    QCOMPARE(m_app->windows().value(1), back);
}

void tst_scripting_windows::oneWindow()
{
    const QString only = windowOf(m_app->makeDocument());
    QVERIFY(set(only, "AEOrderedIndex", 1).type() == QDBusMessage::ReplyMessage);
    const QDBusMessage two = set(only, "AEOrderedIndex", 2);
    QCOMPARE(errorNumber(two), 6);
    // The text has its own wording for a single window, "is only 1 window", not the plural form.
    QCOMPARE(errorText(two), QStringLiteral("Invalid index: 2; there is only 1 window."));
    QCOMPARE(get(only, "description").toString(), QStringLiteral("NSWindow 'Untitled'"));
}

void tst_scripting_windows::tabsShowAndHide()
{
    const QStringList abc = tabbed();
    const QString &a = abc.at(0);
    const QString &b = abc.at(1);
    const QString &c = abc.at(2);
    QCOMPARE(tabsOf(c), abc); // only the showing tab reports its group
    QVERIFY(set(b, "AEIsVisible", true).type() == QDBusMessage::ReplyMessage);
    // The group counts as one window here, and the tab that shows stands for it. C was showing
    // before.
    QCOMPARE(m_app->windows(), QStringList{b});

    // A hidden tab: not visible, no tab list, the showing tab's index and bounds.
    QCOMPARE(get(c, "AEIsVisible").toBool(), false);
    QCOMPARE(tabsOf(c), QStringList());
    QCOMPARE(get(c, "AEOrderedIndex").toInt(), 1);
    QVERIFY(rectOf(get(c, "AEBoundsAsQDRect")) == rectOf(get(b, "AEBoundsAsQDRect")));
    QCOMPARE(m_app
                 ->value(ObjectPaths::documents + u'/' + c.section(u'/', -1), ObjectPaths::documentInterface,
                     "AEIsTabbed")
                 .toBool(),
        true);

    // Hiding the showing tab brings another one forward and keeps the group open. With C and then
    // B shown, hiding B brings C back, and hiding C then brings B back.
    QVERIFY(set(c, "AEIsVisible", true).type() == QDBusMessage::ReplyMessage);
    QCOMPARE(m_app->windows(), QStringList{c});
    QVERIFY(set(b, "AEIsVisible", true).type() == QDBusMessage::ReplyMessage);
    QVERIFY(set(b, "AEIsVisible", false).type() == QDBusMessage::ReplyMessage);
    QCOMPARE(m_app->windows(), QStringList{c});
    QVERIFY(set(c, "AEIsVisible", false).type() == QDBusMessage::ReplyMessage);
    QCOMPARE(m_app->windows(), QStringList{b});

    // Setting the bounds of a hidden tab moves its group.
    const ScriptRect before = rectOf(get(b, "AEBoundsAsQDRect"));
    // Opposite edges move by the same amount, 40 across and 50 down, so the size stays as it was
    // and only the position changes.
    const ScriptRect moved{before.left + 40, before.top + 50, before.right + 40, before.bottom + 50};
    // B is showing at this point, so the new bounds go in through the hidden tab A and are read
    // back from B.
    QVERIFY(set(a, "AEBoundsAsQDRect", QVariant::fromValue(ScriptRectList{moved})).type()
        == QDBusMessage::ReplyMessage);
    QVERIFY(rectOf(get(b, "AEBoundsAsQDRect")) == moved);
}

void tst_scripting_windows::tabOrder()
{
    const QStringList abc = tabbed();
    const QString &a = abc.at(0);
    // Moving A from first to third place turns A, B, C into B, C, A.
    QVERIFY(set(a, "AETabOrderedIndex", 3).type() == QDBusMessage::ReplyMessage);
    // Only the showing tab reports the group, and the move may leave either C or A showing, so the
    // one with a list is asked.
    QCOMPARE(
        tabsOf(abc.at(2)).isEmpty() ? tabsOf(a) : tabsOf(abc.at(2)), QStringList({abc.at(1), abc.at(2), a}));
    QCOMPARE(get(a, "AETabOrderedIndex").toInt(), 3);
    // As with windows, -1 means the last place. A is already third of three, so its index stays 3.
    QVERIFY(set(a, "AETabOrderedIndex", -1).type() == QDBusMessage::ReplyMessage);
    QCOMPARE(get(a, "AETabOrderedIndex").toInt(), 3);
    QVERIFY(set(a, "AETabOrderedIndex", 1).type() == QDBusMessage::ReplyMessage);
    QCOMPARE(get(a, "AETabOrderedIndex").toInt(), 1);
    const QDBusMessage four = set(a, "AETabOrderedIndex", 4);
    QCOMPARE(errorNumber(four), 6);
    QCOMPARE(errorText(four), QStringLiteral("Invalid index: 4; there are only 3 tabs in the window."));
}

void tst_scripting_windows::untabbedWindow()
{
    const QString alone = windowOf(m_app->makeDocument());
    // Without a group there is no tab order to change. The 5 is accepted and has no effect,
    // whereas a group of three refuses 4 with an error.
    QVERIFY(set(alone, "AETabOrderedIndex", 5).type() == QDBusMessage::ReplyMessage);
    QCOMPARE(get(alone, "AETabOrderedIndex").toInt(), 1);
    QCOMPARE(get(alone, "AEIsTabbed").toBool(), false);
    QCOMPARE(tabsOf(alone), QStringList());
    // A window outside a group names itself as its parent, so a script gets a path here and not an
    // empty list.
    QCOMPARE(
        ScriptValues::toObjectPaths(get(alone, "AEParentWindow")).value_or(ObjectPathList()).value(0).path(),
        alone);
}

void tst_scripting_windows::detachingATab()
{
    const QStringList abc = tabbed();
    // Read before the detaching, as the place of the new window is measured from the group's. A is
    // hidden and reports the bounds of the showing tab.
    const ScriptRect group = rectOf(get(abc.at(0), "AEBoundsAsQDRect"));
    QVERIFY(set(abc.at(1), "AEIsTabbed", false).type() == QDBusMessage::ReplyMessage);
    QCOMPARE(get(abc.at(1), "AEIsTabbed").toBool(), false);
    QCOMPARE(m_app->windows().value(0), abc.at(1));
    const ScriptRect detached = rectOf(get(abc.at(1), "AEBoundsAsQDRect"));
    // The detached window is set off by 21 across and 23 down. A group at left 100 and top 50
    // would put it at 121 and 73.
    QCOMPARE(detached.left, group.left + 21);
    QCOMPARE(detached.top, group.top + 23);
    // C was showing and still is, so it reports the two tabs that are left, in their old order.
    QCOMPARE(tabsOf(abc.at(2)), QStringList({abc.at(0), abc.at(2)}));
}

void tst_scripting_windows::joiningTheWindowInFront()
{
    const QString back = windowOf(m_app->makeDocument());
    const QString front = windowOf(m_app->makeDocument());
    QCOMPARE(m_app->windows(), QStringList({front, back}));
    // No parent is named, so the window joins the one in front of it. Both then count as tabbed,
    // with the joining window first in the tab order.
    QVERIFY(set(back, "AEIsTabbed", true).type() == QDBusMessage::ReplyMessage);
    QCOMPARE(get(front, "AEIsTabbed").toBool(), true);
    // Which of the two shows after joining is left open, so the window list is asked for it.
    const QString showing = m_app->windows().value(0);
    QCOMPARE(tabsOf(showing), QStringList({back, front}));
}

void tst_scripting_windows::listsOpenUpTabGroups()
{
    const QStringList abc = tabbed();
    QVERIFY(set(abc.at(1), "AEIsVisible", true).type() == QDBusMessage::ReplyMessage);
    QCOMPARE(m_app->windows(), QStringList{abc.at(1)});
    // The showing tab comes first, so with B showing the documents run B, C, A although the tabs
    // stand as A, B, C. Unlike the window list, this one includes the hidden tabs.
    QCOMPARE(ids(m_app->documents()), ids({abc.at(1), abc.at(2), abc.at(0)}));
    // A separate window in front of the group.
    const QString w = windowOf(m_app->makeDocument());
    QCOMPARE(ids(m_app->documents()), ids({w, abc.at(1), abc.at(2), abc.at(0)}));
    // Asked through the document of hidden tab C, the property gives the window that shows for the
    // group, which is B.
    QVERIFY(
        ScriptValues::toObjectPaths(m_app->value(ObjectPaths::documents + u'/' + abc.at(2).section(u'/', -1),
                                        ObjectPaths::documentInterface, "AEWindowTab"))
            .value_or(ObjectPathList())
            .value(0)
            .path()
        == abc.at(1));
}

// A window follows the application's choice until it is given one of its own.
void tst_scripting_windows::notaryServiceOfItsOwn()
{
    const QStringList windows = threeWindows();
    QCOMPARE(get(windows.at(0), "AENotaryService").toString(), QStringLiteral("automatic"));
    QVERIFY(set(windows.at(0), "AENotaryService", QStringLiteral("notarytool")).type()
        == QDBusMessage::ReplyMessage);
    // The application's choice changes after the first window was given its own. That window keeps
    // notarytool, and the second, which has none, moves from automatic to api.
    QVERIFY(m_app->setApp(QStringLiteral("AENotaryService"), QStringLiteral("api")).type()
        == QDBusMessage::ReplyMessage);
    QCOMPARE(get(windows.at(0), "AENotaryService").toString(), QStringLiteral("notarytool"));
    QCOMPARE(get(windows.at(1), "AENotaryService").toString(), QStringLiteral("api"));

    const QDBusMessage unknown = set(windows.at(1), "AENotaryService", QStringLiteral("transporter"));
    QCOMPARE(errorNumber(unknown), 6);
    QCOMPARE(errorText(unknown),
        QStringLiteral("No such notary service: transporter (one of automatic, altool, notarytool, api)"));
    // The refused name was not stored as the window's own choice, so it still follows the
    // application.
    QCOMPARE(get(windows.at(1), "AENotaryService").toString(), QStringLiteral("api"));
}

void tst_scripting_windows::introspection()
{
    // A document has to exist first, or there would be no window object on the bus to introspect.
    const QString window = threeWindows().constFirst();
    for (const QString &path : {window, ObjectPaths::windows, ObjectPaths::application}) {
        const QString fault = m_app->introspectionFault(path);
        QVERIFY2(fault.isEmpty(), qPrintable(path + u' ' + fault));
    }
    // An empty fault does not say which interfaces were described, so the window interface is
    // looked for by name.
    QVERIFY(m_app->introspect(window).contains(
        QStringLiteral("<interface name=\"%1\">").arg(ObjectPaths::windowInterface)));
}

void tst_scripting_windows::closingDocumentClosesTheWindow()
{
    // No Apple ID: the history fails at once, and its window closes after the answer.
    const QDBusMessage reply = m_app->callApplication(
        QStringLiteral("FetchHistory"), {QVariantMap{{QStringLiteral("closingDocument"), true}}});
    QCOMPARE(errorNumber(reply), 1100);
    // The answer can arrive while the window is still open, so this keeps checking for a while and
    // lets events run. A single check could come too early.
    QTRY_VERIFY(m_app->windows().isEmpty());
    QVERIFY(m_app->documents().isEmpty());
}

QTEST_MAIN(tst_scripting_windows)
#include "tst_scripting_windows.moc"
