/*
 * Decides whether the process behind a D-Bus call may make it, and sorts that process into a
 * caller class. A call enters through checkInterfacePermission, which finds the process, tests its
 * environment and namespaces, binds its identity to the connection, and then applies the user and
 * authorisation checks. The verdict, class and cached identity answer travel in the CallerContext,
 * and a stack of these records lets a call made from inside another run under the outer caller's
 * identity. The status questions behind the user check go to other services through
 * invokeServiceMethod, which keeps looked-up slots in a table. Each record that was pushed has to
 * be taken off again with popCaller.
 */
#include "AppContext.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMetaObject>

#include "BaseService.h"
#include "BusPeerCache.h"
#include "CallerContext.h"
#include "ConnectionCheck.h"
#include "DbusManager.h"
#include "ProcessDir.h"
#include "ServiceManager.h"
#include "ServiceType.h"
#include "VelmoSystemUtils.h"
#include "velmo_unit_log.h"
#include "velmo_module_authorize.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "AppContext", "AppContext" };

namespace {

const char kCallerTablePath[] = "/etc/velmo/velmo_caller.json";
// A scene with exactly this name fills m_smToolPrograms (class 2); a scene with any other name, or
// none, goes to the common tools (class 1).
const char kSmToolScene[] = "sm_security_tool";
// While the adm3 mode is in force, this is the one uid that userPermission lets through; other
// callers then need an exempt program.
const unsigned int kSecurityAdminUid = 600;
const int kAdm3SubModule = 4;

// The platform's box-management tools: exempt from the user check like the
// programs below. Their install paths belong to the platform build.
const char *const kBoxManagementToolPrograms[6] = {
    "/usr/sbin/velmo-box-manager",
    "/usr/sbin/velmo-box-daemon",
    "/usr/bin/velmo-box-create",
    "/usr/bin/velmo-box-remove",
    "/usr/bin/velmo-box-mount",
    "/usr/bin/velmo-box-umount",
};

// Programs that pass the user check without further test.
const char *const kExemptProgramsBefore[] = {
    "/usr/sbin/nolt_auth",
    "/usr/sbin/qor-defender",
    "/usr/sbin/qor-defender-daemon",
};
const char kDisplayManagerProgram[] = "/usr/sbin/lightdm";

// Modules that a common security tool may not call while security-management
// mode is on: dev, file, kmod, execban, proc.
const int kCommonToolModules[] = {6, 2, 3, 11, 5};

// The presence of one of these names is enough to refuse a checked call with -504; the value is
// not looked at, so an empty one counts too.
const char *const kRiskyEnvNames[] = {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT"};

// The target of /proc/<pid>/ns/<kind> in link; false when it cannot be read
// or is empty.
bool readNamespaceLink(int pid, const char *kind, char *link, size_t size)
{
    char path[4096];
    snprintf(path, sizeof(path), "/proc/%d/ns/%s", pid, kind);
    // readlink writes no terminating NUL, so one byte is held back for the one added below. A
    // target longer than size - 1 would be cut without an error.
    const ssize_t n = readlink(path, link, size - 1);
    if (n <= 0)
        return false;
    link[n] = '\0';
    return true;
}

// ": <cause>" for a read that failed for want of resources (descriptors or
// memory), which says nothing about the caller; empty for any other error,
// whose line stays as it is.
std::string resourceCause(int error)
{
    // For example, EMFILE gives ": Too many open files", while EACCES gives an empty string.
    // Callers must pass errno before anything else can overwrite it.
    if (error == EMFILE || error == ENFILE || error == ENOMEM)
        return std::string(": ") + strerror(error);
    return std::string();
}

// Process 1's namespace links: they do not change while the daemon runs.
HostNamespaces &hostNamespaces()
{
    static HostNamespaces links;
    return links;
}

// Whether an entry of the environment block is named name: its text before
// the first '=' is name (entries without '=' name nothing).
bool environHasName(const std::string &data, const QByteArray &name)
{
    const size_t len = static_cast<size_t>(name.size());
    size_t start = 0;
    while (start < data.size()) {
        // The last entry may lack its NUL, in which case it runs to the end of the block.
        size_t end = data.find('\0', start);
        if (end == std::string::npos)
            end = data.size();
        // The length test comes first so that data[start + len] stays inside this entry. For
        // LD_AUDIT (len 8), "LD_AUDIT=x" has 10 characters and '=' at offset 8, so it matches;
        // "LD_AUDIT_X=1" has '_' there and does not.
        if (end - start > len && data[start + len] == '=' && data.compare(start, len, name.constData(), len) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

// Builds the one shared context on first use, with the system caller table. call_once keeps
// concurrent first calls from building two, and the object is never deleted, so pointers to it
// stay valid until the process ends.
AppContext *AppContext::instance()
{
    static std::once_flag once;
    static AppContext *context = nullptr;
    std::call_once(once, [] { context = new AppContext(QString::fromLatin1(kCallerTablePath)); });
    return context;
}

// A caller table that cannot be loaded is logged but does not stop construction: both tool sets
// then stay empty and callerTypeOfProgram answers -1 for every program. The exempt programs are
// built in and do not depend on the table.
AppContext::AppContext(const QString &callerTablePath)
    : m_callerTablePath(callerTablePath)
    , m_connections(new ConnectionCheck(
          [](const QString &name) { return DbusManager::instance()->getConnection(name); },
          *BusPeerCache::instance()))
{
    if (initSceneCallerProgram() != 0)
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "init scene caller program error");
    for (const char *p : kExemptProgramsBefore)
        m_exemptPrograms.insert(QString::fromUtf8(p));
    for (const char *p : kBoxManagementToolPrograms)
        m_exemptPrograms.insert(QString::fromUtf8(p));
    m_exemptPrograms.insert(QString::fromUtf8(kDisplayManagerProgram));
    for (int m : kCommonToolModules)
        m_commonToolModules.insert(m);
    for (const char *n : kRiskyEnvNames)
        m_riskyEnvNames.append(QString::fromLatin1(n));
}

AppContext::~AppContext() = default;

// Loads the tool programs by scene. Returns -100 when the table cannot be opened, -800 when it is
// not valid JSON or its root is not an object, and 0 otherwise. A missing "scene" array reads as
// an empty one, so it gives 0 with nothing added.
int AppContext::initSceneCallerProgram()
{
    QFile file(m_callerTablePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to open caller table [%s]: %s", qUtf8Printable(m_callerTablePath),
                qUtf8Printable(file.errorString()));
        return -100;
    }
    const QByteArray data = file.readAll();
    file.close();

    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to parse caller table: %s, offset %d", qUtf8Printable(err.errorString()), err.offset);
        return -800;
    }
    if (!doc.isObject()) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "The root element of JSON is not an object");
        return -800;
    }
    const QJsonArray scenes = doc.object().value(QStringLiteral("scene")).toArray();
    for (const QJsonValue &sceneValue : scenes) {
        const QJsonObject scene = sceneValue.toObject();
        const QString name = scene.value(QStringLiteral("name")).toString();
        const QJsonArray programs = scene.value(QStringLiteral("programs")).toArray();
        // Scenes sharing a name add to the same set, and a program listed twice is kept once.
        QSet<QString> &target = (name == QLatin1String(kSmToolScene)) ? m_smToolPrograms : m_commonToolPrograms;
        for (const QJsonValue &program : programs)
            target.insert(program.toString());
    }
    return 0;
}

