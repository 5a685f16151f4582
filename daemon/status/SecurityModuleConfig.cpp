/*
 * Keeps the configured status of the security modules, derives the security level from it and
 * turns it into boot words for GRUB. load() fills the cache conf_status from the GRUB defaults
 * file, the SELinux configuration and the status model; setModuleConfigStatus() then changes
 * single entries, passing velmo and 3adm changes to the model first. The two sync functions bring
 * the SELinux policy and the 3adm mode in line with the cached entries. saveToGrubCfg() writes out
 * what the cache holds, so load() and the changes must come before it.
 */
#include "SecurityModuleConfig.h"

#include <QPair>
#include <QVector>

#include <cstring>
#include <set>
#include <sys/stat.h>

#include "SecurityModule.h"
#include "SecurityModuleCommon.h"
#include "VelmoStatusModel.h"
#include "velmo_unit_log.h"

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "VelmoStatusCommon", "status/SecurityModuleConfig" };

namespace {

const char *const kEtcGrubFile = "/etc/default/grub";
const char *const kSelinuxConfigFile = "/etc/selinux/config";
// Sub-module 4 is absent from velmoSubModules(), so the batch sent for a velmo change does not
// include it; 10 and 7 are in that list.
const int kAdmctlSubModule = 4;
const int kBoxctlSubModule = 10;
const int kScriptsSubModule = 7;

// Follows symbolic links, so a link to a regular file passes, whereas pathExists below looks at
// the link itself.
bool isRegularFile(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool pathExists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

// Reduces the model's answer to the two values kept as "on". Anything else, such as 1 or a
// negative error code, becomes 0.
int velmoStatusOf(int answer)
{
    return answer == 2 || answer == 4 ? answer : 0;
}

} // namespace

// The names are those looked up in the GRUB security line. saveToGrubCfg() writes the same names
// as literals, so both places must change together.
SecurityModuleConfig::SecurityModuleConfig()
    : lsm_names{{SECURITY_MODULE_VELMO, "nolt"}, {SECURITY_MODULE_SELINUX, "selinux"},
                {SECURITY_MODULE_APPARMOR, "apparmor"}, {SECURITY_MODULE_AUDIT, "audit"}}
    , model(VelmoStatusModel::instance())
{
}

SecurityModuleConfig *SecurityModuleConfig::instance()
{
    static SecurityModuleConfig config;
    return &config;
}

// The numbers 4, 8, 9, 12 and 13 of the accepted range 0 to 14 are left out. The order here is the
// order of the pairs sent to the model.
const std::vector<int> &SecurityModuleConfig::velmoSubModules()
{
    static const std::vector<int> list = {0, 1, 2, 3, 5, 7, 10, 6, 11, 14};
    return list;
}

// The GRUB line must be loaded first, because getModuleVelmoConfStatus() searches it. Box and
// audit get no entry here and read as 0 until they are set.
void SecurityModuleConfig::load()
{
    loadGrubLsmLine();
    loadSelinuxPolicyType();
    for (int module : {SECURITY_MODULE_VELMO, SECURITY_MODULE_SELINUX, SECURITY_MODULE_APPARMOR, SECURITY_MODULE_3ADM})
        conf_status[module] = getModuleVelmoConfStatus(module);
}

void SecurityModuleConfig::loadGrubLsmLine()
{
    // Cleared first, so that a missing file or line leaves no stale text; the modules listed in
    // lsm_names then count as off.
    grub_security_line.clear();
    std::string line;
    if (getFileLine(kEtcGrubFile, {"^GRUB_CMDLINE_LINUX_SECURITY="}, line))
        grub_security_line = line;
}

void SecurityModuleConfig::loadSelinuxPolicyType()
{
    std::string line;
    selinux_policy_type = getFileLine(kSelinuxConfigFile, {"^SELINUXTYPE="}, line) ? selinuxPolicyType(line)
                                                                                    : SELINUX_POLICY_TARGETED;
}

// A module without an entry in lsm_names, such as 3adm or box, counts as configured, so its status
// is decided by the model alone. For a line containing "lsm=apparmor,nolt", velmo gives true and
// selinux false.
bool SecurityModuleConfig::isLsmConfigured(int module)
{
    const auto it = lsm_names.find(module);
    return it == lsm_names.end() || grub_security_line.find(it->second) != std::string::npos;
}

int SecurityModuleConfig::getModuleVelmoConfStatus(int module)
{
    if (!isLsmConfigured(module))
        return 0;
    switch (module) {
    case SECURITY_MODULE_VELMO:
        return velmoStatusOf(model->getVelmoConfigStatus());
    case SECURITY_MODULE_SELINUX: {
        // A pending file takes precedence, so a change not yet carried into the main configuration
        // is what gets reported.
        const char *file = isRegularFile(kSelinuxPendingFile) ? kSelinuxPendingFile : kSelinuxConfigFile;
        std::string line;
        if (!getFileLine(file, {"^SELINUX="}, line))
            return 0;
        // getFileLine() keeps the line break, which would make the exact comparisons below fail.
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        // The pattern guarantees the 8 characters skipped here: "SELINUX=permissive" leaves
        // "permissive" and gives 4.
        const std::string mode = line.substr(strlen("SELINUX="));
        if (mode == "enforcing")
            return 1;
        if (mode == "permissive")
            return 4;
        return 0;
    }
    case SECURITY_MODULE_3ADM:
        // The model uses 1 for on, the cache 2; setModuleConfigStatus() converts the other way.
        return model->getSubModuleConfigStatus(kAdmctlSubModule) == 1 ? 2 : 0;
    case SECURITY_MODULE_BOX:
        return model->getSubModuleConfigStatus(kBoxctlSubModule) == 1 ? 2 : 0;
    case SECURITY_MODULE_APPARMOR:
        return 2;
    default:
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "invalid security module type [%d]", module);
        return -800;
    }
}

