/*
 * Looks up packages in the rpm database and handles the small texts around it: paths, pids, times,
 * kernel module names and process environments. Package look-ups share one path: the first one on
 * a VelmoPackageQuery takes the process-wide lock, reads the configuration if needed and creates
 * the transaction set, and the destructor releases set and lock. The single look-up functions of
 * VelmoSystemUtils use a temporary query object, while the list functions keep one for their whole
 * loop. The remaining helpers need no lock and hold no state between calls.
 */
#include "VelmoSystemUtils.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>

// GIO first: its headers use the word that Qt defines as "signals".
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <rpm/header.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmfileutil.h>
#include <rpm/rpmfi.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmts.h>

#include "velmo_unit_log.h"
#include "velmo_system_utils.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "utils", "foundation/utils/VelmoSystemUtils" };

namespace {

// The longest package name (or label) looked up. The package library copies
// the name onto the stack of the thread that asks (a walk's thread has 8 MiB
// of it); no package has a name anywhere near this.
constexpr size_t kPackageNameBytes = 4096;

// The package library's configuration is process-wide: it is read once, by
// the first look-up that needs it, and kept (a failed read is logged and
// tried again by the next look-up). Look-ups go one at a time, whichever
// thread asks (the daemon reads packages' file lists on its walk threads
// too); this lock guards the configuration and every transaction set. A
// look-up made inside another run on the same thread takes it again.
std::recursive_mutex &packageLibraryLock()
{
    // Constructed by the first call, which C++ makes thread-safe, so the lock does not depend on
    // the order in which static objects are set up.
    static std::recursive_mutex lock;
    return lock;
}

// Under packageLibraryLock().
bool packageConfigurationRead(const char *func)
{
    // A plain bool is enough because callers hold the lock.
    static bool read = false;
    if (read)
        return true;
    if (rpmReadConfigFiles(nullptr, nullptr) != 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "Failed to read RPM config files");
        // Drops what a partial read left behind, so that the next attempt starts afresh.
        rpmFreeRpmrc();
        return false;
    }
    read = true;
    return true;
}

} // namespace

VelmoPackageQuery::VelmoPackageQuery() = default;

// The set goes before the unlock because the lock guards every transaction set. m_locked is tested
// apart from m_ts: after a failed configuration read the lock is held although there is no set. A
// recursive mutex must be unlocked by the thread that locked it, so an object has to end on the
// thread that made its first look-up.
VelmoPackageQuery::~VelmoPackageQuery()
{
    if (m_ts)
        rpmtsFree(static_cast<rpmts>(m_ts));
    if (m_locked)
        packageLibraryLock().unlock();
}

void *VelmoPackageQuery::transactionSet(const char *func)
{
    // Locked once per object however many look-ups follow, which matches the single unlock in the
    // destructor.
    if (!m_locked) {
        packageLibraryLock().lock();
        m_locked = true;
    }
    if (m_ts)
        return m_ts;
    if (!packageConfigurationRead(func))
        return nullptr;
    rpmts ts = rpmtsCreate();
    if (!ts) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "Failed to create transaction set");
        return nullptr;
    }
    // Turns off digest and signature checks for the headers read through this set; the look-ups
    // only take tags and file lists from them.
    rpmtsSetVSFlags(ts, _RPMVSF_NODIGESTS | _RPMVSF_NOSIGNATURES);
    m_ts = ts;
    return m_ts;
}

