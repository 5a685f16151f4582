/*
 * Declares the object through which process policy calls become reachable on D-Bus. QtDBus picks a
 * public slot by method name and argument signature, decodes the incoming values into its
 * parameters, and replies with the int return value first, followed by any non-const reference
 * parameters. The introspection text in the class is what clients read to learn these signatures,
 * and being a string literal it does not follow changes to the slots. A new or altered call
 * therefore needs its declaration, its forwarding body and its XML entry changed together.
 */
#ifndef VELMO_PROC_ADAPTOR_H
#define VELMO_PROC_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include "VelmoDbusTypes.h"

// Bus face of the proc service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoProcAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.proc")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.proc\">\n"
"    <method name=\"addPolicyByMultiFileAndType\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"files\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"procType\"/>\n"
"    </method>\n"
"    <method name=\"addPolicyByFileAndType\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"procType\"/>\n"
"    </method>\n"
"    <method name=\"addPolicyByMultiPidAndType\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"ai\" name=\"pids\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"procType\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"QVector&lt;int&gt;\"/>\n"
"    </method>\n"
"    <method name=\"addPolicyByPidAndType\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"pid\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"procType\"/>\n"
"    </method>\n"
"    <method name=\"updatePolicyByFileAndType\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"procType\"/>\n"
"    </method>\n"
"    <method name=\"updatePolicyByPidAndType\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"pid\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"procType\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByMultiFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"files\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByMultiPid\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"ai\" name=\"pids\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.In0\" value=\"QVector&lt;int&gt;\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByPid\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"pid\"/>\n"
"    </method>\n"
"    <method name=\"addMultiExceptPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"exceptType\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"exceptResources\"/>\n"
"    </method>\n"
"    <method name=\"addExceptPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"exceptType\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"exceptResource\"/>\n"
"    </method>\n"
"    <method name=\"addMultiExceptPolicyByPid\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"pid\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"exceptType\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"exceptResources\"/>\n"
"    </method>\n"
"    <method name=\"addExceptPolicyByPid\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"pid\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"exceptType\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"exceptResource\"/>\n"
"    </method>\n"
"    <method name=\"delMultiExceptPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"exceptType\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"exceptResources\"/>\n"
"    </method>\n"
"    <method name=\"delExceptPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"exceptType\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"exceptResource\"/>\n"
"    </method>\n"
"    <method name=\"delMultiExceptPolicyByPid\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"pid\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"exceptType\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"exceptResources\"/>\n"
"    </method>\n"
"    <method name=\"delExceptPolicyByPid\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"pid\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"exceptType\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"exceptResource\"/>\n"
"    </method>\n"
"    <method name=\"addSelfProtectExceptPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"exceptType\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"exceptResource\"/>\n"
"    </method>\n"
"    <method name=\"delSelfProtectExceptPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"exceptType\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"exceptResource\"/>\n"
"    </method>\n"
"    <method name=\"checkFileInBlackList\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"getAllBlackList\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"as\" name=\"paths\"/>\n"
"    </method>\n"
"    <method name=\"checkFileInPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"getAllPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"a(si)\" name=\"policies\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoProcDataDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"getPolicyByType\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"procType\"/>\n"
"      <arg direction=\"out\" type=\"as\" name=\"paths\"/>\n"
"    </method>\n"
"    <method name=\"checkInExceptPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"protectedResource\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"exceptResource\"/>\n"
"    </method>\n"
"    <method name=\"getAllExceptPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"a(sas)\" name=\"excepts\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoExceptDataDbusVec\"/>\n"
"    </method>\n"
"  </interface>\n"
        "")
public:
    // QtDBus finds adaptors among the children of the object registered on the bus, so the parent
    // must be that object. Qt requires an adaptor to be created on the heap with new, because the
    // parent deletes it.
    explicit VelmoProcAdaptor(QObject *parent);
    // Runs when the parent destroys its children, so other code should not delete the adaptor
    // while the parent is still using it.
    ~VelmoProcAdaptor() override;

