// The package-signature module: every operation loads the signature library,
// calls one of its functions and unloads it again.
#include "SecurityModule.h"

#include <dlfcn.h>

#include "velmo_unit_log.h"

// Reports and switches package-signature checking by translating between the library's codes and
// the module's status numbers. Both status queries take one path and both switches another,
// differing only in the mode number passed. A library that cannot be loaded gives -805, while a
// missing function or an unexpected answer gives -800.
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "SecurityModulePkgsign", "status/SecurityModulePkgsign" };

namespace {

// The library, open while the object lives.
class SignLibrary
{
public:
    explicit SignLibrary(const char *operation) : m_handle(dlopen(kPkgsignLibrary, RTLD_LAZY))
    {
        if (m_handle == nullptr)
            VELMO_LOG(VELMO_LOG_ERROR, operation, "dlopen lib [%s] error", kPkgsignLibrary);
    }
    ~SignLibrary()
    {
        if (m_handle != nullptr)
            dlclose(m_handle);
    }
    // A copy would hold the same handle, and both destructors would call dlclose on it.
    SignLibrary(const SignLibrary &) = delete;
    SignLibrary &operator=(const SignLibrary &) = delete;

    bool loaded() const { return m_handle != nullptr; }
    // Needs loaded() to be true first, since glibc's dlsym takes a null handle as a search of the
    // global scope. The pointer must not be used after this object is gone.
    void *symbol(const char *name) const { return dlsym(m_handle, name); }

private:
    void *m_handle;
};

} // namespace

SecurityModulePkgsign::SecurityModulePkgsign()
    : SecurityModuleBase("pkgsign", "pkgsign", "", {"libtarun-signtool"}, {}, {{0, "关闭"}, {3, "警告"}})
{
}

int SecurityModulePkgsign::getstatus()
{
    SignLibrary lib("getstatus");
    if (!lib.loaded())
        return -805;
    auto getInfo = reinterpret_cast<int (*)()>(lib.symbol("get_dpkg_file_info"));
    if (getInfo == nullptr) {
        VELMO_LOG(VELMO_LOG_ERROR, "getstatus", "get func ptr [get_dpkg_file_info] error");
        return -800;
    }
    const int ret = getInfo();
    // The numberings differ: a library answer of 2 becomes status 3, and 3 becomes 2, so `ret`
    // cannot be returned directly.
    switch (ret) {
    case 1:
        return 0;
    case 2:
        return 3;
    case 3:
        return 2;
    default:
        VELMO_LOG(VELMO_LOG_ERROR, "getstatus", "get pkgsign status error, ret = %d", ret);
        return -800;
    }
}

int SecurityModulePkgsign::getconfstatus()
{
    // The configured status is the live one, queried anew.
    return getstatus();
}

int SecurityModulePkgsign::control(int mode, const char *operation)
{
    SignLibrary lib(operation);
    if (!lib.loaded())
        return -805;
    auto controlFile = reinterpret_cast<int (*)(int)>(lib.symbol("control_dpkg_file"));
    if (controlFile == nullptr) {
        VELMO_LOG(VELMO_LOG_ERROR, operation, "get func ptr [control_dpkg_file] error");
        return -800;
    }
    const int ret = controlFile(mode);
    if (ret == 0)
        return 0;
    // The reason reaches only the log; callers get -800 for each of these failures.
    if (ret == -3)
        VELMO_LOG(VELMO_LOG_ERROR, operation, "Invalid parameter");
    else if (ret == -4)
        VELMO_LOG(VELMO_LOG_ERROR, operation, "The signature verification plugin is not enabled");
    else
        VELMO_LOG(VELMO_LOG_ERROR, operation, "other error, ret = %d", ret);
    return -800;
}

int SecurityModulePkgsign::do_enable()
{
    // 2 is a library mode here, not module status 2.
    return control(2, "do_enable");
}

int SecurityModulePkgsign::do_disable()
{
    return control(1, "do_disable");
}
