/*
 * Reads and changes one job window's place in the front-to-back order, its tab group and its
 * frame. The order, tabs and frames are asked of the ApplicationContext's documents on each call,
 * so no copy of them is kept here. The properties table leads from a property name to a getter
 * and, where there is one, a setter. Setters first convert the script's value and refuse one of
 * the wrong kind; several then answer nullopt without touching a window when there is nothing to
 * change. A window counts as showing when orderedWindowControllers holds it; for a tab that is not
 * showing, the group's selected tab stands in for order and bounds.
 */
#include "scripting/WindowScripting.h"

#include "job/ApplicationContext.h"
#include "job/JobWindow.h"
#include "job/MainWinController.h"
#include "scripting/ObjectPaths.h"
#include "scripting/ScriptValues.h"
#include "scripting/ServiceChoice.h"

#include <QDBusObjectPath>

namespace {

using Property = ScriptProperty<WindowScripting>;

// How far a window taken out of its group lands from the group's frame.
constexpr int detachedOffsetX = 21;
constexpr int detachedOffsetY = 23;

ScriptError indexError(const QString &text)
{
    return ScriptError::wrongArgument(text);
}

// clang-format off
QString onlyOneWindowText(qint64 index) { return QStringLiteral("Invalid index: %1; there is only 1 window.").arg(index); }
QString onlyWindowsText(qint64 index, qint64 count) { return QStringLiteral("Invalid index: %1; there are only %2 windows.").arg(index).arg(count); }
QString onlyOneTabText(qint64 index) { return QStringLiteral("Invalid index: %1; there is only 1 tab in the window.").arg(index); }
QString onlyTabsText(qint64 index, qint64 count) { return QStringLiteral("Invalid index: %1; there are only %2 tabs in the window.").arg(index).arg(count); }
// clang-format on

QVariant windowReference(const MainWinController *window)
{
    // An empty list stands for no window, since D-Bus has no null value.
    ObjectPathList paths;
    if (window)
        paths.append(QDBusObjectPath(ObjectPaths::windowPath(*window)));
    return QVariant::fromValue(paths);
}

} // namespace

// Both references are kept but not owned, so the context and the window must outlive this object.
WindowScripting::WindowScripting(ApplicationContext &context, MainWinController &window)
    : m_context(context)
    , m_window(window)
{
}

const PropertyTable<WindowScripting> &WindowScripting::properties()
{
    // Built on the first call and shared by all instances, so an entry gets its window as an
    // argument and must not capture one. A nullptr stands where a property has no setter.
    static const PropertyTable<WindowScripting> table({
        {QStringLiteral("name"), [](const WindowScripting &w) { return w.title(); }, nullptr},
        {QStringLiteral("description"),
            [](const WindowScripting &w) {
                return ScriptAnswer(QStringLiteral("NSWindow '%1'").arg(w.title().value.toString()));
            },
            nullptr},
        {QStringLiteral("AEOrderedIndex"), &WindowScripting::orderedIndex, &WindowScripting::setOrderedIndex},
        {QStringLiteral("AEIsVisible"), &WindowScripting::isVisible, &WindowScripting::setIsVisible},
        {QStringLiteral("AETabbedWindows"), &WindowScripting::tabbedWindows, nullptr},
        {QStringLiteral("AETabOrderedIndex"), &WindowScripting::tabOrderedIndex,
            &WindowScripting::setTabOrderedIndex},
        {QStringLiteral("AEIsTabbed"), &WindowScripting::isTabbed, &WindowScripting::setIsTabbed},
        {QStringLiteral("AEBoundsAsQDRect"), &WindowScripting::bounds, &WindowScripting::setBounds},
        {QStringLiteral("AEParentWindow"), &WindowScripting::parentWindow, &WindowScripting::setParentWindow},
        {QStringLiteral("AENotaryService"),
            [](const WindowScripting &w) { return ServiceChoice::windowChoice(w.m_window); },
            [](WindowScripting &w, const QVariant &value) {
                return ServiceChoice::setWindowChoice(w.m_window, value);
            }},
    });
    return table;
}

qint64 WindowScripting::positionFromIndex(qint64 index, qint64 count)
{
    // With three windows, 1 gives 0 and -1 gives 2, while 0 and 4 both give 3, which is out of
    // range. Callers must check the result before using it.
    return index >= 1 ? index - 1 : count + index;
}

int WindowScripting::listPosition() const
{
    // A tab that is not showing is missing from this list and takes the position of its group's
    // selected tab. If neither is listed the result is -1, which orderedIndex turns into 0.
    const QList<MainWinController *> windows = m_context.documents().orderedWindowControllers();
    const qsizetype own = windows.indexOf(&m_window);
    if (own >= 0)
        return int(own);
    return int(windows.indexOf(m_context.documents().selectedTab(&m_window)));
}

