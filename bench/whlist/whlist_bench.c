/* Cost of labelling a directory through the older interface against the
 * current bulk add of the same files, with the real daemon (test world).
 *
 * Builds a tree of N files of every kind (programs, libraries, scripts,
 * kernel modules, other files, links), writes the four data lists of label
 * choice with L lines each (mostly paths elsewhere, some naming files of the
 * tree, some through links), then times in one run, best of R:
 *   floor  velmo_exec_add_policy_by_multi_file of the files that the
 *          directory operation labels (programs, libraries, scripts),
 *   whlist velmo_whlist_add_by_dir(0, NULL, tree),
 * and the same directory operation again with lists of 10 L lines. The
 * whitelist is emptied (untimed) before every timed add.
 *
 * Targets: whlist <= 2 x floor; whlist with 10 L lines <= 1.5 x whlist.
 * Usage: velmo_whlist_bench [--files N] [--lines L] [--repeat R]
 * The data lists under /usr/share/velmo-utils/data are overwritten: run it
 * only in the test world (run-in-world.sh). */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <velmo/deprecated/velmo_whlist.h>
#include <velmo/velmo_exec.h>

#define DATA_DIR "/usr/share/velmo-utils/data"
#define ROOT "/tmp/velmo-whlist-bench"

static const char *const lists[] = { "nabsoft_list", "trust_list", "parent_list", "script_list" };

static void die(const char *what, const char *path)
{
    fprintf(stderr, "velmo_whlist_bench: %s %s: %s\n", what, path, strerror(errno));
    exit(2);
}

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void run(const char *cmd)
{
    if (system(cmd) != 0) {
        fprintf(stderr, "velmo_whlist_bench: failed: %s\n", cmd);
        exit(2);
    }
}

static void write_text(const char *path, const char *text, mode_t mode)
{
    FILE *f = fopen(path, "w");
    if (f == NULL || fputs(text, f) < 0 || fclose(f) != 0)
        die("cannot write", path);
    chmod(path, mode);
}

/* The tree: 100 files per directory; the kinds in turn. Every file is a hard
 * link of one template per kind, so the tree costs little space. The paths
 * of programs, libraries and scripts (what kind 0 labels) go to *labelled. */
static char **build_tree(int files, int *labelled_count)
{
    run("rm -rf " ROOT " && mkdir -p " ROOT "/templates " ROOT "/tree");
    run("cp /bin/true " ROOT "/templates/prog");
    run("printf 'int velmo_bench_fn(void) { return 1; }\\n' > " ROOT "/templates/lib.c && cc -shared -fPIC -o " ROOT
        "/templates/lib.so " ROOT "/templates/lib.c");
    write_text(ROOT "/templates/script", "#!/bin/sh\nexit 0\n", 0755);
    write_text(ROOT "/templates/text", "some text\n", 0644);
    run("cp " WHLIST_BENCH_KO " " ROOT "/templates/mod.ko");
    static const char *const templates[] = { "prog", "lib.so", "script", "mod.ko", "text", NULL };
    char **labelled = calloc((size_t)files, sizeof *labelled);
    int n = 0;
    for (int i = 0; i < files; ++i) {
        char dir[256], path[512];
        snprintf(dir, sizeof dir, ROOT "/tree/d%03d", i / 100);
        if (i % 100 == 0 && mkdir(dir, 0755) != 0)
            die("cannot create", dir);
        const int kind = i % 10; /* 0,1 prog; 2,3 lib; 4,5 script; 6 module; 7,8 other; 9 link */
        const char *template = templates[kind < 6 ? kind / 2 : kind == 6 ? 3 : kind < 9 ? 4 : 5];
        snprintf(path, sizeof path, "%s/f%05d", dir, i);
        if (template == NULL) {
            snprintf(dir, sizeof dir, ROOT "/tree/d%03d/f%05d", i / 100, i - 9);
            if (symlink(dir, path) != 0)
                die("cannot link", path);
            continue;
        }
        char source[256];
        snprintf(source, sizeof source, ROOT "/templates/%s", template);
        if (link(source, path) != 0)
            die("cannot link", path);
        if (kind < 6)
            labelled[n++] = strdup(path);
    }
    *labelled_count = n;
    return labelled;
}

