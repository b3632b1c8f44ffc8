#pragma once

#include "scripting/ScriptError.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

// The scriptable properties of one object class, in their order: a getter, and a setter or none
// (read-only: setting is refused with -10003).
template <typename Object> struct ScriptProperty {
    QString name;
    std::function<ScriptAnswer(const Object &)> get;
    std::function<ScriptRefusal(Object &, const QVariant &)> set;
};

template <typename Object> class PropertyTable final {
public:
    explicit PropertyTable(QList<ScriptProperty<Object>> properties)
        : m_properties(std::move(properties))
    {
    }

    QStringList names() const
    {
        QStringList names;
        for (const ScriptProperty<Object> &property : m_properties)
            names.append(property.name);
        return names;
    }
    const ScriptProperty<Object> *find(const QString &name) const
    {
        for (const ScriptProperty<Object> &property : m_properties) {
            if (property.name == name)
                return &property;
        }
        return nullptr;
    }

private:
    QList<ScriptProperty<Object>> m_properties;
};
