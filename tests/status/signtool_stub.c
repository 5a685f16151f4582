/* A package-signature library for the tests, installed as
 * "libtarun_signtool.so" in the test world. get_dpkg_file_info answers the
 * number in /run/velmo-signtool/info (1 when missing); control_dpkg_file
 * appends its argument to /run/velmo-signtool/calls and answers the number in
 * /run/velmo-signtool/control (0 when missing). Built with SIGNTOOL_EMPTY it
 * exports neither function. */
#include <stdio.h>

#ifndef SIGNTOOL_EMPTY
static int number_in(const char *path, int fallback)
{
    int value = fallback;
    FILE *f = fopen(path, "r");
    if (f) {
        if (fscanf(f, "%d", &value) != 1)
            value = fallback;
        fclose(f);
    }
    return value;
}

int get_dpkg_file_info(void)
{
    return number_in("/run/velmo-signtool/info", 1);
}

int control_dpkg_file(int mode)
{
    FILE *f = fopen("/run/velmo-signtool/calls", "a");
    if (f) {
        fprintf(f, "%d\n", mode);
        fclose(f);
    }
    return number_in("/run/velmo-signtool/control", 0);
}
#else
int velmo_signtool_empty(void)
{
    return 0;
}
#endif
