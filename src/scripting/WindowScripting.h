#pragma once

#include "scripting/PropertyTable.h"

class ApplicationContext;
class MainWinController;

// A job window as scripts see it: its place in the front-to-back order, its visibility, bounds and
// tab grouping, meaningful also for tabs that are not showing. A window is named by its job.
class WindowScripting final {
public:
    WindowScripting(ApplicationContext &context, MainWinController &window);

    static const PropertyTable<WindowScripting> &properties();

    ScriptAnswer orderedIndex() const;
    ScriptRefusal setOrderedIndex(const QVariant &value);
    ScriptAnswer isVisible() const;
    ScriptRefusal setIsVisible(const QVariant &value);
    ScriptAnswer tabbedWindows() const;
    ScriptAnswer tabOrderedIndex() const;
    ScriptRefusal setTabOrderedIndex(const QVariant &value);
    ScriptAnswer isTabbed() const;
    ScriptRefusal setIsTabbed(const QVariant &value);
    ScriptAnswer bounds() const;
    ScriptRefusal setBounds(const QVariant &value);
    ScriptAnswer parentWindow() const;
    ScriptRefusal setParentWindow(const QVariant &value);
    ScriptAnswer title() const;

    // The 0-based position a script index k gives in a list of n: k >= 1 counts from the front,
    // k <= 0 from the end (-1 the last); may fall outside 0 ... n-1.
    static qint64 positionFromIndex(qint64 index, qint64 count);

private:
    int listPosition() const;
    QList<MainWinController *> tabs() const;

    ApplicationContext &m_context;
    MainWinController &m_window;
};
