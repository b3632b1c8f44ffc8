#include "launcher/RunningInstance.h"

#include <dbus/dbus.h>

namespace {

const char *const serviceName = "org.kestrane.Kestrane";
const char *const objectPath = "/org/kestrane/Kestrane";
const char *const interfaceName = "org.kestrane.Kestrane.Application";
// As long as the application's own hand-over waits.
constexpr int handOverTimeoutMs = 10000;

// An error that only says the instance is gone: it quit between the question and the call.
bool meansNotRunning(const DBusError &error)
{
    return dbus_error_has_name(&error, DBUS_ERROR_SERVICE_UNKNOWN)
        || dbus_error_has_name(&error, DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// Owns one DBusError and frees it.
struct ScopedError {
    DBusError error;
    ScopedError() { dbus_error_init(&error); }
    ~ScopedError() { dbus_error_free(&error); }
    ScopedError(const ScopedError &) = delete;
    ScopedError &operator=(const ScopedError &) = delete;
};

bool appendPaths(DBusMessage *call, const std::vector<std::string> &paths)
{
    DBusMessageIter arguments;
    DBusMessageIter array;
    dbus_message_iter_init_append(call, &arguments);
    if (!dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array))
        return false;
    for (const std::string &path : paths) {
        const char *text = path.c_str();
        if (!dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &text)) {
            dbus_message_iter_abandon_container(&arguments, &array);
            return false;
        }
    }
    return dbus_message_iter_close_container(&arguments, &array);
}

} // namespace

RunningInstance::RunningInstance()
{
    ScopedError failure;
    // A private connection: closed here, so nothing of it is left to the program exec'd after.
    m_bus = dbus_bus_get_private(DBUS_BUS_SESSION, &failure.error);
    if (m_bus)
        dbus_connection_set_exit_on_disconnect(m_bus, FALSE);
}

RunningInstance::~RunningInstance()
{
    if (!m_bus)
        return;
    dbus_connection_close(m_bus);
    dbus_connection_unref(m_bus);
}

bool RunningInstance::isRunning() const
{
    if (!m_bus)
        return false;
    ScopedError failure;
    const bool owned = dbus_bus_name_has_owner(m_bus, serviceName, &failure.error);
    return owned && !dbus_error_is_set(&failure.error);
}

RunningInstance::Delivery RunningInstance::handOver(const std::vector<std::string> &paths)
{
    if (!m_bus)
        return Delivery::NotRunning;
    DBusMessage *call = dbus_message_new_method_call(serviceName, objectPath, interfaceName, "OpenFiles");
    if (!call || !appendPaths(call, paths)) {
        if (call)
            dbus_message_unref(call);
        m_error = "out of memory";
        return Delivery::Refused;
    }
    // An instance that has just quit must not be started again by the bus: the application starts
    // in this process instead.
    dbus_message_set_auto_start(call, FALSE);
    ScopedError failure;
    DBusMessage *reply =
        dbus_connection_send_with_reply_and_block(m_bus, call, handOverTimeoutMs, &failure.error);
    dbus_message_unref(call);
    if (reply) {
        dbus_message_unref(reply);
        return Delivery::Taken;
    }
    if (meansNotRunning(failure.error))
        return Delivery::NotRunning;
    m_error = failure.error.message ? failure.error.message : "";
    return Delivery::Refused;
}
