#include "VelmoStatusModel.h"

#include <glib.h>

#include "NativeSecurity.h"
#include "velmo_log.h"

#define MODEL_ERR(fmt, ...) \
    velmo_log_v2(VELMO_LOG_ERROR, VELMO_LOG_SRC_DAEMON, "VelmoStatusModel", __func__, "status/VelmoStatusModel", \
                 __LINE__, fmt, ##__VA_ARGS__)
#define MODEL_DBG(fmt, ...) \
    velmo_log_v2(VELMO_LOG_DEBUG, VELMO_LOG_SRC_DAEMON, "status_model", __func__, "status/VelmoStatusModel", \
                 __LINE__, fmt, ##__VA_ARGS__)

namespace {

struct SubModuleFunctions {
    const char *setter;
    const char *getter;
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

QString lookup(int subModule, const char *SubModuleFunctions::*field)
{
    if (subModule < 0 || subModule > 14) {
        MODEL_ERR("unknown sub module type [%d], cannot get function name", subModule);
        return QString();
    }
    const char *name = kSubModules[subModule].*field;
    return name ? QString::fromLatin1(name) : QString();
}

GVariant *buildParams(std::initializer_list<GVariant *> values)
{
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    int i = 1;
    for (GVariant *v : values) {
        gchar key[16];
        g_snprintf(key, sizeof(key), "param%d", i++);
        g_variant_builder_add(&b, "{sv}", key, v);
    }
    return g_variant_ref_sink(g_variant_builder_end(&b));
}

int32_t lookupInt(GVariant *dict, const char *key, bool *found)
{
    int32_t v = 0;
    *found = dict && g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT) && g_variant_lookup(dict, key, "i", &v);
    return v;
}

} // namespace

VelmoStatusModel *VelmoStatusModel::instance()
{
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

GVariant *VelmoStatusModel::defaultAddon() const
{
    NativeSecurity *ns = NativeSecurityManager::instance()->nativeSecurity();
    return ns ? ns->buildAddonInfo(scene().toUtf8().constData(), value()) : nullptr;
}

int VelmoStatusModel::call(const QString &function, GVariant *params, GVariant *addon, const char *logVerb,
                           Reply kind)
{
    NativeSecurity *ns = NativeSecurityManager::instance()->nativeSecurity();
    const QByteArray fn = function.toUtf8();
    GVariant *reply = ns ? ns->invokeMethod(fn.constData(), params, addon) : nullptr;
    if (logVerb) {
        gchar *text = reply ? g_variant_print(reply, TRUE) : g_strdup("");
        MODEL_DBG("%s %s result[%s]---", logVerb, fn.constData(), text);
        g_free(text);
    }
    if (params)
        g_variant_unref(params);
    if (addon)
        g_variant_unref(addon);
    if (!reply)
        return -1001; // no answer from the scene plug-in manager: never a success

    int result = 0;
    bool found = false;
    const int32_t outer = lookupInt(reply, "code", &found);
    if (outer < 0) {
        result = outer - 1000;
    } else {
        GVariant *data = g_variant_is_of_type(reply, G_VARIANT_TYPE_VARDICT)
            ? g_variant_lookup_value(reply, "data", G_VARIANT_TYPE_VARDICT)
            : nullptr;
        const int32_t inner = lookupInt(data, "code", &found);
        if (inner < 0) {
            result = inner - 1100;
        } else if (kind == Reply::Getter) {
            const int32_t v = lookupInt(data, "data", &found);
            result = found ? v : 0;
        }
        if (data)
            g_variant_unref(data);
    }
    g_variant_unref(reply);
    return result;
}

int VelmoStatusModel::setVelmoStatus(int status, int effectiveTime)
{
    return call(QStringLiteral("nolt_plugin_set_current_status"),
                buildParams({g_variant_new_int32(status), g_variant_new_int32(effectiveTime)}), defaultAddon(),
                "set", Reply::Setter);
}

int VelmoStatusModel::setVelmoConfigStatus(int status)
{
    return call(QStringLiteral("nolt_plugin_set_conf_status"), buildParams({g_variant_new_int32(status)}),
                defaultAddon(), "set", Reply::Setter);
}

int VelmoStatusModel::getVelmoStatus()
{
    return call(QStringLiteral("nolt_plugin_get_current_status"), nullptr, defaultAddon(), "get", Reply::Getter);
}

int VelmoStatusModel::getVelmoConfigStatus()
{
    return call(QStringLiteral("nolt_plugin_get_conf_status"), nullptr, defaultAddon(), "get", Reply::Getter);
}

int VelmoStatusModel::getContainerVelmoStatus(const QString &containerId)
{
    return call(QStringLiteral("velmo_scene_plugin_container_get_status"),
                buildParams({g_variant_new_string(containerId.toUtf8().constData())}), defaultAddon(), "get",
                Reply::Getter);
}

int VelmoStatusModel::setContainerVelmoStatus(const QString &containerId, int status)
{
    return call(QStringLiteral("velmo_scene_plugin_container_set_status"),
                buildParams({g_variant_new_string(containerId.toUtf8().constData()), g_variant_new_int32(status)}),
                defaultAddon(), nullptr, Reply::Setter);
}

int VelmoStatusModel::getContainerSubModuleStatus(const QString &containerId, int subModule)
{
    return call(QStringLiteral("velmo_scene_plugin_container_get_module_status"),
                buildParams({g_variant_new_string(containerId.toUtf8().constData()), g_variant_new_int32(subModule)}),
                defaultAddon(), "get", Reply::Getter);
}

int VelmoStatusModel::setContainerSubModuleStatus(const QString &containerId, int subModule, int status)
{
    return call(QStringLiteral("velmo_scene_plugin_container_set_module_status"),
                buildParams({g_variant_new_string(containerId.toUtf8().constData()), g_variant_new_int32(subModule),
                             g_variant_new_int32(status)}),
                defaultAddon(), "get", Reply::Setter);
}

int VelmoStatusModel::setSubModuleStatus(int subModule, int status, int sync, bool sceneSwitch)
{
    const QString function = getSetSubModuleStatusPluginFunctionName(subModule);
    if (function.isEmpty()) {
        MODEL_ERR("type [%d]: get execute function by sub module error or not supported sub module", subModule);
        return -800;
    }
    GVariant *addon = nullptr;
    if (sceneSwitch) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&b, "{sv}", "scene", g_variant_new_string(scene().toUtf8().constData()));
        g_variant_builder_add(&b, "{sv}", "sync", g_variant_new_uint32(static_cast<guint32>(sync)));
        g_variant_builder_add(&b, "{sv}", "scene_switch", g_variant_new_uint32(1));
        addon = g_variant_ref_sink(g_variant_builder_end(&b));
    } else {
        NativeSecurity *ns = NativeSecurityManager::instance()->nativeSecurity();
        addon = ns ? ns->buildAddonInfo(scene().toUtf8().constData(), sync) : nullptr;
    }
    return call(function, buildParams({g_variant_new_int32(status)}), addon, "set", Reply::Setter);
}

int VelmoStatusModel::getSubModuleStatus(int subModule)
{
    const QString function = getGetSubModuleStatusPluginFunctionName(subModule);
    if (function.isEmpty()) {
        MODEL_ERR("type [%d]: get execute function by sub module error or not supported sub module", subModule);
        return -800;
    }
    return call(function, nullptr, defaultAddon(), "get", Reply::Getter);
}

int VelmoStatusModel::getSubModuleConfigStatus(int subModule)
{
    const QString function = getGetSubModuleConfigStatusPluginFunctionName(subModule);
    if (function.isEmpty()) {
        MODEL_ERR("type [%d]: get execute function by sub module error or not supported sub module", subModule);
        return -800;
    }
    return call(function, nullptr, defaultAddon(), "get", Reply::Getter);
}

int VelmoStatusModel::setSubModuleStatusMulti(const QVector<QPair<int, int>> &subModules, int sync)
{
    for (const auto &pair : subModules) {
        const int r = setSubModuleStatus(pair.first, pair.second, sync, false);
        if (r != 0) {
            MODEL_ERR("set velmo sub module [%d] status [%d] error, ret = %d", pair.first, pair.second, r);
            return -800;
        }
    }
    return 0;
}