// Reads only the cache; a module without an entry gives 0, the same as one that is off.
int SecurityModuleConfig::getModuleConfigStatus(int module)
{
    const auto it = conf_status.find(module);
    return it == conf_status.end() ? 0 : it->second;
}

bool SecurityModuleConfig::setModuleConfigStatus(int source, int module, int status, int subModule,
                                                 int subModuleStatus)
{
    switch (module) {
    case SECURITY_MODULE_VELMO: {
        QVector<QPair<int, int>> pairs;
        if (status == 0) {
            for (int sub : velmoSubModules())
                pairs.append({sub, 0});
        } else if (!(model->getVelmoStatus() != 0 && source == CONFIG_SOURCE_MODULE)) {
            // Reached when velmo is currently off or the request comes from another source than
            // CONFIG_SOURCE_MODULE; otherwise the sub-modules stay as they are. With sub-module 5
            // and status 2, 5 gets 2 and the rest of the list 0. With -1 and -1, everything in the
            // list gets 1 except sub-module 7.
            const bool one = subModule >= 0 && subModule <= 14 && subModuleStatus >= 0 && subModuleStatus <= 2;
            for (int sub : velmoSubModules()) {
                if (one)
                    pairs.append({sub, sub == subModule ? subModuleStatus : 0});
                else
                    pairs.append({sub, sub == kScriptsSubModule ? 0 : 1});
            }
        }
        if (!pairs.isEmpty()) {
            // Set before the model is called, so it stays set even when the call fails;
            // sync3AdmConfig() reads it later.
            sub_modules_changed = true;
            if (model->setSubModuleStatusMulti(pairs, 1) != 0)
                return false;
        }
        const int ret = model->setVelmoStatus(status, 1);
        if (ret != 0) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "set velmo status [%d] error, ret = %d", status, ret);
            return false;
        }
        break;
    }
    case SECURITY_MODULE_3ADM: {
        if (status != 0 && status != 2) {
            VELMO_LOG(VELMO_LOG_ERROR, __func__, "unknown security module 3adm status [%d]", status);
            return false;
        }
        const int admctl = status == 2 ? 1 : 0;
        if (model->setSubModuleStatus(kAdmctlSubModule, admctl, 2, false) != 0)
            return false;
        break;
    }
    // These modules have no model call here: any status is accepted and merely recorded.
    case SECURITY_MODULE_SELINUX:
    case SECURITY_MODULE_BOX:
    case 5:
    case 6:
    case SECURITY_MODULE_AUDIT:
        break;
    case SECURITY_MODULE_APPARMOR:
        if (status >= 0 && status <= 4)
            break;
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "unknown security module [%d] or status [%d]", module, status);
        return false;
    default:
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "unknown security module [%d] or status [%d]", module, status);
        return false;
    }
    // Recorded last, so a rejected value or failed model call leaves the cached status unchanged.
    conf_status[module] = status;
    return true;
}

