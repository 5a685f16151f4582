/*
 * Declares the D-Bus contract of the exec service twice over: as introspection XML that clients
 * read, and as public slots that QtDBus calls. The two must agree in name, argument order and
 * type. The int a slot returns is the first "out" argument, numbered 0, so a reference parameter
 * that follows is Out1, and its annotation tells Qt tools which C++ type stands for a signature
 * such as (sssiii), three strings and three ints. Those custom types must be registered with
 * QtDBus before they can cross the bus, while QString, QStringList and int need no annotation.
 */
#ifndef VELMO_EXEC_ADAPTOR_H
#define VELMO_EXEC_ADAPTOR_H

#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QString>
#include <QStringList>

#include "VelmoDbusTypes.h"

// Bus face of the exec service: every slot forwards by name to the
// service's slot of the same name (see DbusAdaptorForward.h).
class VelmoExecAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tarun.velmo.exec")
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"com.tarun.velmo.exec\">\n"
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
"    <method name=\"updatePolicyByMultiFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"as\" name=\"files\"/>\n"
"    </method>\n"
"    <method name=\"updatePolicyByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"getWhitelistByFile\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"      <arg direction=\"out\" type=\"(sssiii)\" name=\"whitelist\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoExecWhiteListDbus\"/>\n"
"    </method>\n"
"    <method name=\"getWhitelistByKey\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"key\"/>\n"
"      <arg direction=\"out\" type=\"a(sssiii)\" name=\"whitelists\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoExecWhiteListDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"getWhitelistByDir\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"dir\"/>\n"
"      <arg direction=\"out\" type=\"a(sssiii)\" name=\"whitelists\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoExecWhiteListDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"getWhitelistByPkg\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"pkg\"/>\n"
"      <arg direction=\"out\" type=\"a(sssiii)\" name=\"whitelists\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoExecWhiteListDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"getAllWhitelist\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"out\" type=\"a(sssiii)\" name=\"whitelists\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoExecWhiteListDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"checkFileInPolicy\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"getWhitelistByStatus\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"status\"/>\n"
"      <arg direction=\"out\" type=\"a(sssiii)\" name=\"whitelists\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoExecWhiteListDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"getWhitelistByFileType\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"i\" name=\"fileType\"/>\n"
"      <arg direction=\"out\" type=\"a(sssiii)\" name=\"whitelists\"/>\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"VelmoExecWhiteListDbusVec\"/>\n"
"    </method>\n"
"    <method name=\"getFileXattr\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"      <arg direction=\"out\" type=\"s\" name=\"label\"/>\n"
"    </method>\n"
"    <method name=\"setFileXattr\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"removeFileXattr\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"file\"/>\n"
"    </method>\n"
"    <method name=\"setDirXattr\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"dir\"/>\n"
"    </method>\n"
"    <method name=\"removeDirXattr\">\n"
"      <arg direction=\"out\" type=\"i\"/>\n"
"      <arg direction=\"in\" type=\"s\" name=\"dir\"/>\n"
"    </method>\n"
"  </interface>\n"
        "")
public:
    // Create it with new on the service object, since Qt expects adaptors to live on the heap and
    // removes them with their parent.
    explicit VelmoExecAdaptor(QObject *parent);
    ~VelmoExecAdaptor() override;

public slots:
    // Bad entries in a longer list are dropped and the rest still goes to the model: with three
    // files of which one is missing, two are added. An empty list gives -801, and a list in which
    // no file is left gives 0.
    int addPolicyByMultiFile(const QStringList &files);
    // Handled as a list of one, where a rejection becomes the answer: a file whose type needs no
    // control gives 3, and one whose type cannot be parsed gives -100. A link is judged by its
    // target but is itself what gets added.
    int addPolicyByFile(const QString &file);
    // Directories are expanded into the files found below them, and for a link the target is
    // added, unlike in the file methods.
    int addPolicyByMultiDir(const QStringList &dirs);
    // Skipped files inside the directory do not change the answer, so a valid directory holding
    // nothing to control gives 0, not an error.
    int addPolicyByDir(const QString &dir);
    // A package that is not installed counts as -200 and one whose file list cannot be read as
    // -202; either is returned only when it was the single package asked for.
    int addPolicyByMultiPkg(const QStringList &pkgs);
    int addPolicyByPkg(const QString &pkg);
    int delPolicyByMultiFile(const QStringList &files);
    // A single file that passes the type check but is not in the whitelist gives 2, and the model
    // is not called.
    int delPolicyByFile(const QString &file);
    // Files found that are not in the whitelist are left out before the model is asked to delete.
    int delPolicyByMultiDir(const QStringList &dirs);
    int delPolicyByDir(const QString &dir);
    // Unlike the file and directory forms, the package form does not look up the whitelist first;
    // it sends the model whatever files of a controlled type the packages list.
    int delPolicyByMultiPkg(const QStringList &pkgs);
    int delPolicyByPkg(const QString &pkg);
    // Updating exists for files only: the service refuses OPE_UPDATE for directories and packages
    // with -801.
    int updatePolicyByMultiFile(const QStringList &files);
    int updatePolicyByFile(const QString &file);
    // QtDBus treats a non-const reference parameter as an output, and outputs must come after the
    // inputs.
    int getWhitelistByFile(const QString &file, VelmoExecWhiteListDbus &whitelist);
    int getWhitelistByKey(const QString &key, VelmoExecWhiteListDbusVec &whitelists);
    // Lists the controlled files below dir that the caller's own rights can reach, including those
    // not in the whitelist, which appear with status 4 and dtype -1. A reply too large for the bus
    // is refused with -4.
    int getWhitelistByDir(const QString &dir, VelmoExecWhiteListDbusVec &whitelists);
    // Shows a package's files in the package's order and leaves out links; unlisted files appear
    // with status 4, as in the directory view. It gives -200 or -202 for the package failures and
    // -4 if the whitelist cannot be loaded.
    int getWhitelistByPkg(const QString &pkg, VelmoExecWhiteListDbusVec &whitelists);
    int getAllWhitelist(VelmoExecWhiteListDbusVec &whitelists);
    // The answer is more than a yes or no code: the service's own callers take a value above 0 as
    // listed and 0 or less as not listed.
    int checkFileInPolicy(const QString &file);
    int getWhitelistByStatus(int status, VelmoExecWhiteListDbusVec &whitelists);
    int getWhitelistByFileType(int fileType, VelmoExecWhiteListDbusVec &whitelists);
    // Here label is a plain string, so the XML needs no type annotation for it.
    int getFileXattr(const QString &file, QString &label);
    int setFileXattr(const QString &file);
    int removeFileXattr(const QString &file);
    int setDirXattr(const QString &dir);
    // A new slot needs a matching method element in the XML above, or introspecting clients will
    // not see it.
    int removeDirXattr(const QString &dir);
};

#endif
