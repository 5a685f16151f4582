/*
 * Reads and changes the status of the framework, its numbered sub-modules and containers by
 * calling plug-in functions by name. A method packs its arguments into a variant and goes through
 * call(), which sends them and lets finish() log the reply and turn it into an int. The sub-module
 * methods first look up the function name in kSubModules and answer -800 without any call when
 * there is none. A scene switch takes its own route: it builds a different add-on dictionary,
 * calls the bridge directly and joins the others again at finish().
 */
#include "VelmoStatusModel.h"

#include <glib.h>

#include "NativeSecurity.h"
#include "NativeSecurityManager.h"
#include "SceneCall.h"
#include "velmo_unit_log.h"

// Errors log under the class name, the scene replies under "status_model".
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "VelmoStatusModel", "status/VelmoStatusModel" };
// Used through VELMO_LOG_FOR in finish(), which names its unit explicitly.
static const velmo_log_unit kDebugUnit = { VELMO_LOG_SRC_DAEMON, "status_model", "status/VelmoStatusModel" };

namespace {

// One table row. The row's position in kSubModules is the sub-module number, so rows must not be
// reordered or removed; a number without functions keeps a row of nulls, as 12 does.
struct SubModuleFunctions {
    const char *setter;
    const char *getter;
    // Null for number 8, which can be set and read but has no function for its configured value.
    const char *configGetter;
};

// Sub-module number -> its scene plug-in functions (null: none).
const SubModuleFunctions kSubModules[15] = {
    {"velmo_scene_plugin_exectl_set_status", "velmo_scene_plugin_exectl_get_status",
     "velmo_scene_plugin_exectl_get_status_from_conf"},
    {"velmo_scene_plugin_netctl_set_module_status", "velmo_scene_plugin_netctl_get_module_status",
     "velmo_scene_plugin_netctl_get_module_status_from_json"},
    {"velmo_scene_plugin_filectl_set_module_status", "velmo_scene_plugin_filectl_get_module_status",
     "velmo_scene_plugin_filectl_get_module_status_from_json"},
    {"velmo_scene_plugin_kmodctl_set_module_status", "velmo_scene_plugin_kmodctl_get_module_status",
     "velmo_scene_plugin_kmodctl_get_module_status_from_json"},
    {"velmo_scene_plugin_admctl_set_status", "velmo_scene_plugin_admctl_get_status",
     "velmo_scene_plugin_admctl_get_status_from_conf"},
    {"velmo_scene_plugin_taskctl_set_module_status", "velmo_scene_plugin_taskctl_get_module_status",
     "velmo_scene_plugin_taskctl_get_module_status_from_json"},
    {"velmo_scene_plugin_devctl_set_status", "velmo_scene_plugin_devctl_get_status",
     "velmo_scene_plugin_devctl_get_status_from_conf"},
    {"velmo_scene_plugin_exectl_set_scripts_status", "velmo_scene_plugin_exectl_get_scripts_status",
     "velmo_scene_plugin_exectl_get_scripts_status_from_conf"},
    {"velmo_scene_plugin_exectl_set_temporaryctl_strategy", "velmo_scene_plugin_exectl_get_temporaryctl_strategy",
     nullptr},
    {"velmo_scene_plugin_static_measure_set_status", "velmo_scene_plugin_static_measure_get_status",
     "velmo_scene_plugin_static_measure_get_status_from_conf"},
    {"velmo_scene_plugin_boxctl_set_module_status", "velmo_scene_plugin_boxctl_get_module_status",
     "velmo_scene_plugin_boxctl_get_module_status_from_conf"},
    {"velmo_scene_plugin_pblkctl_set_status", "velmo_scene_plugin_pblkctl_get_status",
     "velmo_scene_plugin_pblkctl_get_status_from_conf"},
    {nullptr, nullptr, nullptr},
    {"velmo_scene_plugin_kidctl_set_module_status", "velmo_scene_plugin_kidctl_get_module_status",
     "velmo_scene_plugin_kidctl_get_module_status_from_conf"},
    {"velmo_scene_plugin_kmodblk_set_module_status", "velmo_scene_plugin_kmodblk_get_module_status",
     "velmo_scene_plugin_kmodblk_get_module_status_from_json"},
};

// The pointer to member picks the column, so one range check serves all three kinds of name. An
// empty result has two causes: a number outside 0 to 14, which is logged here, or a null entry,
// which is not. For example, 15 logs an error, while 12 silently gives an empty string.
QString lookup(int subModule, const char *SubModuleFunctions::*field)
{
    // The upper bound is written out and has to grow with the table, or a new row stays
    // unreachable.
    if (subModule < 0 || subModule > 14) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "unknown sub module type [%d], cannot get function name", subModule);
        return QString();
    }
    const char *name = kSubModules[subModule].*field;
    // The null test comes first so that a missing function becomes an empty string, which the
    // callers test with isEmpty().
    return name ? QString::fromLatin1(name) : QString();
}

} // namespace