QList<MainWinController *> WindowScripting::tabs() const
{
    return m_context.documents().tabbedWindows(&m_window);
}

ScriptAnswer WindowScripting::title() const
{
    const JobWindow *window = m_window.window();
    // Without a JobWindow the title is empty, and the description then reads NSWindow ''.
    return ScriptAnswer(window ? window->title() : QString());
}

ScriptAnswer WindowScripting::orderedIndex() const
{
    return ScriptAnswer(listPosition() + 1);
}

ScriptRefusal WindowScripting::setOrderedIndex(const QVariant &value)
{
    const std::optional<qint64> index = ScriptValues::toInteger(value);
    if (!index)
        return ScriptError::wrongArgument();
    const qint64 count = m_context.documents().orderedWindowControllers().size();
    // A single window is handled before the index is converted: 1 is the one value accepted, and
    // -1 is refused although it names the last window of a longer list.
    if (count == 1)
        return *index == 1 ? std::nullopt : ScriptRefusal(indexError(onlyOneWindowText(*index)));
    const qint64 position = positionFromIndex(*index, count);
    if (position < 0 || position >= count)
        return indexError(onlyWindowsText(*index, count));
    if (listPosition() == position)
        return std::nullopt;
    // The window to move must be the one in the ordered list, so a hidden tab passes on its
    // group's selected tab.
    MainWinController *showing = m_context.documents().selectedTab(&m_window);
    m_context.documents().moveWindowToPosition(showing ? showing : &m_window, int(position));
    return std::nullopt;
}

ScriptAnswer WindowScripting::isVisible() const
{
    return ScriptAnswer(m_context.documents().orderedWindowControllers().contains(&m_window));
}

ScriptRefusal WindowScripting::setIsVisible(const QVariant &value)
{
    const std::optional<bool> visible = ScriptValues::toBoolean(value);
    if (!visible)
        return ScriptError::wrongArgument();
    if (isVisible().value.toBool() == *visible)
        return std::nullopt;
    const QList<MainWinController *> group = tabs();
    // Visibility is changed by selecting a tab. A window without a group, or whose group has no
    // selected tab in the ordered list, stays as it is and the script gets no error.
    if (group.isEmpty()
        || !m_context.documents().orderedWindowControllers().contains(
            m_context.documents().selectedTab(&m_window)))
        return std::nullopt;
    if (*visible) {
        m_context.documents().selectTab(&m_window);
        return std::nullopt;
    }
    const qsizetype own = group.indexOf(&m_window);
    // The next tab takes over, or the previous one when this is the last: in a group of three,
    // hiding position 0 or position 2 selects position 1.
    m_context.documents().selectTab(group.at(own + 1 < group.size() ? own + 1 : own - 1));
    return std::nullopt;
}

ScriptAnswer WindowScripting::tabbedWindows() const
{
    // The outer list acts as the optional: empty for a window that is not showing or has no group,
    // otherwise holding one list with the group's tabs.
    ObjectPathLists answer;
    const QList<MainWinController *> group = tabs();
    if (isVisible().value.toBool() && !group.isEmpty()) {
        ObjectPathList paths;
        for (const MainWinController *tab : group)
            paths.append(QDBusObjectPath(ObjectPaths::windowPath(*tab)));
        answer.append(paths);
    }
    return ScriptAnswer(QVariant::fromValue(answer));
}

ScriptAnswer WindowScripting::tabOrderedIndex() const
{
    const QList<MainWinController *> group = tabs();
    return ScriptAnswer(group.isEmpty() ? 1 : int(group.indexOf(&m_window)) + 1);
}

ScriptRefusal WindowScripting::setTabOrderedIndex(const QVariant &value)
{
    const std::optional<qint64> index = ScriptValues::toInteger(value);
    if (!index)
        return ScriptError::wrongArgument();
    const QList<MainWinController *> group = tabs();
    // Without a group, any whole number is accepted and changes nothing.
    if (group.isEmpty())
        return std::nullopt;
    const qint64 count = group.size();
    const qint64 position = positionFromIndex(*index, count);
    // Index 1 and index -1 both come to position 0 and pass; anything else gets the singular text.
    if (count == 1 && position != 0)
        return indexError(onlyOneTabText(*index));
    if (position < 0 || position >= count)
        return indexError(onlyTabsText(*index, count));
    // Window and target are the same here, so this is a move within the window's own group, to a
    // 0-based position.
    m_context.documents().insertIntoTabGroup(&m_window, &m_window, int(position));
    return std::nullopt;
}

ScriptAnswer WindowScripting::isTabbed() const
{
    return ScriptAnswer(tabs().size() > 1);
}

