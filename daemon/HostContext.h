#ifndef VELMO_HOSTCONTEXT_H
#define VELMO_HOSTCONTEXT_H

#include <QGenericArgument>
#include <QObject>
#include <QString>

struct CallerContext;

// The only view of the permission logic that services hold.
class HostContext : public QObject
{
    Q_OBJECT
public:
    HostContext() : QObject(nullptr) {}
    ~HostContext() override = default;

    virtual int checkInterfacePermission(CallerContext &caller) { (void)caller; return 0; }
    virtual int checkInterfaceUserPermission(unsigned int uid, const QString &program)
    {
        (void)uid; (void)program; return 0;
    }
    // Whether `uid` running `program` may change the exec policy, as
    // checkInterfaceUserPermission judges it, without its log lines.
    virtual bool mayChangePolicy(unsigned int uid, const QString &program)
    {
        return checkInterfaceUserPermission(uid, program) == 0;
    }
    virtual int checkInterfaceAuthPermission(int pid, int permissionId, int permissionArg,
                                             int moduleId, int *callerType)
    {
        (void)pid; (void)permissionId; (void)permissionArg; (void)moduleId; (void)callerType;
        return 0;
    }
    virtual bool invokeServiceMethod(int serviceType, const char *method, QGenericReturnArgument ret,
                                     QGenericArgument val0 = QGenericArgument(nullptr),
                                     QGenericArgument val1 = QGenericArgument(),
                                     QGenericArgument val2 = QGenericArgument(),
                                     QGenericArgument val3 = QGenericArgument(),
                                     QGenericArgument val4 = QGenericArgument(),
                                     QGenericArgument val5 = QGenericArgument(),
                                     QGenericArgument val6 = QGenericArgument(),
                                     QGenericArgument val7 = QGenericArgument(),
                                     QGenericArgument val8 = QGenericArgument(),
                                     QGenericArgument val9 = QGenericArgument())
    {
        (void)serviceType; (void)method; (void)ret; (void)val0; (void)val1; (void)val2; (void)val3;
        (void)val4; (void)val5; (void)val6; (void)val7; (void)val8; (void)val9;
        return false;
    }
    virtual CallerContext *currentCaller() = 0;
    virtual int pushCaller(CallerContext *caller) = 0;
    virtual void popCaller(CallerContext *caller) = 0;
    virtual int isSmEnabled() = 0;
};

#endif
