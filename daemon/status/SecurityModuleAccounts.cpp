// The operating-system side of the three-administrator mode: the secadm and
// auditadm groups, accounts and homes, the administrators' passwords and the
// default administrator password setting.
#include "SecurityModuleCommon.h"
#include "velmo_unit_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "VelmoStatusCommon", "status/SecurityModuleCommon" };

// check_system_3adm requires the source file, and SecurityModuleAdmin3::do_enable later hard-links
// it to the installed path.
const char *const kAdm3PolkitSourceFile = "/usr/share/velmo-daemon/data/velmo.pkla";
const char *const kAdm3PolkitInstalledFile = "/etc/polkit-1/localauthority/10-vendor.d/velmo.pkla";
const char *const kDefaultAdminPasswordFile = "/etc/velmo/default_admin_password";

namespace {

const char *const kPasswdFile = "/etc/passwd";
// execve does not search PATH, so the program has to be given by its full path.
const char *const kChpasswd = "/usr/sbin/chpasswd";
const char *const kToolPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/root/bin";

bool pathExists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Overwrites a secret before its memory is given back.
void wipe(std::string &secret)
{
    // explicit_bzero is used because a plain memset before the memory is released may be optimised
    // away. It has to come before clear(), after which size() is 0 and nothing would be
    // overwritten.
    if (!secret.empty())
        explicit_bzero(&secret[0], secret.size());
    secret.clear();
}

bool runCommand(const std::string &command)
{
    std::string cmd = command;
    return executeCmd(cmd);
}

// The default administrator password: the first line of a regular file
// owned by root that group and others can neither read nor write.
bool readDefaultAdminPassword(std::string &password)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and
    // O_CLOEXEC keeps the descriptor out of programs the daemon starts.
    const int fd = open(kDefaultAdminPasswordFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "The default administrator password setting [%s] cannot be opened: %s",
                                  kDefaultAdminPasswordFile, strerror(errno));
        return false;
    }
    struct stat st;
    // The checks use the open descriptor, not the path, so the file examined is the file read. The
    // mask 0066 covers read and write for group and others: mode 0600 passes, 0640 is refused, and
    // execute bits are not considered.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 0066) != 0) {
        close(fd);
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "The default administrator password setting [%s] is not a regular file of "
                                  "root closed to group and others",
                                  kDefaultAdminPasswordFile);
        return false;
    }
    std::string content;
    char buffer[512];
    ssize_t n = 0;
    // Reading stops at end of file, on an error or once 4096 bytes are held, so an oversized file
    // cannot grow the buffer without limit. The password line has to lie within that part.
    while ((n = read(fd, buffer, sizeof(buffer))) > 0 && content.size() < 4096)
        content.append(buffer, static_cast<size_t>(n));
    const bool failed = n < 0;
    explicit_bzero(buffer, sizeof(buffer));
    close(fd);
    const size_t end = content.find('\n');
    // Without a newline `end` is npos and the whole content becomes the password. A file that
    // starts with a newline gives an empty one, which is refused below.
    password.assign(content, 0, end);
    wipe(content);
    if (failed || password.empty()) {
        wipe(password);
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "The default administrator password setting [%s] is empty or unreadable",
                                  kDefaultAdminPasswordFile);
        return false;
    }
    return true;
}