// With velmo at 2, SELinux 1 and 3adm 2 give strict, while SELinux 0 and 3adm 0 give default. All
// three at 0 give none. Permissive SELinux (4) fits no named level, so 4 with velmo 2 gives
// custom.
SecurityLevel SecurityModuleConfig::computeSecurityLevel(int velmo, int selinux, int admin3)
{
    if (selinux == 1 && velmo == 2)
        return admin3 == 2 ? SECURITY_LEVEL_STRICT : SECURITY_LEVEL_CUSTOM;
    if (selinux == 0 && velmo == 2)
        return admin3 == 0 ? SECURITY_LEVEL_DEFAULT : SECURITY_LEVEL_CUSTOM;
    return velmo == 0 && selinux == 0 && admin3 == 0 ? SECURITY_LEVEL_NONE : SECURITY_LEVEL_CUSTOM;
}

// Asks the module objects for their status instead of the cache, so the result can differ from
// getConfigSecurityLevel() after a configuration change.
SecurityLevel SecurityModuleConfig::getSecurityLevel()
{
    const int velmo = createSecurityModule(SECURITY_MODULE_VELMO)->getstatus();
    const int selinux = createSecurityModule(SECURITY_MODULE_SELINUX)->getstatus();
    const int admin3 = createSecurityModule(SECURITY_MODULE_3ADM)->getstatus();
    return computeSecurityLevel(velmo, selinux, admin3);
}

SecurityLevel SecurityModuleConfig::getConfigSecurityLevel()
{
    return computeSecurityLevel(getModuleConfigStatus(SECURITY_MODULE_VELMO),
                                getModuleConfigStatus(SECURITY_MODULE_SELINUX),
                                getModuleConfigStatus(SECURITY_MODULE_3ADM));
}

int SecurityModuleConfig::readLoadedSelinuxPolicy()
{
    std::string cmd = "sestatus  | grep \"Loaded policy name\"";
    std::string output;
    // The pipeline's exit status is that of grep, so a missing policy line also ends in the
    // targeted default.
    if (!executeCmd(cmd, output))
        return SELINUX_POLICY_TARGETED;
    return selinuxPolicyType(output);
}

int SecurityModuleConfig::getVelmoSubModuleStatus(int module, int subModule)
{
    if (module != SECURITY_MODULE_VELMO || subModule < 0 || subModule > 14)
        return -800;
    return model->getSubModuleStatus(subModule);
}

// Returns 1 when the policy has to be applied and 0 when nothing is to be done. With 3adm on it
// returns 1 even if zomcs is already set; a pending file also forces 1. Only the member changes
// here, no file is written.
int SecurityModuleConfig::syncSelinuxPolicy()
{
    const int admin3 = getModuleConfigStatus(SECURITY_MODULE_3ADM);
    if (admin3 == 0 && selinux_policy_type == SELINUX_POLICY_TARGETED && !pathExists(kSelinuxPendingFile))
        return 0;
    selinux_policy_type = admin3 != 0 ? SELINUX_POLICY_ZOMCS : SELINUX_POLICY_TARGETED;
    return 1;
}

