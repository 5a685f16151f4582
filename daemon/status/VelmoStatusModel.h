#ifndef VELMO_STATUS_MODEL_H
#define VELMO_STATUS_MODEL_H

#include <QPair>
#include <QString>
#include <QVector>

#include "BaseModel.h"

typedef struct _GVariant GVariant;

// Scene plug-in calls about the security framework itself: the Velmo status
// (current and configured), the fifteen numbered sub-modules and container
// statuses. One instance is shared by the status service, the security-module
// classes and the module configuration.
class VelmoStatusModel : public BaseModel
{
public:
    VelmoStatusModel() = default;
    ~VelmoStatusModel() override = default;
    // The one model shared by the status service and the security-module
    // classes; created on first use, never destroyed.
    static VelmoStatusModel *instance();

    int setVelmoStatus(int status, int effectiveTime);
    int setVelmoConfigStatus(int status);
    int getVelmoStatus();
    int getVelmoConfigStatus();

    int getContainerVelmoStatus(const QString &containerId);
    int setContainerVelmoStatus(const QString &containerId, int status);
    int getContainerSubModuleStatus(const QString &containerId, int subModule);
    int setContainerSubModuleStatus(const QString &containerId, int subModule, int status);

    int setSubModuleStatus(int subModule, int status, int sync, bool sceneSwitch);
    int getSubModuleStatus(int subModule);
    int getSubModuleConfigStatus(int subModule);
    int setSubModuleStatusMulti(const QVector<QPair<int, int>> &subModules, int sync);

    static QString getSetSubModuleStatusPluginFunctionName(int subModule);
    static QString getGetSubModuleStatusPluginFunctionName(int subModule);
    static QString getGetSubModuleConfigStatusPluginFunctionName(int subModule);

private:
    enum class Reply { Setter, Getter };
    // One plug-in call with the add-on information built from the scene tag
    // and `addonValue`. `params` (may be null) is taken. `logVerb` is "get" or
    // "set"; null logs nothing.
    int call(const QString &function, GVariant *params, int addonValue, const char *logVerb, Reply kind);
    // Logs the reply and maps it to the result.
    int finish(const QString &function, GVariant *reply, const char *logVerb, Reply kind);
};

#endif