// The callback is not run when the name is too long or there is no set, so callers preset their
// result to the failure value. Otherwise it runs exactly once: with opened false when there is no
// iterator, or with opened true and the first header, which may still be null.
bool VelmoPackageQuery::withHeader(const char *func, const std::string &pkg, bool logIteratorFailure,
                                   const std::function<void(void *, void *, bool)> &onHeader)
{
    if (pkg.size() > kPackageNameBytes) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "package name of %zu bytes not looked up: longer than %zu bytes", pkg.size(),
                  kPackageNameBytes);
        return false;
    }
    rpmts ts = static_cast<rpmts>(transactionSet(func));
    if (!ts)
        return false;
    // The label index takes a name alone or with version and release, so "bash" and "bash-5.1" can
    // both match. The key length 0 lets the library measure the text itself.
    rpmdbMatchIterator mi = rpmtsInitIterator(ts, RPMDBI_LABEL, pkg.c_str(), 0);
    if (!mi) {
        // No match and an empty database look the same here.
        if (logIteratorFailure)
            VELMO_LOG(VELMO_LOG_ERROR, func, "Failed to initialize iterator");
        onHeader(ts, nullptr, false);
        return false;
    }
    // Only the first match is used, also when several versions of a package are installed side by
    // side.
    Header h = rpmdbNextIterator(mi);
    // The header belongs to the iterator and ends with it, so a callback must copy what it wants
    // to keep.
    onHeader(ts, h, true);
    rpmdbFreeIterator(mi);
    return true;
}

// Gives 0 for a failed look-up as well as for a package that is not installed; the two differ only
// in the log.
int VelmoPackageQuery::checkPkgInstalled(const std::string &pkg)
{
    bool found = false;
    withHeader("checkPkgInstalled", pkg, false, [&](void *, void *h, bool) { found = (h != nullptr); });
    return found ? 1 : 0;
}

std::string VelmoPackageQuery::getVersionByPkg(const std::string &pkg)
{
    const char *const func = "getVersionByPkg";
    std::string version;
    withHeader(func, pkg, true, [&](void *, void *h, bool opened) {
        // withHeader has already logged this case, so a second line is avoided.
        if (!opened)
            return;
        if (!h) {
            VELMO_LOG(VELMO_LOG_ERROR, func, "package [%s] not found", pkg.c_str());
            return;
        }
        const char *v = headerGetString(static_cast<Header>(h), RPMTAG_VERSION);
        if (v)
            version = v;
    });
    return version;
}

// Paths are appended and files is not cleared first. The result stays -1 until the list has been
// walked.
int VelmoPackageQuery::getAllFileByPkg(const std::string &pkg, std::vector<std::string> &files)
{
    if (pkg.empty())
        return -1;
    const char *const func = "getAllFileByPkg";
    int ret = -1;
    withHeader(func, pkg, false, [&](void *ts, void *h, bool) {
        if (!h) {
            VELMO_LOG(VELMO_LOG_ERROR, func, "获取软件包[%s]中所有文件失败", pkg.c_str());
            return;
        }
        rpmfi fi = rpmfiNew(static_cast<rpmts>(ts), static_cast<Header>(h), RPMTAG_BASENAMES, RPMFI_FLAGS_QUERY);
        if (!fi) {
            VELMO_LOG(VELMO_LOG_ERROR, func, "获取软件包[%s]中所有文件失败", pkg.c_str());
            return;
        }
        // Places the cursor before the first file, so that the first rpmfiNext gives index 0; a
        // negative index ends the loop.
        fi = rpmfiInit(fi, 0);
        while (rpmfiNext(fi) >= 0) {
            const char *fn = rpmfiFN(fi);
            if (fn)
                files.emplace_back(fn);
        }
        rpmfiFree(fi);
        ret = 0;
    });
    return ret;
}

// Takes the first match in the package's own file order. Only the start and the end of the path
// are tested, so an entry in a subdirectory of the applications directory counts too.
std::string VelmoPackageQuery::getDesktopFileByPkg(const std::string &pkg)
{
    std::vector<std::string> files;
    if (pkg.empty() || getAllFileByPkg(pkg, files) != 0)
        return std::string();
    // This package needs one particular entry: its other desktop files are passed over, and the
    // result is empty when none has the wanted text in its path.
    const bool wps = (pkg == "wps-office");
    for (const std::string &f : files) {
        if (!VelmoSystemUtils::startsWith(f, "/usr/share/applications/") || !VelmoSystemUtils::endsWith(f, ".desktop"))
            continue;
        if (wps && f.find("wps-office-prometheus") == std::string::npos)
            continue;
        return f;
    }
    return std::string();
}