// 3adm may stay on only while velmo and SELinux are on and the policy is zomcs or zomls. With
// velmo 2, SELinux 0 and 3adm 2 it is switched off and 1 is returned. Failure gives -1, no change
// 0.
int SecurityModuleConfig::sync3AdmConfig()
{
    const int velmo = getModuleConfigStatus(SECURITY_MODULE_VELMO);
    const int selinux = getModuleConfigStatus(SECURITY_MODULE_SELINUX);
    const int admin3 = getModuleConfigStatus(SECURITY_MODULE_3ADM);
    if (admin3 != 0) {
        if (velmo != 0 && selinux != 0 &&
            (selinux_policy_type == SELINUX_POLICY_ZOMCS || selinux_policy_type == SELINUX_POLICY_ZOMLS))
            return 0;
        return setModuleConfigStatus(CONFIG_SOURCE_SELF, SECURITY_MODULE_3ADM, 0, -1, -1) ? 1 : -1;
    }
    // 3adm is already off in the cache, but after a sub-module batch the model is told so again.
    // The cached status stays 0, hence the answer 0.
    if (sub_modules_changed)
        return setModuleConfigStatus(CONFIG_SOURCE_SELF, SECURITY_MODULE_3ADM, 0, -1, -1) ? 0 : -1;
    return 0;
}

bool SecurityModuleConfig::saveToGrubCfg(std::string &error)
{
    // Starts from the names in the boot configuration, so names not handled below are kept. The
    // set removes duplicates and sorts: "apparmor" and "selinux", with velmo on and selinux off,
    // become "lsm=apparmor,nolt".
    std::set<std::string> lsm;
    if (!getBootGrubLsmParams(lsm, error)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "get grub lsm param error: %s", error.c_str());
        return false;
    }
    std::string security;
    std::map<std::string, std::string> words;
    for (const auto &entry : conf_status) {
        const int module = entry.first;
        const bool on = entry.second != 0;
        switch (module) {
        case SECURITY_MODULE_AUDIT:
            words["audit="] = on ? "audit=1" : "audit=0";
            // Audit is controlled by its own word, so its name leaves the list whether it is on or
            // off.
            lsm.erase("audit");
            break;
        case SECURITY_MODULE_APPARMOR:
            words["apparmor="] = on ? "apparmor=1" : "apparmor=0";
            if (on)
                lsm.insert("apparmor");
            else
                lsm.erase("apparmor");
            break;
        case SECURITY_MODULE_VELMO:
            if (on) {
                security += security.empty() ? "box" : ",box";
                lsm.insert("nolt");
            } else {
                lsm.erase("nolt");
            }
            break;
        case SECURITY_MODULE_SELINUX:
            if (on)
                lsm.insert("selinux");
            else
                lsm.erase("selinux");
            break;
        default:
            // 3adm, box and the modules without an object have no boot word.
            break;
        }
    }
    // With velmo off or not cached the word is a bare "security=", which still replaces an earlier
    // value.
    const std::string securityWord = "security=" + security;
    std::string lsmWord = "lsm=";
    for (auto it = lsm.begin(); it != lsm.end(); ++it) {
        if (it != lsm.begin())
            lsmWord += ',';
        lsmWord += *it;
    }
    words["security="] = securityWord;
    words["lsm="] = lsmWord;
    // A separate, modifiable string, because updateEtcGrubFile() adds the TPM words to it; the map
    // supplies the replacements for the kernel command line.
    std::string line = securityWord + " " + lsmWord;
    if (!updateEtcGrubFile(line, words, error)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "update etc grub file [%s] error: %s", kEtcGrubFile, error.c_str());
        return false;
    }
    // Runs after the defaults file has been rewritten. A failure here returns false but does not
    // undo that earlier change.
    if (!updateBootGrubFile(words, error)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "update boot grub file error: %s", error.c_str());
        return false;
    }
    return true;
}
