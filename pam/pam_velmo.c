/* pam_velmo: keeps the two extra administrator accounts of the
 * three-administrator mode (uid 600 and uid 700) out of authentication unless
 * the daemon confirms that the mode is on. Checks no password; flags and
 * module arguments are ignored. */
#include <pwd.h>
#include <stddef.h>
#include <syslog.h>

#define PAM_SM_AUTH
#define PAM_SM_ACCOUNT
#define PAM_SM_SESSION
#define PAM_SM_PASSWORD
#include <security/pam_ext.h>
#include <security/pam_modules.h>

#include <velmo/velmo_status.h>

#define PAM_VELMO_EXPORT __attribute__((visibility("default")))

/* The sub-module of the three-administrator mode. */
enum { SUB_MODULE_ADMCTL = 4 };
enum { SECADM_UID = 600, AUDITADM_UID = 700 };

PAM_VELMO_EXPORT int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)flags;
    (void)argc;
    (void)argv;
    const char *user = NULL;
    int rc = pam_get_user(pamh, &user, NULL);
    if (rc != PAM_SUCCESS) {
        pam_syslog(pamh, LOG_ERR, "get user error: %s", pam_strerror(pamh, rc));
        return rc;
    }
    if (!user || user[0] == '\0') {
        pam_syslog(pamh, LOG_ERR, "username unknown");
        return PAM_USER_UNKNOWN;
    }
    /* Mode on: nothing to refuse. A negative answer (no daemon, the state
     * unreadable) counts as off, so the accounts stay out unless confirmed. */
    if (velmo_get_sub_module_status(SUB_MODULE_ADMCTL) > 0)
        return PAM_SUCCESS;
    const struct passwd *pw = getpwnam(user);
    if (!pw) {
        pam_syslog(pamh, LOG_ERR, "username unknown");
        return PAM_USER_UNKNOWN;
    }
    if (pw->pw_uid == SECADM_UID || pw->pw_uid == AUDITADM_UID) {
        pam_syslog(pamh, LOG_ERR, "Authentication Failure");
        return PAM_AUTH_ERR;
    }
    return PAM_SUCCESS;
}

PAM_VELMO_EXPORT int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
    return PAM_SUCCESS;
}

PAM_VELMO_EXPORT int pam_sm_acct_mgmt(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
    return PAM_SUCCESS;
}

PAM_VELMO_EXPORT int pam_sm_chauthtok(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
    return PAM_SUCCESS;
}

PAM_VELMO_EXPORT int pam_sm_open_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
    return PAM_SUCCESS;
}

PAM_VELMO_EXPORT int pam_sm_close_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
    return PAM_SUCCESS;
}
