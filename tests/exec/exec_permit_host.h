// A permission context for running the exec service in-process: every
// call is permitted, the caller stack works as the daemon's does, and no
// other service can be reached unless a subclass says so.
#ifndef EXEC_PERMIT_HOST_H
#define EXEC_PERMIT_HOST_H

#include "CallerContext.h"
#include "HostContext.h"

#include <QVector>

class PermitAllHost : public HostContext
{
public:
    int checkInterfacePermission(CallerContext &caller) override
    {
        pushCaller(&caller);
        caller.host = this;
        return 0;
    }
    CallerContext *currentCaller() override { return m_stack.isEmpty() ? nullptr : m_stack.last(); }
    int pushCaller(CallerContext *caller) override
    {
        if (!m_stack.contains(caller))
            m_stack.append(caller);
        return m_stack.size();
    }
    void popCaller(CallerContext *caller) override { m_stack.removeOne(caller); }
    int isSmEnabled() override { return 0; }

private:
    QVector<CallerContext *> m_stack;
};

#endif
