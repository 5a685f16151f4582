#ifndef VELMO_SYSTEMUTILS_H
#define VELMO_SYSTEMUTILS_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Stateless helpers shared by the daemon's services: path and number texts,
// package database queries, desktop files and icons, time texts and the
// environment of a process. Main thread only; package queries block.
class VelmoSystemUtils
{
public:
    static bool isAbsolutePath(const std::string &path);
    static bool isAllDigits(const std::string &text);
    static int strToPid(const std::string &text);
    static bool startsWith(const std::string &text, const std::string &prefix);
    static bool endsWith(const std::string &text, const std::string &suffix);

    // Package database (librpm; the database that the rpm configuration names).
    static int checkPkgInstalled(const std::string &pkg);
    static std::string getPkgNameFromRpmName(const std::string &rpmName);
    static std::string getVersionByPkg(const std::string &pkg);
    static int getAllFileByPkg(const std::string &pkg, std::vector<std::string> &files);

    // Through the rpm program.
    static int getAllInstalledPkgs(std::set<std::string> &pkgs);
    static std::string getPkgNameByFile(const std::string &path);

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

#endif
