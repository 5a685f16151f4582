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

namespace status_world {

namespace fs = std::filesystem;

inline bool inWorld()
{
    const char *w = getenv("VELMO_WORLD");
    return w && std::string(w) == "1";
}

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string &path, const std::string &content, mode_t mode = 0644)
{
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    chmod(path.c_str(), mode);
}

inline void removePath(const std::string &path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline int sh(const std::string &cmd)
{
    const int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Text appended to a file since the mark was taken.
struct Mark {
    std::string path;
    size_t size;
    explicit Mark(std::string p) : path(std::move(p)), size(readFile(path).size()) {}
    std::string since() const
    {
        const std::string all = readFile(path);
        return all.size() >= size ? all.substr(size) : all;
    }
};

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

} // namespace status_world

#endif