// Runs chpasswd with "user:password" as the only line of its standard input
// and its output discarded; true when it exited with status 0.
bool setPasswordWithChpasswd(const std::string &user, const std::string &password)
{
    int channel[2];
    // A socket rather than a pipe: a write to a child that is gone fails
    // with EPIPE instead of raising SIGPIPE in the daemon.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        return false;
    // The argument and environment arrays are built before fork. The daemon may have other
    // threads, and then the child may call only async-signal-safe functions until execve, which
    // rules out allocating or formatting strings there.
    char arg0[] = "chpasswd";
    char *const argv[] = {arg0, nullptr};
    char pathEntry[128];
    snprintf(pathEntry, sizeof(pathEntry), "%s", kToolPath);
    char *const envp[] = {pathEntry, nullptr};

    const pid_t pid = fork();
    if (pid < 0) {
        close(channel[0]);
        close(channel[1]);
        return false;
    }
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        // dup2 copies do not inherit close-on-exec, so standard input survives execve while both
        // original socket ends are closed by it. The child thus holds no copy of the parent's end
        // that would keep end of file from arriving.
        if (dup2(channel[1], STDIN_FILENO) < 0 || devnull < 0 || dup2(devnull, STDOUT_FILENO) < 0 ||
            dup2(devnull, STDERR_FILENO) < 0)
            _exit(127);
        // A socket works in both directions; shutting the sending half leaves chpasswd with an
        // input it can only read, as a pipe would.
        shutdown(STDIN_FILENO, SHUT_WR);
        execve(kChpasswd, argv, envp);
        // Reached when execve fails. _exit skips the exit handlers and stdio buffers copied from
        // the daemon, and the parent sees 127 as a failure.
        _exit(127);
    }
    // While the parent still held this end, a dead child would go unnoticed and send() would not
    // fail with EPIPE.
    close(channel[1]);
    std::string line = user + ":" + password + "\n";
    size_t done = 0;
    bool written = true;
    while (done < line.size()) {
        // send may accept part of the data. For the 11 bytes of "secadm:abc\n", a first result of
        // 4 leaves 7 bytes to send from offset 4.
        const ssize_t n = send(channel[0], line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    wipe(line);
    // Closing comes before waiting: chpasswd reads until end of file, so waiting with the socket
    // open would block both processes.
    close(channel[0]);
    int status = 0;
    pid_t waited;
    do {
        // Repeated when a signal interrupts it, so the child is collected and does not stay behind
        // as a zombie. This also happens when sending the line failed.
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return written && waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The user's line of "/etc/passwd": the line whose name field is exactly
// `user`. -2 none, -100 the file cannot be read.
int findPasswdLine(const std::string &user, std::string &found)
{
    FILE *file = fopen(kPasswdFile, "re");
    if (file == nullptr) {
        fprintf(stderr, "%s: %s\n", kPasswdFile, strerror(errno));
        return -100;
    }
    // The colon makes the comparison cover the whole name: "sec:" does not match the line
    // "secadm:x:...".
    const std::string prefix = user + ":";
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t length = 0;
    // Absent (-2) and unreadable (-100) are kept apart because check_user creates an account for
    // -2 alone.
    int result = -2;
    while ((length = getline(&line, &capacity, file)) >= 0) {
        if (static_cast<size_t>(length) >= prefix.size() && strncmp(line, prefix.c_str(), prefix.size()) == 0) {
            found.assign(line, static_cast<size_t>(length));
            if (!found.empty() && found.back() == '\n')
                found.pop_back();
            result = 0;
            break;
        }
    }
    // getline allocates and enlarges this buffer itself and reuses it for each line, so it is
    // freed once, after the loop, whether or not a line was found.
    free(line);
    fclose(file);
    return result;
}

} // namespace

int getPasswdField(std::string &out, const std::string &user, int index)
{
    // A passwd line has seven fields, numbered from 0. `out` keeps its old value on every failing
    // return.
    if (index < 0 || index >= 7)
        return -100;
    std::string line;
    const int found = findPasswdLine(user, line);
    if (found != 0)
        return found;
    size_t start = 0;
    // Skips `index` colons. For "secadm:x:600:600::/home/secadm:/bin/bash", index 2 gives "600"
    // and index 5 gives "/home/secadm"; index 4 gives an empty string, which still counts as
    // success.
    for (int i = 0; i < index; ++i) {
        const size_t colon = line.find(':', start);
        if (colon == std::string::npos)
            return -100;
        start = colon + 1;
    }
    const size_t end = line.find(':', start);
    out = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (out.size() > 1023)
        out.resize(1023);
    return 0;
}

bool check_group(const std::string &name, int gid)
{
    struct group entry;
    struct group *found = nullptr;
    char buffer[16384];
    // The lookup goes by number, so a gid already used under another name is reported and left
    // alone. A group is created when the lookup yields no entry.
    if (getgrgid_r(static_cast<gid_t>(gid), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr) {
        if (name == found->gr_name)
            return true;
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "The user group [%s] does not match the GID [%d] information", name.c_str(), gid);
        return false;
    }
    char cmd[256];
    snprintf(cmd, sizeof(cmd), "groupadd -g %d %s", gid, name.c_str());
    if (!runCommand(cmd)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "create user group [%s] failed", name.c_str());
        return false;
    }
    return true;
}

namespace {

// Steps of check_user after the account is known to exist: the user id,
// home and group id fields compared whole.
bool userFieldsMatch(const std::string &name, const std::string &uid, const std::string &home,
                     const std::string &gid)
{
    // The fields are compared as text, so "600" and "0600" would differ. A field that cannot be
    // read counts as a mismatch. Messages carry the name check_user because this does part of its
    // work.
    std::string field;
    if (getPasswdField(field, name, 2) != 0 || field != uid) {
        VELMO_LOG(VELMO_LOG_ERROR, "check_user", "User with ID [%s] is not [%s]", uid.c_str(), name.c_str());
        return false;
    }
    if (getPasswdField(field, name, 5) != 0 || field != home) {
        VELMO_LOG(VELMO_LOG_ERROR, "check_user", "User [%s] exists, but homedir is not [%s]", name.c_str(),
                                     home.c_str());
        return false;
    }
    if (getPasswdField(field, name, 3) != 0 || field != gid) {
        VELMO_LOG(VELMO_LOG_ERROR, "check_user", "User [%s] not in group [%s]", name.c_str(), gid.c_str());
        return false;
    }
    return true;
}

} // namespace

bool check_user(const std::string &name, const std::string &uid, const std::string &home, const std::string &gid)
{
    std::string field;
    // Only a confirmed absence leads to useradd. If the file cannot be read, control goes to
    // userFieldsMatch at the end, which tries again and refuses when that fails too.
    if (getPasswdField(field, name, 2) == -2) {
        char cmd[512];
        // The group must already exist, which is why check_system_3adm handles groups first. The
        // home is built from the name, so callers have to pass "/home/<name>" as `home` for the
        // comparison afterwards to succeed.
        snprintf(cmd, sizeof(cmd), "useradd -m -d /home/%s -g %s -u %s %s", name.c_str(), gid.c_str(), uid.c_str(),
                 name.c_str());
        if (!runCommand(cmd)) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "create user [%s] failed", name.c_str());
            return false;
        }
        // The extra groups are added at creation only; an account that already exists keeps its
        // memberships. The results are not looked at, so a system without one of these groups
        // still passes.
        if (name == "secadm") {
            runCommand("usermod -a -Gtss secadm");
        } else if (name == "auditadm") {
            runCommand("usermod -a -G adm auditadm");
            runCommand("usermod -a -G syslog auditadm");
        }
        // Reads the account back, so success rests on what the passwd file now holds and not just
        // on the command's result.
        if (!userFieldsMatch(name, uid, home, gid)) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "create user [%s] failed", name.c_str());
            return false;
        }
        return true;
    }
    return userFieldsMatch(name, uid, home, gid);
}