std::string VelmoPackageQuery::getAppIconByPkg(const std::string &pkg)
{
    std::string desktop = getDesktopFileByPkg(pkg);
    if (desktop.empty())
        return std::string();
    GDesktopAppInfo *info = g_desktop_app_info_new_from_filename(desktop.c_str());
    if (!info) {
        VELMO_LOG(VELMO_LOG_ERROR, "getAppIconByPkg", "%s", ("加载desktop文件失败: " + desktop).c_str());
        return std::string();
    }
    std::string result;
    // The icon is borrowed from info and is not released here; the text made from it is a new
    // string and must be freed. A themed icon with one name gives that name, a file icon gives its
    // path.
    GIcon *icon = g_app_info_get_icon(G_APP_INFO(info));
    if (icon) {
        gchar *text = g_icon_to_string(icon);
        if (text) {
            result = text;
            g_free(text);
        }
    }
    g_object_unref(info);
    return result;
}

std::string VelmoPackageQuery::getPkgNameByFile(const std::string &path)
{
    // The file as the rpm program's query of a file takes it: a text of dots
    // and slashes alone through realpath, a relative one under the working
    // directory, then cleaned of repeated slashes and "." parts. An empty
    // text names no file.
    if (path.empty())
        return std::string();
    std::string fn;
    // Covers texts such as "/" or "..". When realpath fails, the text is used as it stands, and
    // free accepts the null.
    if (path.find_first_not_of("./") == std::string::npos) {
        char *real = realpath(path.c_str(), nullptr);
        fn = real ? real : path;
        free(real);
    } else if (path[0] != '/') {
        char *cwd = rpmGetCwd();
        fn = std::string(cwd ? cwd : "") + "/" + path;
        free(cwd);
    } else {
        fn = path;
    }
    // rpmCleanPath edits its argument in place, so it gets a writable, NUL-terminated copy.
    std::vector<char> clean(fn.begin(), fn.end());
    clean.push_back('\0');
    rpmCleanPath(clean.data());

    // Asked for only after the path is worked out, so an empty path never takes the lock.
    rpmts ts = static_cast<rpmts>(transactionSet("getPkgNameByFile"));
    if (!ts)
        return std::string();
    // The owners of the installed file, else the packages that provide the
    // path as a capability; the first one counts.
    rpmdbMatchIterator mi = rpmtsInitIterator(ts, RPMDBI_INSTFILENAMES, clean.data(), 0);
    if (!mi)
        mi = rpmtsInitIterator(ts, RPMDBI_PROVIDENAME, clean.data(), 0);
    if (!mi)
        return std::string();
    std::string name;
    if (Header h = rpmdbNextIterator(mi)) {
        const char *n = headerGetString(h, RPMTAG_NAME);
        if (n)
            name = n;
    }
    rpmdbFreeIterator(mi);
    return name;
}

// Uses its own query object, so the lock is held until the whole list is done and other threads'
// look-ups wait that long. Results match pkgs index by index.
std::vector<int> VelmoPackageQuery::checkPkgsInstalled(const std::vector<std::string> &pkgs)
{
    std::vector<int> installed;
    installed.reserve(pkgs.size());
    VelmoPackageQuery query;
    for (const std::string &pkg : pkgs)
        installed.push_back(query.checkPkgInstalled(pkg));
    return installed;
}

// A path without an owner adds an empty string, which keeps the result aligned with paths.
std::vector<std::string> VelmoPackageQuery::getPkgNamesByFiles(const std::vector<std::string> &paths)
{
    std::vector<std::string> names;
    names.reserve(paths.size());
    VelmoPackageQuery query;
    for (const std::string &path : paths)
        names.push_back(query.getPkgNameByFile(path));
    return names;
}

bool VelmoSystemUtils::isAbsolutePath(const std::string &path)
{
    return !path.empty() && path[0] == '/';
}