VelmoStatusModel *VelmoStatusModel::instance()
{
    // Initialising a local static is thread-safe in C++, so simultaneous first calls still create
    // one model.
    static VelmoStatusModel *model = new VelmoStatusModel();
    return model;
}

QString VelmoStatusModel::getSetSubModuleStatusPluginFunctionName(int subModule)
{
    return lookup(subModule, &SubModuleFunctions::setter);
}

QString VelmoStatusModel::getGetSubModuleStatusPluginFunctionName(int subModule)
{
    return lookup(subModule, &SubModuleFunctions::getter);
}

QString VelmoStatusModel::getGetSubModuleConfigStatusPluginFunctionName(int subModule)
{
    return lookup(subModule, &SubModuleFunctions::configGetter);
}

int VelmoStatusModel::call(const QString &function, GVariant *params, int addonValue, const char *logVerb,
                           Reply kind)
{
    SceneVariant reply = sceneCall(function, params, scene(), addonValue);
    // finish() only borrows the raw pointer, so reply has to stay in scope until it returns.
    return finish(function, reply.get(), logVerb, kind);
}

int VelmoStatusModel::finish(const QString &function, GVariant *reply, const char *logVerb, Reply kind)
{
    // Without a verb the reply is not even converted to text. setContainerVelmoStatus uses this to
    // stay out of the debug log.
    if (logVerb)
        VELMO_LOG_FOR(&kDebugUnit, VELMO_LOG_DEBUG, __func__, __LINE__, "%s %s result[%s]---", logVerb, qUtf8Printable(function), qUtf8Printable(scenePrint(reply)));
    // A getter's reply carries the status value itself, a setter's reply a result code, so the two
    // are read by different functions. Callers test accordingly: below 0 is a failed get, anything
    // but 0 a failed set.
    return kind == Reply::Getter ? readIntReply(reply) : readStatusReply(reply);
}

int VelmoStatusModel::setVelmoStatus(int status, int effectiveTime)
{
    // The order of the add calls is the order of the plug-in function's parameters: status first,
    // then effectiveTime.
    return call(QStringLiteral("nolt_plugin_set_current_status"),
                SceneParams().addInt(status).addInt(effectiveTime).build(), value(),
                "set", Reply::Setter);
}

int VelmoStatusModel::setVelmoConfigStatus(int status)
{
    return call(QStringLiteral("nolt_plugin_set_conf_status"), SceneParams().addInt(status).build(), value(), "set", Reply::Setter);
}

int VelmoStatusModel::getVelmoStatus()
{
    return call(QStringLiteral("nolt_plugin_get_current_status"), nullptr, value(), "get", Reply::Getter);
}

int VelmoStatusModel::getVelmoConfigStatus()
{
    return call(QStringLiteral("nolt_plugin_get_conf_status"), nullptr, value(), "get", Reply::Getter);
}

int VelmoStatusModel::getContainerVelmoStatus(const QString &containerId)
{
    return call(QStringLiteral("velmo_scene_plugin_container_get_status"),
                SceneParams().addString(containerId).build(), value(), "get",
                Reply::Getter);
}

int VelmoStatusModel::setContainerVelmoStatus(const QString &containerId, int status)
{
    return call(QStringLiteral("velmo_scene_plugin_container_set_status"),
                SceneParams().addString(containerId).addInt(status).build(), value(), nullptr, Reply::Setter);
}