bool check_user_home(const std::string &name)
{
    // Covers an account that exists while its home directory does not, a case the useradd -m in
    // check_user cannot repair.
    if (pathExists("/home/" + name))
        return true;
    if (!runCommand("/usr/sbin/mkhomedir_helper " + name)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "create user [%s] home dir failed", name.c_str());
        return false;
    }
    return true;
}

bool check_system_3adm(std::string &error)
{
    auto fail = [&error](const char *text) {
        error = text;
        VELMO_LOG(VELMO_LOG_ERROR, "check_system_3adm", "%s", text);
        return false;
    };
    struct stat st;
    // Tested before anything is created, so a missing Polkit file leaves the system unchanged.
    if (stat(kAdm3PolkitSourceFile, &st) != 0)
        return fail("Polkit configuration file does not exist");
    // Groups come before accounts and accounts before homes, since each step uses the previous
    // one. The first failure ends the run without undoing earlier steps; a later run accepts what
    // already matches and continues from there.
    if (!check_group("secadm", 600))
        return fail("Error occurred by secadm user");
    if (!check_group("auditadm", 700))
        return fail("Error occurred by auditadm user");
    if (!check_user("secadm", "600", "/home/secadm", "600"))
        return fail("secadm user is illegal");
    if (!check_user("auditadm", "700", "/home/auditadm", "700"))
        return fail("auditadm user is illegal");
    if (!check_user_home("secadm"))
        return fail("secadm user's home directory does not exist, creating the home directory failed");
    if (!check_user_home("auditadm"))
        return fail("auditadm user's home directory does not exist, creating the home directory failed");
    return true;
}