// Only ASCII digits count; a sign or a space gives false. The length is not limited, so true does
// not mean that the number fits an int.
bool VelmoSystemUtils::isAllDigits(const std::string &text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

int VelmoSystemUtils::strToPid(const std::string &text)
{
    const char *s = text.c_str();
    char *end = nullptr;
    errno = 0;
    long v = strtol(s, &end, 10);
    // The unsigned cast checks both ends of the range at once: "-1" becomes a huge value and is
    // refused, "2147483647" passes and "2147483648" does not. Text after the number, as in "12a",
    // leaves end before the NUL and is refused.
    if (errno != ERANGE && end && *end == '\0' && static_cast<unsigned long>(v) <= 2147483647UL)
        return static_cast<int>(v);
    VELMO_LOG(VELMO_LOG_ERROR, __func__, "Invalid input or out of pid_t range");
    return -1;
}

bool VelmoSystemUtils::startsWith(const std::string &text, const std::string &prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool VelmoSystemUtils::endsWith(const std::string &text, const std::string &suffix)
{
    // The size test must come first: with a longer suffix the subtraction would wrap round and
    // compare would throw.
    return text.size() >= suffix.size()
        && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int VelmoSystemUtils::checkPkgInstalled(const std::string &pkg)
{
    return VelmoPackageQuery().checkPkgInstalled(pkg);
}

// Works on the text alone, without the database. "gcc-c++-11.4-2.x86_64" loses ".x86_64" at the
// last dot, then "-2" and "-11.4" at the last two dashes, which leaves "gcc-c++". Cutting from the
// right keeps dashes inside the name. A text without a dot or with fewer than two dashes before it
// gives an empty string.
std::string VelmoSystemUtils::getPkgNameFromRpmName(const std::string &rpmName)
{
    if (rpmName.empty())
        return std::string();
    size_t dot = rpmName.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    std::string s = rpmName.substr(0, dot);
    for (int i = 0; i < 2; ++i) {
        size_t dash = s.rfind('-');
        if (dash == std::string::npos)
            return std::string();
        s = s.substr(0, dash);
    }
    return s;
}

std::string VelmoSystemUtils::getVersionByPkg(const std::string &pkg)
{
    return VelmoPackageQuery().getVersionByPkg(pkg);
}

int VelmoSystemUtils::getAllFileByPkg(const std::string &pkg, std::vector<std::string> &files)
{
    return VelmoPackageQuery().getAllFileByPkg(pkg, files);
}

int VelmoSystemUtils::getAllInstalledPkgs(std::set<std::string> &pkgs)
{
    FILE *fp = popen("rpm -qa --qf '%{NAME}\\n' 2>/dev/null", "r");
    if (!fp)
        return -1;
    char line[4096];
    while (fgets(line, sizeof(line), fp)) {
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n')
            line[--n] = '\0';
        if (n == 0)
            continue;
        // The set merges the repeated names of packages installed in several versions.
        pkgs.insert(line);
    }
    pclose(fp);
    return 0;
}

std::string VelmoSystemUtils::getPkgNameByFile(const std::string &path)
{
    return VelmoPackageQuery().getPkgNameByFile(path);
}

std::string VelmoSystemUtils::getDesktopFileByPkg(const std::string &pkg)
{
    return VelmoPackageQuery().getDesktopFileByPkg(pkg);
}

std::string VelmoSystemUtils::getAppIconByPkg(const std::string &pkg)
{
    return VelmoPackageQuery().getAppIconByPkg(pkg);
}

std::string VelmoSystemUtils::getKoNameFromPath(const std::string &path)
{
    // The returned text is owned here and is freed once it has been copied.
    char *name = velmo_get_ko_name_from_path(path.c_str());
    if (!name)
        return std::string();
    std::string result(name);
    free(name);
    return result;
}

std::string VelmoSystemUtils::getCurrentTime()
{
    setlocale(LC_ALL, "");
    time_t now = time(nullptr);
    if (now < 0)
        return std::string();
    struct tm tmv;
    memset(&tmv, 0, sizeof(tmv));
    if (!localtime_r(&now, &tmv))
        return std::string();
    char buf[125];
    memset(buf, 0, sizeof(buf));
    strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tmv);
    return std::string(buf);
}

// The fields are counted as UTC, with no time zone applied, whereas getCurrentTime writes local
// time.
int64_t VelmoSystemUtils::getTimeStamp(const std::string &timeText)
{
    // Fields the text does not supply count as 0.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    sscanf(timeText.c_str(), "%4d-%2d-%2d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
    // The log line below shows the fields as read, but year is changed on the way.
    const int y0 = year, mo0 = month, d0 = day, h0 = hour, mi0 = minute, s0 = second;
    // Counts months from March, so that the leap day falls at the end of the year: March becomes
    // 1, while January and February become 11 and 12 of the year before.
    int m = month - 2;
    if (m <= 0) {
        m += 12;
        year -= 1;
    }
    const unsigned int uy = static_cast<unsigned int>(year);
    // Days since 1970-01-01. That date itself has m = 11 and year 1969: 492 - 19 + 4 leap days,
    // 336 for the months, 1 for the day and 718685 for the years make 719499, so the result is 0.
    int64_t days = static_cast<int64_t>(uy / 4) - uy / 100 + uy / 400 + 367 * m / 12 + day
        + static_cast<int64_t>(uy) * 365 - 719499;
    int64_t result = ((days * 24 + hour) * 60 + minute) * 60 + second;
    // The value is logged but still returned; 1969-12-31 23:59:59 gives it as well.
    if (result == -1)
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "mymktime error time: %4d-%2d-%2d %d:%d:%d\n", y0, mo0, d0, h0, mi0, s0);
    return result;
}

namespace {

// The whole of fd (closed here) appended to data; false, with errno set,
// when fd is -1 or a read fails (a part of the file would be missing).
bool readWholeFile(int fd, std::string &data)
{
    if (fd < 0)
        return false;
    char buf[8192];
    int error = 0;
    // Reads until the end instead of asking for the size first, because procfs reports a size of 0
    // for such files.
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0) {
            data.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        break; // the end (a process that went away mid-read ends its environment here)
    }
    close(fd);
    // close may change errno, so the read's own error is put back after it; a complete read leaves
    // 0.
    errno = error;
    return error == 0;
}

} // namespace