// Returns an empty string when the link cannot be read, so two empty results do not mean that two
// processes share a namespace.
QString AppContext::getProcessNamespace(int pid, const QString &name)
{
    char link[4096];
    if (!readNamespaceLink(pid, name.toUtf8().constData(), link, sizeof(link)))
        return QString();
    return QString::fromUtf8(link);
}

bool AppContext::checkProcessInIsolatedNamespace(int pid)
{
    const ProcessDir dir(pid);
    return checkProcessInIsolatedNamespace(dir, pid);
}

// Compares the caller's user, mount and pid namespaces with those of process 1 and stops at the
// first difference. A link that cannot be read on either side counts as isolated, so the answer
// false means that all three were read and matched.
bool AppContext::checkProcessInIsolatedNamespace(const ProcessDir &dir, int pid)
{
    // The first name asks for the host's link, the second is the path inside the caller's process
    // directory.
    static const char *const kinds[][2] = {{"user", "ns/user"}, {"mnt", "ns/mnt"}, {"pid", "ns/pid"}};
    for (const auto &entry : kinds) {
        const char *kind = entry[0];
        std::string hostLink;
        char caller[4096];
        if (!hostNamespaces().link(kind, hostLink) || !dir.readLink(entry[1], caller, sizeof(caller))) {
            // errno is taken before the log call, which could change it.
            const std::string cause = resourceCause(errno);
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "[!] Failed to read namespace for PID:%d%s", pid, cause.c_str());
            return true;
        }
        const char *host = hostLink.c_str();
        // The link text holds the kind and the namespace's inode number, as in "mnt:[4026531841]",
        // so equal text means the same namespace.
        if (strcmp(host, caller) == 0)
            continue;
        if (strcmp(kind, "user") == 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "[!] Sandbox detected: User namespace mismatch. Host:%s, Caller:%s", host, caller);
        } else if (strcmp(kind, "mnt") == 0) {
            qWarning().noquote() << "[!] Sandbox detected: Mount namespace mismatch."
                                 << "Host:" << QString::fromUtf8(host) << "Caller:" << QString::fromUtf8(caller);
        } else {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "[!] Sandbox detected: Pid namespace mismatch. Host:%s, Caller:%s", host, caller);
        }
        return true;
    }
    return false;
}