/* Each list: `lines` lines, one in 50 naming a file of the tree (one in four
 * of those through a link outside it), the others paths that do not exist. */
static void write_lists(int lines, int files)
{
    run("mkdir -p " ROOT "/links");
    for (size_t l = 0; l < sizeof lists / sizeof lists[0]; ++l) {
        char path[256];
        snprintf(path, sizeof path, DATA_DIR "/%s", lists[l]);
        FILE *f = fopen(path, "w");
        if (f == NULL)
            die("cannot write", path);
        for (int i = 0; i < lines; ++i) {
            if (i % 50 == 0) {
                const int file = (int)((i / 50 * 7 + l * 13) % (size_t)files);
                char target[256];
                snprintf(target, sizeof target, ROOT "/tree/d%03d/f%05d", file / 100, file);
                if (i % 200 == 0) {
                    char link_path[256];
                    snprintf(link_path, sizeof link_path, ROOT "/links/%zu-%d", l, i);
                    unlink(link_path);
                    if (symlink(target, link_path) != 0)
                        die("cannot link", link_path);
                    fprintf(f, "%s\n", link_path);
                } else {
                    fprintf(f, "%s\n", target);
                }
            } else {
                fprintf(f, "/usr/lib/velmo-bench/%s/package-%d/bin/tool-%d\n", lists[l], i / 10, i);
            }
        }
        if (fclose(f) != 0)
            die("cannot write", path);
    }
}

static void clear_whitelist(char **files, int count)
{
    velmo_exec_del_policy_by_multi_file((const char *const *)files, (size_t)count);
}

static double time_floor(char **files, int count)
{
    clear_whitelist(files, count);
    const double start = now();
    const int rc = velmo_exec_add_policy_by_multi_file((const char *const *)files, (size_t)count);
    const double spent = now() - start;
    if (rc < 0) {
        fprintf(stderr, "velmo_whlist_bench: floor add failed: %d\n", rc);
        exit(1);
    }
    return spent;
}

static double time_whlist(char **files, int count)
{
    clear_whitelist(files, count);
    const double start = now();
    const int rc = velmo_whlist_add_by_dir(0, NULL, ROOT "/tree");
    const double spent = now() - start;
    if (rc != 0) {
        fprintf(stderr, "velmo_whlist_bench: velmo_whlist_add_by_dir failed: %d\n", rc);
        exit(1);
    }
    return spent;
}

static double min2(double a, double b)
{
    return a < b ? a : b;
}

int main(int argc, char **argv)
{
    int files = 10000, lines = 2000, repeat = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--files") == 0)
            files = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--lines") == 0)
            lines = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--repeat") == 0)
            repeat = atoi(argv[i + 1]);
    }
    if (files < 100 || lines < 50 || repeat < 1) {
        fprintf(stderr, "usage: velmo_whlist_bench [--files N>=100] [--lines L>=50] [--repeat R>=1]\n");
        return 2;
    }
    int count = 0;
    char **labelled = build_tree(files, &count);

    write_lists(lines, files);
    double floor_best = 1e9, whlist_best = 1e9, big_best = 1e9;
    for (int r = 0; r < repeat; ++r) {
        floor_best = min2(floor_best, time_floor(labelled, count));
        whlist_best = min2(whlist_best, time_whlist(labelled, count));
    }
    write_lists(lines * 10, files);
    for (int r = 0; r < repeat; ++r)
        big_best = min2(big_best, time_whlist(labelled, count));
    clear_whitelist(labelled, count);
    write_lists(0, files);

    printf("tree: %d files, %d labelled; data lists: 4 x %d lines, then 4 x %d; best of %d\n", files, count, lines,
           lines * 10, repeat);
    printf("floor  velmo_exec_add_policy_by_multi_file  %8.3f s\n", floor_best);
    printf("whlist velmo_whlist_add_by_dir (%6d lines) %8.3f s  %.2f x floor   (target <= 2)\n", lines, whlist_best,
           whlist_best / floor_best);
    printf("whlist velmo_whlist_add_by_dir (%6d lines) %8.3f s  %.2f x the %d-line run (target <= 1.5)\n",
           lines * 10, big_best, big_best / whlist_best, lines);
    for (int i = 0; i < count; ++i)
        free(labelled[i]);
    free(labelled);
    run("rm -rf " ROOT);
    return 0;
}
