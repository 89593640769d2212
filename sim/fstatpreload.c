/*
 * Test-only preload, loaded after libumockdev-preload.so.0: makes fstat() on
 * a descriptor of an emulated device node report the emulated device number
 * (character device, major:minor of the simulated device), as stat() on its
 * path already does. hidapi reads the strings of an open handle through
 * fstat() -> st_rdev -> udev, which otherwise finds nothing.
 *
 * umockdev records the numbers as symlinks whose target is "major:minor":
 * $UMOCKDEV_DIR/dev/.ptymap/<pty path with / as _> for pseudo-terminal nodes
 * and $UMOCKDEV_DIR/dev/.node/<node path below dev with / as _> for file
 * nodes. Anything else passes through untouched.
 *
 * It also moves serial-port lock files (/var/lock/LCK..ttyUSB0 and the same
 * below /run/lock) into $UMOCKDEV_DIR/lock: every testbed has its own
 * emulated ttyUSB0, so tests running side by side must not share its lock.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

static int mapped_devnum(int fd, dev_t *out)
{
    const char *root = getenv("UMOCKDEV_DIR");
    char link[64], path[PATH_MAX], key[PATH_MAX], map[PATH_MAX + 64], target[64];
    ssize_t n;
    size_t rootlen;
    const char *rel = NULL;
    const char *dir = NULL;
    unsigned maj, min;

    if (!root || !*root || fd < 0)
        return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';

    rootlen = strlen(root);
    if (strncmp(path, "/dev/pts/", 9) == 0) {
        rel = path + 1; /* "dev/pts/N" -> key "_dev_pts_N" below */
        dir = ".ptymap";
        snprintf(key, sizeof key, "/%s", rel);
    } else if (strncmp(path, root, rootlen) == 0 && strncmp(path + rootlen, "/dev/", 5) == 0) {
        rel = path + rootlen + 5;
        dir = ".node";
        snprintf(key, sizeof key, "%s", rel);
    } else {
        return 0;
    }
    for (char *p = key; *p; ++p) {
        if (*p == '/')
            *p = '_';
    }
    snprintf(map, sizeof map, "%s/dev/%s/%s", root, dir, key);
    n = readlink(map, target, sizeof target - 1);
    if (n <= 0)
        return 0;
    target[n] = '\0';
    if (sscanf(target, "%u:%u", &maj, &min) != 2)
        return 0;
    *out = makedev(maj, min);
    return 1;
}

static void fix(int fd, struct stat *st)
{
    dev_t dev;
    if (mapped_devnum(fd, &dev)) {
        st->st_rdev = dev;
        st->st_mode = (st->st_mode & 07777) | S_IFCHR;
    }
}

typedef int (*fstat_fn)(int, struct stat *);
typedef int (*fxstat_fn)(int, int, struct stat *);
typedef int (*fstat64_fn)(int, struct stat64 *);

int fstat(int fd, struct stat *st)
{
    static fstat_fn real;
    int r;
    if (!real)
        real = (fstat_fn)dlsym(RTLD_NEXT, "fstat");
    r = real(fd, st);
    if (r == 0)
        fix(fd, st);
    return r;
}

int fstat64(int fd, struct stat64 *st)
{
    static fstat64_fn real;
    int r;
    if (!real)
        real = (fstat64_fn)dlsym(RTLD_NEXT, "fstat64");
    r = real(fd, st);
    if (r == 0)
        fix(fd, (struct stat *)st);
    return r;
}

int __fxstat(int ver, int fd, struct stat *st)
{
    static fxstat_fn real;
    int r;
    if (!real)
        real = (fxstat_fn)dlsym(RTLD_NEXT, "__fxstat");
    if (!real)
        return -1;
    r = real(ver, fd, st);
    if (r == 0)
        fix(fd, st);
    return r;
}

int __fxstat64(int ver, int fd, struct stat *st)
{
    static fxstat_fn real;
    int r;
    if (!real)
        real = (fxstat_fn)dlsym(RTLD_NEXT, "__fxstat64");
    if (!real)
        return -1;
    r = real(ver, fd, st);
    if (r == 0)
        fix(fd, st);
    return r;
}

/* The lock file path inside the testbed for a serial-port lock file, or the
 * path unchanged. */
static const char *lock_path(const char *path, char *buf, size_t size)
{
    const char *root = getenv("UMOCKDEV_DIR");
    const char *base = NULL;
    char dir[PATH_MAX];
    if (!path || !root || !*root)
        return path;
    if (strncmp(path, "/var/lock/LCK..", 15) == 0 || strncmp(path, "/run/lock/LCK..", 15) == 0)
        base = path + 10;
    if (!base)
        return path;
    snprintf(dir, sizeof dir, "%s/lock", root);
    if (mkdir(dir, 0755) != 0 && errno != EEXIST)
        return path;
    snprintf(buf, size, "%s/%s", dir, base);
    return buf;
}

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*unlink_fn)(const char *);
typedef int (*unlinkat_fn)(int, const char *, int);

static mode_t mode_arg(int flags, va_list ap)
{
    if (flags & (O_CREAT | O_TMPFILE))
        return (mode_t)va_arg(ap, int);
    return 0;
}

#define WRAP_OPEN(name)                                                                            \
    int name(const char *path, int flags, ...)                                                     \
    {                                                                                              \
        static open_fn real;                                                                       \
        char buf[PATH_MAX];                                                                        \
        va_list ap;                                                                                \
        mode_t mode;                                                                               \
        if (!real)                                                                                 \
            real = (open_fn)dlsym(RTLD_NEXT, #name);                                               \
        va_start(ap, flags);                                                                       \
        mode = mode_arg(flags, ap);                                                                \
        va_end(ap);                                                                                \
        return real(lock_path(path, buf, sizeof buf), flags, mode);                               \
    }

#define WRAP_OPENAT(name)                                                                          \
    int name(int dirfd, const char *path, int flags, ...)                                          \
    {                                                                                              \
        static openat_fn real;                                                                     \
        char buf[PATH_MAX];                                                                        \
        va_list ap;                                                                                \
        mode_t mode;                                                                               \
        if (!real)                                                                                 \
            real = (openat_fn)dlsym(RTLD_NEXT, #name);                                             \
        va_start(ap, flags);                                                                       \
        mode = mode_arg(flags, ap);                                                                \
        va_end(ap);                                                                                \
        return real(dirfd, lock_path(path, buf, sizeof buf), flags, mode);                        \
    }

WRAP_OPEN(open)
WRAP_OPEN(open64)
WRAP_OPENAT(openat)
WRAP_OPENAT(openat64)

int unlink(const char *path)
{
    static unlink_fn real;
    char buf[PATH_MAX];
    if (!real)
        real = (unlink_fn)dlsym(RTLD_NEXT, "unlink");
    return real(lock_path(path, buf, sizeof buf));
}

int unlinkat(int dirfd, const char *path, int flags)
{
    static unlinkat_fn real;
    char buf[PATH_MAX];
    if (!real)
        real = (unlinkat_fn)dlsym(RTLD_NEXT, "unlinkat");
    return real(dirfd, lock_path(path, buf, sizeof buf), flags);
}