// Supplies the permission id for a call that names none: module 3 gives 4, for example, and a
// module without its own case, such as 4, gives 10.
int AppContext::defaultPermissionId(int moduleId)
{
    switch (moduleId) {
    case 1: return 8;
    case 2: return 1;
    case 3: return 4;
    case 5: return 2;
    case 6: return 0;
    case 11: return 3;
    default: return 10;
    }
}

int AppContext::cachedPeerCount() const
{
    return m_connections->cachedPeerCount();
}

// The security-management set is asked first, so a program listed in both sets is class 2. -1
// means the table does not know the program.
int AppContext::callerTypeOfProgram(const QString &program) const
{
    if (m_smToolPrograms.contains(program))
        return 2;
    if (m_commonToolPrograms.contains(program))
        return 1;
    return -1;
}

// Answers whether the connection is held by the caller's own program, and remembers it in
// caller.identityBound: negative is not yet asked, 0 is no, 1 is yes. The costly question is thus
// put once per record, and shared with the enclosing call when both have the same pid.
bool AppContext::identityBound(CallerContext &caller, const ProcessDir *callerDir)
{
    // The record of the call this one runs in: the one below it on the
    // stack, or the top while it is not pushed yet.
    const int at = m_callerStack.indexOf(&caller);
    // With the stack [A, B], B at index 1 gets A, and A at index 0 gets none. A record not yet
    // pushed gets the top, B.
    CallerContext *outer = at < 0 ? currentCaller() : (at > 0 ? m_callerStack.at(at - 1) : nullptr);
    // An answer about another process must not be carried over.
    if (outer && outer->pid != caller.pid)
        outer = nullptr;
    if (caller.identityBound < 0 && outer)
        caller.identityBound = outer->identityBound;
    if (caller.identityBound < 0) {
        caller.identityBound = m_connections->connectionHeldByCaller(caller.connection, caller.sender, caller.pid,
                                                                     caller.program, callerDir)
                                   ? 1
                                   : 0;
        // Stored in the enclosing record too, so later nested calls for the same process find it
        // there.
        if (outer)
            outer->identityBound = caller.identityBound;
    }
    return caller.identityBound > 0;
}

// Lets the authorisation library set the class and then lowers an unproven 2 to 1. Only a change
// from -1 to 2 needs the test, because a class taken from the caller table was already bound to
// the identity in checkInterfacePermission.
int AppContext::classifyByAuthorisation(CallerContext &caller)
{
    const int before = caller.callerType;
    const int r = checkInterfaceAuthPermission(caller.pid, caller.permissionId, caller.permissionArg, caller.moduleId,
                                               &caller.callerType);
    // The library judges the process as it runs now: a security-management
    // class it grants holds only for a caller whose identity is its own.
    if (before == -1 && caller.callerType == 2 && !identityBound(caller))
        caller.callerType = 1;
    return r;
}

