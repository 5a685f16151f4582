// Fixtures of the status tests in the test world: files at their production
// paths (the world's root is a throw-away overlay), fake kernel files, the
// recording setenforce, the systemctl hook and the signature library.
#ifndef VELMO_TESTS_STATUS_WORLD_H
#define VELMO_TESTS_STATUS_WORLD_H

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "WorldFiles.h"
#include "WorldShell.h"

namespace status_world {

namespace fs = std::filesystem;

using velmo_test::exists;
using velmo_test::inWorld;
using velmo_test::kDaemonLog;
using velmo_test::LogTail;
using velmo_test::readFile;
using velmo_test::run;
using velmo_test::writeFile;

inline void removePath(const std::string &path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

// "/proc/kallsyms" shows the content of a file of ours; "/sys/fs",
// "/sys/module", "/sys/firmware" (no EFI) and "/boot" are empty tmpfs mounts
// the tests fill.
inline bool fakeKernelFiles()
{
    writeFile("/run/velmo-kallsyms", "");
    std::error_code ec;
    fs::create_directories("/boot", ec);
    return mount("/run/velmo-kallsyms", "/proc/kallsyms", nullptr, MS_BIND, nullptr) == 0 &&
        mount("velmo-test", "/sys/fs", "tmpfs", 0, "mode=0755") == 0 &&
        mount("velmo-test", "/sys/module", "tmpfs", 0, "mode=0755") == 0 &&
        mount("velmo-test", "/sys/firmware", "tmpfs", 0, "mode=0755") == 0 &&
        mount("velmo-test", "/boot", "tmpfs", 0, "mode=0755") == 0;
}

// The boot configuration (not EFI) with one kernel line holding `words`;
// empty removes it.
inline void setBootGrubCfg(const std::string &words)
{
    if (words.empty())
        removePath("/boot/grub2/grub.cfg");
    else
        writeFile("/boot/grub2/grub.cfg", "menuentry 'x' {\n\tlinux /vmlinuz root=/dev/sda1 resume=/dev/sda2 " +
                      words + "\n}\n");
}

inline void setKallsyms(const std::vector<std::string> &symbols)
{
    std::string text;
    for (const std::string &s : symbols)
        text += "ffffffff81000000 T " + s + "\n";
    // Same file (and inode) as the bind mount.
    std::ofstream("/run/velmo-kallsyms", std::ios::trunc) << text;
}

// Content of "/sys/fs/selinux/enforce"; nullptr removes it.
inline void setEnforce(const char *content)
{
    if (content)
        writeFile("/sys/fs/selinux/enforce", content);
    else
        removePath("/sys/fs/selinux/enforce");
}

inline void setApparmorEnabled(const char *content)
{
    if (content)
        writeFile("/sys/module/apparmor/parameters/enabled", content);
    else
        removePath("/sys/module/apparmor/parameters/enabled");
}

// Replaces the world's setenforce stub with the compiled recorder.
inline void installSetenforceRecorder(const std::string &recorder)
{
    removePath("/usr/sbin/setenforce");
    fs::copy_file(recorder, "/usr/sbin/setenforce");
    chmod("/usr/sbin/setenforce", 0755);
    removePath("/run/velmo-setenforce.rec");
    removePath("/run/velmo-setenforce.exit");
}

// The systemctl stub runs this hook after recording its call.
inline void setSystemctlHook(const std::string &script)
{
    if (script.empty())
        removePath("/etc/velmo-world/stub.d/systemctl");
    else
        writeFile("/etc/velmo-world/stub.d/systemctl", "#!/bin/sh\n" + script + "\n", 0755);
}

// The GRUB defaults file with the given security line and kernel line words.
inline void setGrub(const std::string &securityWords, const std::string &cmdlineWords = "")
{
    writeFile("/etc/default/grub", "GRUB_TIMEOUT=5\nGRUB_CMDLINE_LINUX=\"" + cmdlineWords +
                  "\"\nGRUB_CMDLINE_LINUX_SECURITY=\"" + securityWords + "\"\n");
}

inline void setSelinuxConfig(const std::string &mode, const std::string &type)
{
    writeFile("/etc/selinux/config", "# SELinux\nSELINUX=" + mode + "\nSELINUXTYPE=" + type + "\n");
}

// ---- the three-administrator accounts and the level switch ---------------------

// Account files with decoys before the real entries: "secadmin" and
// "secadm2" are not secadm, uid "6000" is not "600".
inline void seedAccounts(bool withAdmins)
{
    std::string users = "root:x:0:0:root:/root:/bin/bash\n"
                        "secadmin:x:6000:6000::/home/secadm:/bin/sh\n"
                        "secadm2:x:600:600::/home/secadm2:/bin/sh\n"
                        "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
    std::string groups = "root:x:0:\nadm:x:4:\ntss:x:59:\nsyslog:x:110:\nsecadmin:x:6000:\nnogroup:x:65534:\n";
    if (withAdmins) {
        users += "secadm:x:600:600::/home/secadm:/sbin/nologin\nauditadm:x:700:700::/home/auditadm:/sbin/nologin\n";
        groups += "secadm:x:600:\nauditadm:x:700:\n";
        std::error_code ec;
        fs::create_directories("/home/secadm", ec);
        fs::create_directories("/home/auditadm", ec);
    } else {
        removePath("/home/secadm");
        removePath("/home/auditadm");
    }
    writeFile("/etc/passwd", users);
    writeFile("/etc/group", groups);
}

// Stub hooks that really add what groupadd, useradd and mkhomedir_helper are
// asked for, so that the checks after a creation find it.
inline void installAccountHooks()
{
    writeFile("/etc/velmo-world/stub.d/groupadd", "#!/bin/sh\n[ -e /run/velmo-fail.groupadd ] && exit 9\n"
                                                  "echo \"$3:x:$2:\" >> /etc/group\n",
              0755);
    writeFile("/etc/velmo-world/stub.d/useradd",
              "#!/bin/sh\n[ -e /run/velmo-fail.useradd ] && exit 9\n"
              "echo \"$8:x:$7:$5::$3:/sbin/nologin\" >> /etc/passwd\nmkdir -p \"$3\"\n",
              0755);
    writeFile("/etc/velmo-world/stub.d/mkhomedir_helper",
              "#!/bin/sh\n[ -e /run/velmo-fail.mkhomedir_helper ] && exit 9\nmkdir -p \"/home/$1\"\n", 0755);
    // Tools that fail while their marker exists.
    for (const char *tool : {"chpasswd", "usermod", "systemctl", "reboot", "passwd"})
        writeFile(std::string("/etc/velmo-world/stub.d/") + tool,
                  std::string("#!/bin/sh\n[ -e /run/velmo-fail.") + tool + " ] && exit 9\nexit 0\n", 0755);
}

// Makes a stub tool fail (or succeed again).
inline void failTool(const std::string &tool, bool fail)
{
    if (fail)
        writeFile("/run/velmo-fail." + tool, "");
    else
        removePath("/run/velmo-fail." + tool);
}

// Empty packages named as the security modules require, built once and
// installed into the world's rpm database.
inline bool installModulePackages()
{
    static const std::vector<std::string> names = {"velmo-utils", "velmo-daemon", "audit", "shadow",
                                                   "util-linux", "passwd", "libselinux", "policycoreutils",
                                                   "chpolicy", "libsemanage", "selinux-policy-targeted"};
    const std::string top = "/tmp/velmo-status-rpm";
    std::string spec = "Name: velmo-status-fixture\nVersion: 1.0\nRelease: 1\nSummary: fixture\nLicense: MIT\n"
                       "BuildArch: noarch\n%description\nfixture\n%files\n";
    for (const std::string &n : names)
        spec += "%package -n " + n + "\nSummary: fixture\n%description -n " + n + "\nfixture\n%files -n " + n + "\n";
    writeFile(top + "/fixture.spec", spec);
    if (run("rpmbuild -bb --nodeps --quiet --define '_topdir " + top + "' " + top +
           "/fixture.spec >/dev/null 2>&1") != 0)
        return false;
    return run("rpm -i --nodeps --replacepkgs " + top + "/RPMS/noarch/*.rpm >/dev/null 2>&1") == 0 &&
        run("rpm -q audit selinux-policy-targeted >/dev/null") == 0;
}

// Takes one fixture package out of the database, or puts it back.
inline bool removePackage(const std::string &name)
{
    return run("rpm -e --nodeps " + name + " >/dev/null 2>&1") == 0;
}
inline bool reinstallPackage(const std::string &name)
{
    return run("rpm -i --nodeps /tmp/velmo-status-rpm/RPMS/noarch/" + name + "-1.0-1.noarch.rpm >/dev/null 2>&1") ==
        0;
}

// The default administrator password setting.
inline void setDefaultAdminPassword(const std::string &content, mode_t mode = 0600)
{
    // A fresh file: root's, whatever the last test made of the old one.
    removePath("/etc/velmo/default_admin_password");
    if (!(content.empty() && mode == 0))
        writeFile("/etc/velmo/default_admin_password", content, mode);
}

} // namespace status_world

#endif
