#ifndef VELMO_NET_MODEL_H
#define VELMO_NET_MODEL_H

#include "BaseModel.h"

#include <QString>
#include <QStringList>

// Scene plug-in calls of the net service: one "netctl" plug-in function per
// operation. Each answers the bridge's mapped result: a negative outer code
// N gives N - 1000, a negative inner code M gives M - 1100 (-1102 already
// present, -1103 not present), else the reply's integer value (0 without
// one); the two container operations answer 0 on success.
class VelmoNetModel : public BaseModel
{
public:
    VelmoNetModel() = default;
    ~VelmoNetModel() override = default;

    int addByPath(const QString &path);
    int addByPackage(const QString &pkg);
    int removeByPath(const QString &path);
    int removeByPackage(const QString &pkg);
    int multiAddByPath(const QStringList &paths);
    int multiRemoveByPath(const QStringList &paths);
    int multiAddByPackage(const QStringList &pkgs);
    int multiRemoveByPackage(const QStringList &pkgs);
    int addContainerPolicyByPath(const QString &path);
    int removeContainerPolicyByPath(const QString &path);

private:
    int callOne(const char *method, const QString &param);
    int callList(const char *method, const QStringList &param);
    int callContainer(const char *method, const QString &path);
};

#endif
