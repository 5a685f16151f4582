/* Stands in for /usr/sbin/setenforce in the test world: appends its argument
 * vector and its whole environment to /run/velmo-setenforce.rec, one entry a
 * line ("argv <arg>", "env <entry>", then "end"), and exits with the number in
 * /run/velmo-setenforce.exit (0 when that file is missing). Compiled, not a
 * script, so that no shell adds variables of its own. */
#include <stdio.h>
#include <stdlib.h>

extern char **environ;

int main(int argc, char **argv)
{
    FILE *rec = fopen("/run/velmo-setenforce.rec", "a");
    if (rec) {
        for (int i = 0; i < argc; ++i)
            fprintf(rec, "argv %s\n", argv[i]);
        for (char **e = environ; *e; ++e)
            fprintf(rec, "env %s\n", *e);
        fprintf(rec, "end\n");
        fclose(rec);
    }
    int status = 0;
    FILE *ex = fopen("/run/velmo-setenforce.exit", "r");
    if (ex) {
        if (fscanf(ex, "%d", &status) != 1)
            status = 0;
        fclose(ex);
    }
    return status;
}