public slots:
    // The wire signature is "asi". Two paths with type 2 make one call carrying an array of two
    // strings and the number 2, and one int comes back for both.
    int addPolicyByMultiFileAndType(const QStringList &files, int procType);
    int addPolicyByFileAndType(const QString &file, int procType);
    // On the wire this is "aii". An "ai" argument does not say which C++ container holds it, so
    // the XML annotation In0 names QVector<int> for tools that generate client code. In0 counts
    // input arguments from zero.
    int addPolicyByMultiPidAndType(const QVector<int> &pids, int procType);
    int addPolicyByPidAndType(int pid, int procType);
    int updatePolicyByFileAndType(const QString &file, int procType);
    // Updates exist for a single file or a single pid, without a list form, so a client changing
    // several entries makes one call for each.
    int updatePolicyByPidAndType(int pid, int procType);
    int delPolicyByMultiFile(const QStringList &files);
    int delPolicyByFile(const QString &file);
    int delPolicyByMultiPid(const QVector<int> &pids);
    // The kernel can reuse a pid once its process has ended. The number has to still belong to the
    // intended process when the service handles the call, a concern that the path-based form does
    // not have.
    int delPolicyByPid(int pid);
    // The call signature is "sias": subject, exception type, then all resources in one array. The
    // single-resource form below is "sis" and has its own method name, so a client has to choose
    // both the name and the signature to match.
    int addMultiExceptPolicyByFile(const QString &file, int exceptType, const QStringList &exceptResources);
    int addExceptPolicyByFile(const QString &file, int exceptType, const QString &exceptResource);
    // Differs from the file form only in its subject, which makes the signature "iias". The pid
    // and the exception type are both int, so the compiler cannot notice if a caller exchanges
    // them.
    int addMultiExceptPolicyByPid(int pid, int exceptType, const QStringList &exceptResources);
    int addExceptPolicyByPid(int pid, int exceptType, const QString &exceptResource);
    int delMultiExceptPolicyByFile(const QString &file, int exceptType, const QStringList &exceptResources);
    int delExceptPolicyByFile(const QString &file, int exceptType, const QString &exceptResource);
    int delMultiExceptPolicyByPid(int pid, int exceptType, const QStringList &exceptResources);
    int delExceptPolicyByPid(int pid, int exceptType, const QString &exceptResource);
    // The signature is "is", with no subject argument, so a client cannot limit the exception to
    // one file or process through this call.
    int addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource);
    int delSelfProtectExceptPolicy(int exceptType, const QString &exceptResource);
    // A plain int carries the outcome of the check, and neither the slot nor the XML says which
    // values mean found, not found or failed. Callers need the service's own codes for that and
    // should not treat it as a bool.
    int checkFileInBlackList(const QString &file);
    // The non-const reference is what makes this an output. Declared const, it would become an
    // input, and the method would change from no arguments with reply "ias" to taking "as" with
    // reply "i".
    int getAllBlackList(QStringList &paths);
    int checkFileInPolicy(const QString &file);
    // Each entry travels as a string and an int, giving the reply signature "ia(si)". The
    // annotation says Out1 because the return value occupies output 0. QtDBus can marshal such a
    // custom type only after it has been registered with qDBusRegisterMetaType.
    int getAllPolicy(VelmoProcDataDbusVec &policies);
    // QtDBus needs input parameters to come before output references, so procType has to stay
    // first. A call with type 2 sends "i" and receives "ias", the code followed by the paths.
    int getPolicyByType(int procType, QStringList &paths);
    int checkInExceptPolicy(const QString &protectedResource, const QString &exceptResource);
    // An entry here pairs one string with a list of strings, "(sas)", rather than with an int as
    // in getAllPolicy. Changing the fields of the record changes this signature and breaks
    // existing clients until they are adapted too.
    int getAllExceptPolicy(VelmoExceptDataDbusVec &excepts);
};

#endif