bool VelmoSystemUtils::readProcessEnvBlock(int pid, std::string &data)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/environ";
    return readWholeFile(open(path.c_str(), O_RDONLY | O_CLOEXEC), data);
}

bool VelmoSystemUtils::readProcessEnvBlockAt(int procDirFd, std::string &data)
{
    // The test also keeps out AT_FDCWD, which is negative and would make openat look in the
    // working directory. An open directory stays tied to its process, even if the pid is given to
    // another one later.
    return procDirFd >= 0 && readWholeFile(openat(procDirFd, "environ", O_RDONLY | O_CLOEXEC), data);
}

// Entries are merged into env, which is not cleared; a name that is already there gets the new
// value, so the last duplicate in the block wins.
int VelmoSystemUtils::getProcessEnv(int pid, std::map<std::string, std::string> &env)
{
    std::string data;
    if (!readProcessEnvBlock(pid, data)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to open file: %s", ("/proc/" + std::to_string(pid) + "/environ").c_str());
        return -1;
    }
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\0', start);
        // The last entry may lack its NUL; it then runs to the end of the data, and the next start
        // lies past the end and stops the loop.
        if (end == std::string::npos)
            end = data.size();
        const std::string piece = data.substr(start, end - start);
        // Splits at the first "=", so "A=b=c" gives "A" the value "b=c". Pieces without "=" are
        // skipped.
        size_t eq = piece.find('=');
        if (eq != std::string::npos)
            env[piece.substr(0, eq)] = piece.substr(eq + 1);
        start = end + 1;
    }
    return 0;
}
