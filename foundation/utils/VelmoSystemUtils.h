#ifndef VELMO_SYSTEMUTILS_H
#define VELMO_SYSTEMUTILS_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// Stateless helpers shared by the daemon's services: path and number texts,
// package database queries, desktop files and icons, time texts and the
// environment of a process. Package queries block.
class VelmoSystemUtils
{
public:
    static bool isAbsolutePath(const std::string &path);
    static bool isAllDigits(const std::string &text);
    static int strToPid(const std::string &text);
    static bool startsWith(const std::string &text, const std::string &prefix);
    static bool endsWith(const std::string &text, const std::string &suffix);

    // Package database (librpm; the database that the rpm configuration
    // names), one look-up each: see VelmoPackageQuery for lists.
    static int checkPkgInstalled(const std::string &pkg);
    static std::string getPkgNameFromRpmName(const std::string &rpmName);
    static std::string getVersionByPkg(const std::string &pkg);
    static int getAllFileByPkg(const std::string &pkg, std::vector<std::string> &files);
    // The name of the package that owns the file (the rpm program's file
    // query), empty when none does.
    static std::string getPkgNameByFile(const std::string &path);

    // Through the rpm program.
    static int getAllInstalledPkgs(std::set<std::string> &pkgs);

    static std::string getDesktopFileByPkg(const std::string &pkg);
    static std::string getAppIconByPkg(const std::string &pkg);
    static std::string getKoNameFromPath(const std::string &path);

    static std::string getCurrentTime();
    static int64_t getTimeStamp(const std::string &timeText);

    static int getProcessEnv(int pid, std::map<std::string, std::string> &env);
    // The raw block of /proc/<pid>/environ (NUL-separated entries), read to
    // its end or up to a read error; false, without a log line, when it
    // cannot be opened.
    static bool readProcessEnvBlock(int pid, std::string &data);
    // The same through an open "/proc/<pid>" directory.
    static bool readProcessEnvBlockAt(int procDirFd, std::string &data);
};

// A run of package database look-ups with one transaction set (one open of
// the database), for lists: the answers, codes and log lines of each
// look-up are those of VelmoSystemUtils' function of the same name. The rpm
// configuration is read once per process, by the first look-up. Look-ups
// go one at a time process-wide: an object holds the package library from
// its first look-up to its end, so keep it for a loop of look-ups only
// (any thread; the walk threads ask too).
class VelmoPackageQuery
{
public:
    VelmoPackageQuery();
    ~VelmoPackageQuery();
    VelmoPackageQuery(const VelmoPackageQuery &) = delete;
    VelmoPackageQuery &operator=(const VelmoPackageQuery &) = delete;

    int checkPkgInstalled(const std::string &pkg);
    std::string getVersionByPkg(const std::string &pkg);
    int getAllFileByPkg(const std::string &pkg, std::vector<std::string> &files);
    std::string getPkgNameByFile(const std::string &path);
    std::string getDesktopFileByPkg(const std::string &pkg);
    std::string getAppIconByPkg(const std::string &pkg);

    // Each element's answer, in order, from one run.
    static std::vector<int> checkPkgsInstalled(const std::vector<std::string> &pkgs);
    static std::vector<std::string> getPkgNamesByFiles(const std::vector<std::string> &paths);

private:
    // The run's transaction set (made at the first look-up, after the
    // configuration), or null after the failure's log line under `func`.
    void *transactionSet(const char *func);
    // Matches `pkg` on the label index and hands the first header (null for
    // none) to `onHeader(ts, header, opened)`; false when the set or the
    // iterator could not be had. A name over 4,096 bytes is not looked up.
    bool withHeader(const char *func, const std::string &pkg, bool logIteratorFailure,
                    const std::function<void(void *, void *, bool)> &onHeader);

    bool m_locked = false;
    void *m_ts = nullptr;
};

#endif
