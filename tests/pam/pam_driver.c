/* Drives a PAM service where pamtester cannot: an empty user name, a
 * conversation that fails (so that pam_get_user fails), and the sanitizer
 * build (this program carries the sanitizer, pamtester does not).
 *
 *   pam_driver SERVICE USER          pam_authenticate; prints its code
 *   pam_driver SERVICE --no-user     no user given, the conversation fails
 *   pam_driver SERVICE USER --others the five other entry points' codes
 *   pam_driver --set-admctl STATUS   sub-module 4 through the library
 *
 * Exit status 0 when the PAM calls could be made. */
#include <security/pam_appl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <velmo/velmo_status.h>

static int failing_conv(int n, const struct pam_message **msg, struct pam_response **resp, void *data)
{
    (void)n, (void)msg, (void)resp, (void)data;
    return PAM_CONV_ERR;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--set-admctl") == 0) {
        printf("%d\n", velmo_set_sub_module_status(4, atoi(argv[2]), 0));
        return 0;
    }
    if (argc < 3)
        return 2;
    const char *user = strcmp(argv[2], "--no-user") == 0 ? NULL : argv[2];
    const struct pam_conv conv = { failing_conv, NULL };
    pam_handle_t *pamh = NULL;
    if (pam_start(argv[1], user, &conv, &pamh) != PAM_SUCCESS)
        return 1;
    if (argc > 3 && strcmp(argv[3], "--others") == 0) {
        printf("%d %d %d %d %d\n", pam_setcred(pamh, PAM_ESTABLISH_CRED), pam_acct_mgmt(pamh, 0),
               pam_chauthtok(pamh, 0), pam_open_session(pamh, 0), pam_close_session(pamh, 0));
    } else {
        printf("%d\n", pam_authenticate(pamh, 0));
    }
    pam_end(pamh, PAM_SUCCESS);
    return 0;
}
