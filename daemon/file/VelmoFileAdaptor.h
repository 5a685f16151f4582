/*
 * Offers the file protection service on the bus, with an introspection text and one slot for each
 * method named in it. Qt matches an incoming call to a slot by name and argument types, the slot
 * hands it to the service, and the returned int travels back as the first out argument; a
 * non-const reference parameter becomes the out argument after it. The text and the slot
 * signatures state the same methods twice, so a change to one needs the same change in the other,
 * or clients that introspect the interface would build calls that match no slot.
 */
#ifndef VELMO_FILE_ADAPTOR_H
#define VELMO_FILE_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QString>
#include <QStringList>

#include "VelmoDbusTypes.h"

// Bus face of the file service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoFileAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.file")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.file\">\n"
"    <method name=\"addPolicyByMultiFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"files\"/>\n"
"    </method>\n"
"    <method name=\"addPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"addPolicyByMultiDir\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"dirs\"/>\n"
"    </method>\n"
"    <method name=\"addPolicyByDir\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"dir\"/>\n"
"    </method>\n"
"    <method name=\"addPolicyByMultiPkg\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"pkgs\"/>\n"
"    </method>\n"
"    <method name=\"addPolicyByPkg\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"pkg\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByMultiFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"files\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByMultiDir\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"dirs\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByDir\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"dir\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByMultiPkg\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"pkgs\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByPkg\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"pkg\"/>\n"
"    </method>\n"
"    <method name=\"addExceptPolicyMulti\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"protectedType\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"protectResource\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"exceptType\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"exceptResources\"/>\n"
"    </method>\n"
"    <method name=\"addExceptPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"protectedType\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"protectResource\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"exceptType\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"exceptResource\"/>\n"
"    </method>\n"
"    <method name=\"delExceptPolicyMulti\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"protectedType\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"protectResource\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"exceptType\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"exceptResources\"/>\n"
"    </method>\n"
"    <method name=\"delExceptPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"protectedType\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"protectResource\"/>\n"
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
"    <method name=\"getAllFilePolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"as\" name=\"files\"/>\n"
"    </method>\n"
"    <method name=\"getAllDirPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"as\" name=\"dirs\"/>\n"
"    </method>\n"
"    <method name=\"getAllPkgPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"as\" name=\"pkgs\"/>\n"
"    </method>\n"
"    <method name=\"checkFileInPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"checkDirInPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"dir\"/>\n"
"    </method>\n"
"    <method name=\"checkPkgInPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"pkg\"/>\n"
"    </method>\n"
"    <method name=\"getAllExceptPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"a(sas)\" name=\"excepts\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoExceptDataDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"checkExceptInExceptPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"protectResource\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"exceptResource\"/>\n"
"    </method>\n"
"    <method name=\"addContainerPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"protectType\"/>\n"
"    </method>\n"
"    <method name=\"delContainerPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"  </interface>\n"
        "")
public:
    // The parent must be the service object itself: Qt finds adaptors among the children of the
    // object registered on the bus, and the parent also deletes this adaptor, so it has to be
    // created with new.
    explicit VelmoFileAdaptor(QObject *parent);
    ~VelmoFileAdaptor() override;

public slots:
    // Answers with the plug-in's own value, or with 0 when no file was left to add. Relative,
    // missing and already listed files are dropped without failing the call; -1 means that the
    // plug-in call failed.
    int addPolicyByMultiFile(const QStringList &files);
    // The single form tells its reason: 0 added, 1 already listed, -101 not absolute, -104 not on
    // the disk, -1 failed in the plug-in. A permission code can come before all of these.
    int addPolicyByFile(const QString &file);
    int addPolicyByMultiDir(const QStringList &dirs);
    int addPolicyByDir(const QString &dir);
    int addPolicyByMultiPkg(const QStringList &pkgs);
    // -200 means that the package is not installed; the two path codes cannot occur for packages.
    int addPolicyByPkg(const QString &pkg);
    // Files gone from the disk are dropped from this batch, while delPolicyByFile accepts them.
    int delPolicyByMultiFile(const QStringList &files);
    // 2 means that the file was not listed. -2 covers both a failed removal and a removal whose
    // exceptions could not be cleared.
    int delPolicyByFile(const QString &file);
    int delPolicyByMultiDir(const QStringList &dirs);
    // Here the two failures differ: -1 the removal failed, -2 the directory was removed but its
    // exceptions could not be cleared. delPolicyByPkg answers in the same way.
    int delPolicyByDir(const QString &dir);
    int delPolicyByMultiPkg(const QStringList &pkgs);
    int delPolicyByPkg(const QString &pkg);
    // The protected resource must be in the protection list already, otherwise the answer is -5.
    // With exceptType 2 each element is dropped, so the batch ends with 0, where addExceptPolicy
    // answers -801.
    int addExceptPolicyMulti(int protectedType, const QString &protectResource, int exceptType, const QStringList &exceptResources);
    // 1 means that this pair of resources is already recorded, -1 that the plug-in failed to add
    // it.
    int addExceptPolicy(int protectedType, const QString &protectResource, int exceptType, const QString &exceptResource);
    int delExceptPolicyMulti(int protectedType, const QString &protectResource, int exceptType, const QStringList &exceptResources);
    // 2 means that there was no such pair to delete, -2 that the plug-in failed to delete it.
    int delExceptPolicy(int protectedType, const QString &protectResource, int exceptType, const QString &exceptResource);
    // Takes no protected resource, and answers 1 when the plug-in already has the exception.
    int addSelfProtectExceptPolicy(int exceptType, const QString &exceptResource);
    int delSelfProtectExceptPolicy(int exceptType, const QString &exceptResource);
    // The list is the second out argument; the int before it is its length, or negative on
    // failure.
    int getAllFilePolicy(QStringList &files);
    int getAllDirPolicy(QStringList &dirs);
    int getAllPkgPolicy(QStringList &pkgs);
    // The answer has three states, so a client must compare it with 1: the -4 of an unreadable
    // list would count as true in a plain test.
    int checkFileInPolicy(const QString &file);
    int checkDirInPolicy(const QString &dir);
    int checkPkgInPolicy(const QString &pkg);
    // On the bus this is a(sas), one struct for each protected resource with its exceptions. The
    // type must be registered with Qt's D-Bus type system before a reply can carry it. The
    // annotation says Out1 because the int is Out0.
    int getAllExceptPolicy(VelmoExceptDataDbusVec &excepts);
    int checkExceptInExceptPolicy(const QString &protectResource, const QString &exceptResource);
    // protectType must lie between 0 and 2; 3, for example, gives -801 before the path is looked
    // at.
    int addContainerPolicyByFile(const QString &file, int protectType);
    int delContainerPolicyByFile(const QString &file);
};

#endif