// Returns 0 when the call may go on, otherwise a code also stored in caller.result: -503 for a
// process that cannot be identified or read, -504 for a risky environment, -505 for isolation,
// -500 for the user, -501 and -502 for authorisation. The first three are returned before the
// record is pushed; the others leave it on the stack. popCaller ignores a record that is not
// there, so it can follow either outcome.
int AppContext::checkInterfacePermission(CallerContext &caller)
{
    auto fail = [&caller](int code) {
        caller.result = code;
        return code;
    };

    // Taken before this record is pushed; afterwards the top of the stack would be the record
    // itself.
    CallerContext *outer = currentCaller();
    // Every entry of the caller's process is read through one open
    // directory, so all of them belong to the same process.
    std::unique_ptr<ProcessDir> procDir;
    if (outer) {
        // A nested, in-process call runs for the outer caller.
        caller.uid = outer->uid;
        caller.pid = outer->pid;
        caller.program = outer->program;
    } else {
        BusPeer peer;
        QDBusConnection *bus = nullptr;
        if (!m_connections->lookupPeer(caller.connection, caller.sender, peer, bus))
            return fail(-503);
        caller.uid = peer.uid;
        caller.pid = peer.pid;

        procDir.reset(new ProcessDir(caller.pid));
        char path[4096];
        memset(path, 0, sizeof(path));
        int ret = procDir->readLink("exe", path, sizeof(path)) ? 0 : -1;
        if (ret != 0) {
            const std::string cause = resourceCause(errno);
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to get program path by pid [%d], ret=%d%s", caller.pid, ret,
                      cause.c_str());
            return fail(-503);
        }
        caller.program = QString::fromUtf8(path);
        m_connections->noteProgram(*bus, caller.sender, caller.program);

        if (caller.checkUser || caller.checkAuth) {
            // The names are looked for in the raw block; only when it cannot
            // be read does the shared reader run, for its own error report.
            std::string envBlock;
            std::map<std::string, std::string> env;
            const bool raw = VelmoSystemUtils::readProcessEnvBlockAt(procDir->fd(), envBlock);
            if (!raw) {
                // Saved here because the second reader may overwrite errno before the failure is
                // logged.
                const int rawError = errno;
                ret = VelmoSystemUtils::getProcessEnv(caller.pid, env);
                if (ret != 0) {
                    const std::string cause = resourceCause(rawError);
                    VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to get program env by pid [%d], ret=%d%s", caller.pid, ret,
                              cause.c_str());
                    return fail(-503);
                }
            }
            for (const QString &name : qAsConst(m_riskyEnvNames)) {
                const QByteArray key = name.toUtf8();
                // When the raw read failed but the second reader succeeded, the names are looked
                // up in its map instead.
                if (raw ? environHasName(envBlock, key) : env.count(key.toStdString()) != 0) {
                    VELMO_LOG(VELMO_LOG_ERROR, __func__, "%s: does not have permission, contains risk env[%s]", qUtf8Printable(caller.program),
                            key.constData());
                    return fail(-504);
                }
            }
            if (checkProcessInIsolatedNamespace(*procDir, caller.pid)) {
                VELMO_LOG(VELMO_LOG_ERROR, __func__, "%s: does not have permission, run in risk sandbox", qUtf8Printable(caller.program));
                return fail(-505);
            }
        }
    }

    // The environment, namespace, exemption and tool tests judge the process
    // as it runs now; they hold for the call only while every connection of
    // that process is held by that very program. A checked call pays for
    // that, and so does a tool class; reading calls without one ask nothing
    // more.
    const int tableType = callerTypeOfProgram(caller.program);
    // An unproven identity refuses a checked call outright. The answer is then cached in the
    // record, so asking again on the next line costs nothing.
    if ((caller.checkUser || caller.checkAuth) && !identityBound(caller, procDir.get()))
        return fail(-503);
    // For an unchecked call, an unproven identity only costs the caller its table class: a program
    // listed as class 2 goes on as -1 and is not refused.
    const bool tableTypeHolds = tableType == -1 || identityBound(caller, procDir.get());

    // Pushed before the user check because that check calls the status service directly in this
    // process; a permission check made in there then finds this record as its outer caller.
    pushCaller(&caller);
    caller.host = this;

    caller.callerType = tableTypeHolds ? tableType : -1;

    if (caller.checkUser) {
        if (checkInterfaceUserPermission(caller.uid, caller.program) != 0)
            return fail(-500);
    }
    if (caller.checkAuth) {
        const int r = classifyByAuthorisation(caller);
        if (r != 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "%s: Interface not authorized, no permission to call", qUtf8Printable(caller.program));
            return fail(-501);
        }
        // A class 1 caller of module 6 is refused here while the mode is on; the same caller of
        // module 1 passes, and so does a class 2 caller of either.
        if (caller.callerType == 1 && isSmEnabled() == 1 && m_commonToolModules.contains(caller.moduleId)) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "%s: sm mode is enabled, a common security tool may not call the interface of module [%s]",
                    qUtf8Printable(caller.program), qUtf8Printable(caller.module));
            return fail(-502);
        }
    } else if (isSmEnabled() == 1) {
        // Only to classify the caller; the answer is not looked at.
        classifyByAuthorisation(caller);
    }
    return 0;
}

