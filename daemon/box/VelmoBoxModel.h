#ifndef VELMO_BOX_MODEL_H
#define VELMO_BOX_MODEL_H

#include "BaseModel.h"

#include <QString>

// Scene plug-in calls of the box service: one "boxctl" function each. The
// results are the plug-in's value (0 when it sends none) or the mapped
// negative code of a failing reply.
class VelmoBoxModel : public BaseModel
{
public:
    VelmoBoxModel() = default;
    ~VelmoBoxModel() override = default;

    // -1102 when the attribute is already set.
    int setAttr(const QString &user, const QString &boxName, int attr);
    // 0 with attr from the plug-in (untouched without a value); -1103 when
    // the box has no attribute.
    int getAttr(const QString &user, const QString &boxName, int &attr);
    // 0 on success; the reply's value is not used.
    int removeBox(const QString &user, const QString &boxName);
    int addUserProtect(const QString &user);
    int removeUserProtect(const QString &user);
    int checkUserProtected(const QString &user);

    // The remove-all requests have no plug-in function: they do nothing.
    int removeAllUserProtect() { return 0; }
    int removeAllBoxForUser(const QString &) { return 0; }
    int removeAllBox() { return 0; }
    int removeAllPolicyForUser(const QString &) { return 0; }
    int removeAllPolicy() { return 0; }

private:
    int userCall(const char *method, const QString &user);
};

#endif
