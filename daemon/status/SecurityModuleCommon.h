// Free helpers of the status service for editing the system configuration:
// flag files, line-oriented configuration files, the security level file,
// level and SELinux policy names, shell commands, and the GRUB defaults file
// and boot configuration files.
//
// Every file these functions rewrite is replaced through SafeFileWriter; a
// failed write is reported as a failure and leaves the old file whole.
#ifndef VELMO_STATUS_SECURITY_MODULE_COMMON_H
#define VELMO_STATUS_SECURITY_MODULE_COMMON_H

#include <map>
#include <set>
#include <string>
#include <vector>

// ---- system configuration helpers ----------------------------------------

// True when the path exists afterwards (an existing entry is left alone).
bool create_file(const std::string &path);
// True when the path does not exist afterwards.
bool remove_file(const std::string &path);
// True when the system's user database knows the name.
bool user_exists(const std::string &user);

// First line of the file, line break included, at most 1023 characters.
bool getFileFirstLine(const std::string &path, std::string &line);

// First line (read in pieces of at most 4095 characters) that matches every
// pattern: "^text" matches a line beginning with text, any other pattern a
// line containing it. An empty list selects the first line.
bool getFileLine(const std::string &path, const std::vector<std::string> &patterns,
                 std::string &line);

// Replaces the first selected line by `newLine` (written byte for byte); with
// `append`, adds it at the end when no line is selected.
bool replaceFileLine(const std::string &path, const std::vector<std::string> &patterns,
                     const std::string &newLine, bool append);

// True when the file's whole content contains `text`.
bool findStrFromFile(const std::string &path, const std::string &text);
// Replaces every occurrence of `oldText` by `newText` in one pass (text that a
// replacement produced is not searched again). True when the file was read
// and, if it held `oldText`, rewritten; a file without it is not touched.
bool replaceStrFromFile(const std::string &path, const std::string &oldText,
                        const std::string &newText);

// Configuration name of a security level: "none", "default", "strict", "custom".
std::string securityLevelName(int level);
// Writes "mode=<name>" without a line break into "/etc/security.conf".
bool setSecurityLevelToConfFile(int level);

// 1 "targeted", 2 "zomcs", 3 "zomls" (searched in that order, default 1).
int selinuxPolicyType(const std::string &name);
std::string selinuxPolicyName(int type);
bool checkSelinuxPolicyName(const std::string &name);

// The boot configuration file of this system (EFI or not); always 0.
int findBootGrubCfg(std::string &path);

// The shell prefix that every command runs with.
extern const char *const kCommandPathPrefix;

// Runs the command through the shell with the path prefix; `cmd` holds the
// full command line afterwards. True when it exited normally with status 0.
bool executeCmd(std::string &cmd);
// As above and appends the command's standard output to `output`.
bool executeCmd(std::string &cmd, std::string &output);

// ---- switching tool (status/LevelgateClientCaller) --------------------------

// Shows the text in the switching tool; the tool's answer, -804 when the
// current status call opened no connection to it, -600 when the call failed.
int printToClient(const std::string &text);
// Asks the switching tool for a password; 0 when it gave one (the codes as
// above otherwise). The password is never logged.
int readPasswordFromClient(std::string &password);

// ---- three-administrator accounts (status/SecurityModuleAccounts) ----------

// The polkit authority file of the mode as installed with the daemon, and
// the place it is linked to while the mode is enabled.
extern const char *const kAdm3PolkitSourceFile;    // "/usr/share/velmo-daemon/data/velmo.pkla"
extern const char *const kAdm3PolkitInstalledFile; // "/etc/polkit-1/localauthority/10-vendor.d/velmo.pkla"
// The default administrator password setting: its first line, used only
// while the file is a regular file of root closed to group and others.
extern const char *const kDefaultAdminPasswordFile; // "/etc/velmo/default_admin_password"

// True when the authority file, the secadm and auditadm groups, accounts and
// homes are in order (creating what is missing); else false with the reason.
bool check_system_3adm(std::string &error);
// True when the group `gid` exists and is called `name`, after creating it
// when the id is free.
bool check_group(const std::string &name, int gid);
// True when the account exists with exactly these user id, home and group
// id, after creating it when it is missing.
bool check_user(const std::string &name, const std::string &uid, const std::string &home, const std::string &gid);
// True when "/home/<name>" exists, after creating it when it is missing.
bool check_user_home(const std::string &name);
// Field `index` (0 the name) of the "/etc/passwd" line whose name is exactly
// `user`: 0 found, -2 no such line, -100 unreadable file, index 7 or more,
// or too few fields.
int getPasswdField(std::string &out, const std::string &user, int index);
// Sets the account's password: the default administrator password (the
// account must then change it at the next login), or one asked from the
// switching tool. The password reaches only chpasswd's standard input.
bool enable_user(const std::string &user, bool defaultPassword, std::string &error);
// Password ageing with chage: flag 0 the fixed values, else those of
// "/etc/shadow".
bool chage_spwd(const std::string &user, int flag, std::string &error);

// ---- GRUB configuration ---------------------------------------------------

// Splits `text` at every occurrence of `delimiter`; `text` is consumed.
void splitString(std::string &text, const std::string &delimiter, std::vector<std::string> &out);
std::vector<std::string> splitString(std::string &text, const std::string &delimiter);

// Appends " <word>" for every TPM word of the security line of the defaults file.
bool getGrubTpmParams(std::string &params, std::string &error);
// A second reader of the TPM words: for "velmo_chip=" and then "velmo_pcr=",
// appends " <word>" where the word runs from the key to the next space, or to
// two characters before the end of the line read (its closing quote and line
// break) when no space follows. Lines are read in pieces of at most 4095
// characters.
bool checkGrubTpm(std::string &params, std::string &error);

// Rewrites the security line of "/etc/default/grub" with `params` (TPM words
// appended first) and replaces words of the kernel command-line line whose key
// the map holds.
bool updateEtcGrubFile(std::string &params, const std::map<std::string, std::string> &replace,
                       std::string &error);

// Inserts the names of the "lsm=" word of the boot configuration's first
// kernel line into `names`.
bool getBootGrubLsmParams(std::set<std::string> &names, std::string &error);

// The word of `key` ("apparmor=", "audit=") in force for the next start: the
// last such word of the boot configuration's kernel line, or, when that file
// or word is missing, of the GRUB_CMDLINE_LINUX line of the defaults file.
// False when neither holds one.
bool getNextBootKernelWord(const std::string &key, std::string &word);

// Writes the map's words into the kernel lines of every "grub.cfg" under "/boot".
bool updateBootGrubFile(const std::map<std::string, std::string> &replace, std::string &error);

// Puts "nolt" at the head of the security-module list of the defaults file;
// `lsmWord` receives the new "lsm=" word.
bool updateEtcGrubFileForSceneSwitch(std::string &lsmWord);
// Writes `lsmWord` into the kernel lines of the boot configuration file.
bool updateBootGrubFileForSceneSwitch(const std::string &lsmWord);

// Writes the security line and regenerates every boot configuration file
// with grub2-mkconfig.
bool updateGrubByMkconfig(std::string &params, std::string &error);

#endif
