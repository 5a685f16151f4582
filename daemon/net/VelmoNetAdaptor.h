/*
 * Publishes the net service's methods on the bus under one interface name and describes them to
 * callers in a hand-written introspection text. That text and the slots below state the same
 * signatures twice and have to be changed together. In the text the slot's return value is the
 * first output, which is why the record of the get methods is annotated as Out1, the second one.
 * The records are described as three strings and two integers, and the list forms as arrays of
 * these, so a change to those structures also changes the text.
 */
#ifndef VELMO_NET_ADAPTOR_H
#define VELMO_NET_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QString>
#include <QStringList>

#include "VelmoDbusTypes.h"

// Bus face of the net service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoNetAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.net")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.net\">\n"
"    <method name=\"addPolicyByMultiFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"u\" name=\"uid\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"files\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"status\"/>\n"
"    </method>\n"
"    <method name=\"addPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"u\" name=\"uid\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"status\"/>\n"
"    </method>\n"
"    <method name=\"addPolicyByMultiPkg\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"u\" name=\"uid\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"pkgs\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"status\"/>\n"
"    </method>\n"
"    <method name=\"addPolicyByPkg\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"u\" name=\"uid\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"pkg\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"status\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByMultiFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"u\" name=\"uid\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"files\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"u\" name=\"uid\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByMultiPkg\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"u\" name=\"uid\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"pkgs\"/>\n"
"    </method>\n"
"    <method name=\"delPolicyByPkg\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"u\" name=\"uid\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"pkg\"/>\n"
"    </method>\n"
"    <method name=\"updatePolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"u\" name=\"uid\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"status\"/>\n"
"    </method>\n"
"    <method name=\"updatePolicyByPkg\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"u\" name=\"uid\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"pkg\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"status\"/>\n"
"    </method>\n"
"    <method name=\"getPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"u\" name=\"uid\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"      <arg direction=\"out\" type=\"(sssii)\" name=\"fileInfo\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoNetFileDbus\"/>\n"
"    </method>\n"
"    <method name=\"getPolicyByPkg\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"u\" name=\"uid\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"pkg\"/>\n"
"      <arg direction=\"out\" type=\"(sssii)\" name=\"pkgInfo\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoNetPkgDbus\"/>\n"
"    </method>\n"
"    <method name=\"getAllFilePolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"u\" name=\"uid\"/>\n"
"      <arg direction=\"out\" type=\"a(sssii)\" name=\"fileInfo\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoNetFileDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"getAllPkgPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"u\" name=\"uid\"/>\n"
"      <arg direction=\"out\" type=\"a(sssii)\" name=\"pkgInfo\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoNetPkgDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"addContainerPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"delContainerPolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"  </interface>\n"
        "")
public:
    // The parent is the object whose bus face this is; by Qt's ownership rules it also deletes the
    // adaptor.
    explicit VelmoNetAdaptor(QObject *parent);
    ~VelmoNetAdaptor() override;

public slots:
    // The answer is the number of records added, program and package ones together, or a negative
    // code. Paths that fail their test are skipped, so the number can be lower than the length of
    // the list.
    int addPolicyByMultiFile(uint uid, const QStringList &files, int status);
    // Success is 0 or 1, so callers have to test for a negative value and not for nonzero. A
    // program that belongs to a package gets a policy for the whole package.
    int addPolicyByFile(uint uid, const QString &file, int status);
    int addPolicyByMultiPkg(uint uid, const QStringList &pkgs, int status);
    // An empty package name is refused with -801, whereas the list form above skips empty names
    // and goes on.
    int addPolicyByPkg(uint uid, const QString &pkg, int status);
    // The answer is the number of records removed, or a negative code such as -2 when the store or
    // the plug-in fails.
    int delPolicyByMultiFile(uint uid, const QStringList &files);
    // Success is 0 or 2. For a program of a package this removes the package's policy, which
    // covers its other programs too.
    int delPolicyByFile(uint uid, const QString &file);
    int delPolicyByMultiPkg(uint uid, const QStringList &pkgs);
    int delPolicyByPkg(uint uid, const QString &pkg);
    // For a program of a package, 2 means that neither the program nor its package had a policy
    // and nothing was changed.
    int updatePolicyByFile(uint uid, const QString &file, int status);
    // Changes an existing package policy only; 2 means there is none, and it has to be added
    // first.
    int updatePolicyByPkg(uint uid, const QString &pkg, int status);
    int getPolicyByFile(uint uid, const QString &file, VelmoNetFileDbus &fileInfo);
    // 1 means found, 0 means no such policy and a negative value means failure; the service's own
    // update methods read the answer this way and use the record only after a 1.
    int getPolicyByPkg(uint uid, const QString &pkg, VelmoNetPkgDbus &pkgInfo);
    int getAllFilePolicy(uint uid, VelmoNetFileDbusVec &fileInfo);
    int getAllPkgPolicy(uint uid, VelmoNetPkgDbusVec &pkgInfo);
    // The two container methods are the only ones without a uid, so a caller cannot limit them to
    // one user.
    int addContainerPolicyByFile(const QString &file);
    int delContainerPolicyByFile(const QString &file);
};

#endif