int AppContext::checkInterfaceUserPermission(unsigned int uid, const QString &program)
{
    return userPermission(uid, program, true);
}

// Puts the same question as checkInterfaceUserPermission, but a refusal writes no line of its own
// to the log, for code that only wants to know.
bool AppContext::mayChangePolicy(unsigned int uid, const QString &program)
{
    return userPermission(uid, program, false) == 0;
}

// Returns 0 or -500. The order decides: exempt programs pass first, then the adm3 mode settles the
// matter by uid alone, and only outside that mode do root and the members of wheel pass. The log
// flag silences only the refusals reported here, not the messages of the status getters.
int AppContext::userPermission(unsigned int uid, const QString &program, bool log)
{
    if (m_exemptPrograms.contains(program))
        return 0;

    const int adm3 = getAdm3ModuleStatus();
    const int velmo = getVelmoModuleStatus();
    // Any nonzero velmo status counts as on, including the -600 that getVelmoModuleStatus returns
    // when it cannot ask.
    if (adm3 == 1 && velmo != 0) {
        if (uid == kSecurityAdminUid)
            return 0;
        if (log)
            VELMO_LOG(VELMO_LOG_ERROR, "checkInterfaceUserPermission", "%s: User [%d] does not have permission, 3adm is enabled, please login secadm account",
                qUtf8Printable(program), static_cast<int>(uid));
        // Root is refused here as well: in this mode uid 0 has no right of its own.
        return -500;
    }

    if (uid == 0)
        return 0;

    // sysconf gives -1 when it knows no limit; the minimum of 16384 covers that case too.
    long bufSize = sysconf(_SC_GETGR_R_SIZE_MAX);
    if (bufSize < 16384)
        bufSize = 16384;
    std::vector<char> grBuf(static_cast<size_t>(bufSize));
    struct group gr;
    struct group *grp = nullptr;
    int rc;
    // ERANGE means the buffer was too small. It doubles until the entry fits or it reaches 16 MiB;
    // from 16384 bytes that is at most ten doublings, after which the ERANGE is treated as a
    // failed lookup.
    while ((rc = getgrnam_r("wheel", &gr, grBuf.data(), grBuf.size(), &grp)) == ERANGE && grBuf.size() < (1u << 24))
        grBuf.resize(grBuf.size() * 2);
    // A group that does not exist gives rc 0 with a null grp, so both have to be tested.
    if (rc != 0 || !grp) {
        if (log)
            VELMO_LOG(VELMO_LOG_ERROR, "checkInterfaceUserPermission", "Failed to get group for %s: %s\n", "wheel", strerror(rc != 0 ? rc : (errno ? errno : ENOENT)));
        return -500;
    }

    long pwSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (pwSize < 16384)
        pwSize = 16384;
    std::vector<char> pwBuf(static_cast<size_t>(pwSize));
    struct passwd pw;
    struct passwd *pwp = nullptr;
    while ((rc = getpwuid_r(uid, &pw, pwBuf.data(), pwBuf.size(), &pwp)) == ERANGE && pwBuf.size() < (1u << 24))
        pwBuf.resize(pwBuf.size() * 2);
    if (rc != 0 || !pwp) {
        if (log)
            VELMO_LOG(VELMO_LOG_ERROR, "checkInterfaceUserPermission", "%s: User [%u] has no account entry, no permission to call the API", qUtf8Printable(program), uid);
        return -500;
    }
    // Membership goes by the names listed in the group entry; the account's primary group is not
    // consulted. The strings lie in grBuf and pwBuf, which must outlive this loop.
    for (char **member = grp->gr_mem; member && *member; ++member) {
        if (strcmp(*member, pwp->pw_name) == 0)
            return 0;
    }
    if (log)
        VELMO_LOG(VELMO_LOG_ERROR, "checkInterfaceUserPermission", "%s: User [%s] does not have permission to call the API", qUtf8Printable(program), pwp->pw_name);
    return -500;
}

// Asks the library about the process and completes the class. A failed library call is logged and
// counts as not granted, so a caller still unclassified becomes class 1, not 2.
int AppContext::checkInterfaceAuthPermission(int pid, int permissionId, int permissionArg, int moduleId,
                                             int *callerType)
{
    // Zero is a valid explicit id; only a negative one takes the module's default. Thus -1 with
    // module 2 asks for permission 1.
    const int id = permissionId >= 0 ? permissionId : defaultPermissionId(moduleId);
    int result = -1;
    int ret = lpx_get_permission_bypid(pid, id, &result, permissionArg, moduleId, callerType);
    if (ret != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "check sm interface auth failed, ret=%d", ret);
        result = 0;
    }
    // Applies only when neither the caller table nor the library has set a class.
    if (callerType && *callerType == -1)
        *callerType = (result == 1) ? 2 : 1;
    return 0;
}

