/* A plain C program of a distribution tool, built against the installed
 * library only: reads and switches status, manages a box, asks which
 * administrator owns a file and locks a background. Usage: status_consumer
 * FILE IMAGE. Exit status 0 when every answer is as expected. */
#include <velmo/velmo_utils.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures;

static void expect(const char *what, int got, int want)
{
    if (got != want) {
        printf("%s: %d, expected %d\n", what, got, want);
        failures++;
    }
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    expect("velmo status", velmo_get_velmo_status(), 2);
    expect("set sub-module 1", velmo_set_sub_module_status(1, 1, 0), 0);
    expect("sub-module 1", velmo_get_sub_module_status(1), 1);
    expect("set sub-module 1 off", velmo_set_sub_module_status(1, 0, 0), 0);

    expect("protect user", velmo_box_add_user_protect("consumer"), 0);
    expect("user protected", velmo_box_check_user_protected("consumer"), 1);
    expect("set attr", velmo_box_set_attr("consumer", "box", 1), 0);
    int attr = -1;
    expect("get attr", velmo_box_get_attr("consumer", "box", &attr), 0);
    expect("attr", attr, 1);
    expect("unprotect user", velmo_box_remove_user_protect("consumer"), 0);

    char *user = NULL;
    expect("owner of file", velmo_userid_get_user_from_policy_by_file(argv[1], &user), 0);
    if (!user || strcmp(user, "none") != 0) {
        printf("owner: %s\n", user ? user : "(null)");
        failures++;
    }
    free(user);

    expect("wallpaper set", velmo_wallpaper_global_set(argv[2]), 0);
    expect("wallpaper unset", velmo_wallpaper_global_unset(), 0);
    return failures ? 1 : 0;
}