int VelmoStatusModel::getContainerSubModuleStatus(const QString &containerId, int subModule)
{
    return call(QStringLiteral("velmo_scene_plugin_container_get_module_status"),
                SceneParams().addString(containerId).addInt(subModule).build(), value(), "get", Reply::Getter);
}

int VelmoStatusModel::setContainerSubModuleStatus(const QString &containerId, int subModule, int status)
{
    return call(QStringLiteral("velmo_scene_plugin_container_set_module_status"),
                SceneParams().addString(containerId).addInt(subModule).addInt(status).build(), value(), "get", Reply::Setter);
}

// Finds the setter for the number, then calls it in one of two ways. Normally sync travels as the
// add-on integer through call(); with sceneSwitch set, it goes into a dictionary built here that
// also marks the call as a scene switch.
int VelmoStatusModel::setSubModuleStatus(int subModule, int status, int sync, bool sceneSwitch)
{
    const QString function = getSetSubModuleStatusPluginFunctionName(subModule);
    if (function.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "type [%d]: get execute function by sub module error or not supported sub module", subModule);
        return -800;
    }
    if (!sceneSwitch) {
        // The caller's sync value takes the place of the model's integer.
        return call(function, SceneParams().addInt(status).build(), sync, "set", Reply::Setter);
    }
    // A scene switch carries its own add-on dictionary.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // The temporary UTF-8 buffer lives only until the end of this statement, which is enough
    // because g_variant_new_string copies the text.
    g_variant_builder_add(&b, "{sv}", "scene", g_variant_new_string(scene().toUtf8().constData()));
    // The entry is unsigned, so a negative sync would wrap: -1 is sent as 4294967295.
    g_variant_builder_add(&b, "{sv}", "sync", g_variant_new_uint32(static_cast<guint32>(sync)));
    g_variant_builder_add(&b, "{sv}", "scene_switch", g_variant_new_uint32(1));
    // g_variant_builder_end returns a floating reference. Sinking it gives addon a reference of
    // its own, which it can release when it goes out of scope.
    SceneVariant addon(g_variant_ref_sink(g_variant_builder_end(&b)));
    // call() takes over its params, but here they are only lent to the bridge through get(), so
    // they need an owner in this scope.
    SceneVariant params(SceneParams().addInt(status).build());
    NativeSecurity *bridge = NativeSecurityManager::instance()->nativeSecurity();
    // With no bridge the reply is null, and finish() still decides the result.
    SceneVariant reply(bridge ? bridge->invokeMethod(function.toUtf8().constData(), params.get(), addon.get())
                              : nullptr);
    return finish(function, reply.get(), "set", Reply::Setter);
}

int VelmoStatusModel::getSubModuleStatus(int subModule)
{
    const QString function = getGetSubModuleStatusPluginFunctionName(subModule);
    if (function.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "type [%d]: get execute function by sub module error or not supported sub module", subModule);
        return -800;
    }
    return call(function, nullptr, value(), "get", Reply::Getter);
}

// Works like getSubModuleStatus but with the configGetter column, so number 8 gives -800 here
// although its current status can be read.
int VelmoStatusModel::getSubModuleConfigStatus(int subModule)
{
    const QString function = getGetSubModuleConfigStatusPluginFunctionName(subModule);
    if (function.isEmpty()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "type [%d]: get execute function by sub module error or not supported sub module", subModule);
        return -800;
    }
    return call(function, nullptr, value(), "get", Reply::Getter);
}

// Applies the pairs of number and status in list order and stops at the first failure. Pairs
// before it stay applied and those after it are not tried: if the second of three fails, only the
// first has been set. An empty list returns 0.
int VelmoStatusModel::setSubModuleStatusMulti(const QVector<QPair<int, int>> &subModules, int sync)
{
    for (const auto &pair : subModules) {
        const int r = setSubModuleStatus(pair.first, pair.second, sync, false);
        if (r != 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "set velmo sub module [%d] status [%d] error, ret = %d", pair.first, pair.second, r);
            // The original code is kept in the log line above; the caller gets the general -800.
            return -800;
        }
    }
    return 0;
}