// Calls a slot of another service by name. Returns false when the service is absent or the call
// fails, and callers then must not rely on the return argument.
bool AppContext::invokeServiceMethod(int serviceType, const char *method, QGenericReturnArgument ret,
                                     QGenericArgument val0, QGenericArgument val1, QGenericArgument val2,
                                     QGenericArgument val3, QGenericArgument val4, QGenericArgument val5,
                                     QGenericArgument val6, QGenericArgument val7, QGenericArgument val8,
                                     QGenericArgument val9)
{
    BaseService *service = ServiceManager::instance()->getService(serviceType);
    if (!service)
        return false;
    // The slot is looked up once per class, method and argument types.
    const QGenericArgument args[] = {val0, val1, val2, val3, val4, val5, val6, val7, val8, val9};
    QByteArray signature(method);
    signature += '(';
    // An argument left at its default has no name and ends the list. One int for
    // getSubModuleStatus gives "getSubModuleStatus(int)"; no arguments give "getVelmoStatus()".
    for (int i = 0; i < 10 && args[i].name(); ++i) {
        if (i > 0)
            signature += ',';
        signature += args[i].name();
    }
    signature += ')';
    const QMetaObject *meta = service->metaObject();
    // The class is part of the key because two services may have slots with the same signature but
    // different method entries.
    const SlotKey key{meta, signature};
    auto it = m_slots.constFind(key);
    if (it == m_slots.constEnd()) {
        int index = meta->indexOfMethod(signature.constData());
        // The second try handles spellings that Qt stores differently, such as "const QString &"
        // for "QString". The result is kept under the spelling first used, so the next such call
        // finds it directly.
        if (index < 0)
            index = meta->indexOfMethod(QMetaObject::normalizedSignature(signature.constData()).constData());
        if (index < 0) {
            // Not there: Qt's own look-up reports it.
            return QMetaObject::invokeMethod(service, method, Qt::AutoConnection, ret, val0, val1, val2, val3, val4,
                                             val5, val6, val7, val8, val9);
        }
        it = m_slots.insert(key, meta->method(index));
    }
    // Every service lives on the main thread, so this is a direct call: no
    // event loop runs inside it.
    return it.value().invoke(service, Qt::AutoConnection, ret, val0, val1, val2, val3, val4, val5, val6, val7, val8,
                             val9);
}

CallerContext *AppContext::currentCaller()
{
    return m_callerStack.isEmpty() ? nullptr : m_callerStack.last();
}

// Pushing a record twice leaves it at its first position. Returns the depth of the stack.
int AppContext::pushCaller(CallerContext *caller)
{
    if (!m_callerStack.contains(caller))
        m_callerStack.append(caller);
    return m_callerStack.size();
}

// Removes the record wherever it stands, so records need not be popped in reverse order. The stack
// holds bare pointers: a record must be popped before it is destroyed.
void AppContext::popCaller(CallerContext *caller)
{
    const int i = m_callerStack.indexOf(caller);
    if (i >= 0)
        m_callerStack.remove(i);
}

int AppContext::isSmEnabled()
{
    return lpx_check_sm_enable();
}

// Returns the status as the service reports it, or -600 when the service could not be called, so a
// caller has to compare with the exact value it wants.
int AppContext::getAdm3ModuleStatus()
{
    VELMO_LOG(VELMO_LOG_DEBUG, __func__, "before invoke getSubModuleStatus");
    int out0 = 0;
    if (!invokeServiceMethod(SERVICE_TYPE_STATUS, "getSubModuleStatus", Q_RETURN_ARG(int, out0),
                             Q_ARG(int, kAdm3SubModule))) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get adm3 module status error");
        return -600;
    }
    VELMO_LOG(VELMO_LOG_DEBUG, __func__, "after invoke getSubModuleStatus, out0==%d", out0);
    return out0;
}

int AppContext::getVelmoModuleStatus()
{
    int out0 = 0;
    if (!invokeServiceMethod(SERVICE_TYPE_STATUS, "getVelmoStatus", Q_RETURN_ARG(int, out0))) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get velmo status error");
        return -600;
    }
    return out0;
}