bool enable_user(const std::string &user, bool defaultPassword, std::string &error)
{
    std::string password;
    if (!defaultPassword) {
        printToClient(user + " User password needs to be manually set\n");
        // An empty answer is no password: no account is left without one.
        if (readPasswordFromClient(password) != 0 || password.empty()) {
            wipe(password);
            error = "User password setting error";
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to obtain the user [%s] password from the terminal", user.c_str());
            return false;
        }
    } else if (!readDefaultAdminPassword(password)) {
        error = "User password setting error";
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to obtain the default password of the user [%s]", user.c_str());
        return false;
    }
    const bool set = setPasswordWithChpasswd(user, password);
    // The password is wiped as soon as chpasswd is done, before the result is examined, so both
    // outcomes are covered.
    wipe(password);
    if (!set) {
        error = "Error setting password, unable to change password";
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Error setting user[%s] password, unable to change password", user.c_str());
        return false;
    }
    // A default password is expired at once, so the user must choose a new one at the next login.
    // If this step fails, the default password is already set although the function reports
    // failure.
    if (defaultPassword && !runCommand("/usr/bin/passwd -e " + user)) {
        error = "Error setting password, unable to set account expiration time";
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Error setting user[%s] password, unable to set account expiration time",
                                  user.c_str());
        return false;
    }
    return true;
}

bool chage_spwd(const std::string &user, int flag, std::string &error)
{
    std::string maxDays = " 99999";
    std::string warnDays = " 7";
    // With flag 0 the fixed limits apply: 99999 days of validity and 7 days of warning. Any other
    // flag reads the user's present limits from the shadow file and sets those same values again.
    if (flag != 0) {
        std::string cmd = "grep ^" + user + ": /etc/shadow 2>/dev/null";
        std::string output;
        executeCmd(cmd, output);
        if (!output.empty() && output.back() == '\n')
            output.pop_back();
        const std::vector<std::string> fields = splitString(output, ":");
        // A shadow line has nine fields, with the maximum age at index 4 and the warning period at
        // 5. The command's result is not tested above because an unknown user or unreadable file
        // gives empty output, which fails here.
        if (fields.size() != 9 || fields[0] != user) {
            error = "修改 " + user + " 用户密码过期时间失败";
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to obtain the expiration time of the user [%s] password from "
                                      "/etc/shadow",
                                      user.c_str());
            return false;
        }
        maxDays = fields[4];
        warnDays = fields[5];
    }
    // The two limits are set by separate commands, so when the warning period fails below, the new
    // maximum age remains in force.
    if (!runCommand("chage -M " + maxDays + " " + user + " 1>/dev/null 2>/dev/null")) {
        error = "修改 " + user + " 用户密码过期时间失败";
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "Failed to modify the expiration time of the user [%s] password", user.c_str());
        return false;
    }
    if (!runCommand("chage -W " + warnDays + " " + user + " 1>/dev/null 2>/dev/null")) {
        error = "修改 " + user + " 用户在密码过期之前警告的天数失败";
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "The modification of the number of days warned by the user [%s] before the "
                                  "password expires failed",
                                  user.c_str());
        return false;
    }
    return true;
}