ScriptRefusal WindowScripting::setIsTabbed(const QVariant &value)
{
    const std::optional<bool> tabbed = ScriptValues::toBoolean(value);
    if (!tabbed)
        return ScriptError::wrongArgument();
    const QList<MainWinController *> group = tabs();
    const bool isTabbedNow = group.size() > 1;
    if (isTabbedNow && !*tabbed) {
        // The frame and a remaining tab are picked while the window is still in the group. After
        // the removal, that tab is what leads to the group left behind.
        const std::optional<QRect> frame = m_context.documents().windowFrame(&m_window);
        MainWinController *other = group.at(group.constFirst() == &m_window ? 1 : 0);
        m_context.documents().removeFromTabGroup(&m_window);
        m_context.documents().orderWindowAbove(&m_window, m_context.documents().selectedTab(other));
        // A group at (100, 100) puts the detached window at (121, 123), its size unchanged.
        if (frame)
            m_context.documents().setWindowFrame(
                &m_window, frame->translated(detachedOffsetX, detachedOffsetY));
        return std::nullopt;
    }
    if (isTabbedNow || !*tabbed)
        return std::nullopt;
    const QList<MainWinController *> windows = m_context.documents().orderedWindowControllers();
    const qsizetype count = windows.size();
    const qsizetype own = windows.indexOf(&m_window);
    if (count < 2 || own < 0)
        return std::nullopt;
    // The window just behind is joined, or for the last window the one in front of it: of three
    // windows, positions 0, 1 and 2 join 1, 2 and 1.
    MainWinController *target = windows.at(own + 1 < count ? own + 1 : count - 2);
    // A target without a group counts as one tab and gives position 0, a group of three gives 2.
    // setParentWindow passes the full size instead.
    const qsizetype groupSize = std::max<qsizetype>(m_context.documents().tabbedWindows(target).size(), 1);
    m_context.documents().insertIntoTabGroup(&m_window, target, int(groupSize - 1));
    return std::nullopt;
}

ScriptAnswer WindowScripting::bounds() const
{
    ScriptRectList answer;
    const bool showing = isVisible().value.toBool();
    // A hidden tab answers with the frame of its group's selected tab. Without such a tab or frame
    // the list stays empty.
    MainWinController *shown = showing ? &m_window : m_context.documents().selectedTab(&m_window);
    if (const std::optional<QRect> frame = shown ? m_context.documents().windowFrame(shown) : std::nullopt)
        answer.append(ScriptRect::fromRect(*frame));
    return ScriptAnswer(QVariant::fromValue(answer));
}

ScriptRefusal WindowScripting::setBounds(const QVariant &value)
{
    const std::optional<ScriptRect> rect = ScriptValues::toRect(value);
    // Equal edges pass, so a rectangle of no width or height is accepted; reversed edges, such as
    // left 300 and right 200, are refused.
    if (!rect || rect->right < rect->left || rect->bottom < rect->top)
        return ScriptError::wrongArgument();
    const bool showing = isVisible().value.toBool();
    if (MainWinController *shown = showing ? &m_window : m_context.documents().selectedTab(&m_window))
        m_context.documents().setWindowFrame(shown, rect->toRect());
    return std::nullopt;
}

ScriptAnswer WindowScripting::parentWindow() const
{
    return ScriptAnswer(windowReference(m_context.documents().selectedTab(&m_window)));
}

ScriptRefusal WindowScripting::setParentWindow(const QVariant &value)
{
    const std::optional<ObjectPathList> paths = ScriptValues::toObjectPaths(value);
    // An empty list asks to leave the group and one path names the window to join; more than one
    // is refused.
    if (!paths || paths->size() > 1)
        return ScriptError::wrongArgument();
    MainWinController *parent = nullptr;
    if (!paths->isEmpty()) {
        // The path is compared with those of the known jobs rather than taken apart, and a job
        // without a window does not count as a match.
        for (MainWinController *window : m_context.documents().orderedPseudoDocuments()) {
            if (ObjectPaths::windowPath(*window) == paths->constFirst().path()
                && m_context.documents().hasWindow(window))
                parent = window;
        }
        if (!parent)
            return ScriptError::wrongArgument();
    }
    const QList<MainWinController *> group = tabs();
    // Naming the window itself or a tab of its own group ends here, as it would otherwise be
    // inserted a second time.
    if (parent == &m_window || (parent && group.contains(parent)))
        return std::nullopt;
    if (!parent) {
        if (group.size() > 1)
            m_context.documents().removeFromTabGroup(&m_window);
        return std::nullopt;
    }
    // The position equals the number of tabs, which places the window after the last one: 1 for a
    // parent without a group, 3 for a group of three.
    const qsizetype count = std::max<qsizetype>(m_context.documents().tabbedWindows(parent).size(), 1);
    m_context.documents().insertIntoTabGroup(&m_window, parent, int(count));
    return std::nullopt;
}
