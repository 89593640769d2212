/*
 * Test-only preload, loaded in front of libumockdev-preload.so.0: makes fstat() on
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
 *
 * Two facts of real device nodes that umockdev cannot show, kept as marker
 * files that the simulator writes into the testbed (so that a child process
 * sees them too):
 * - $UMOCKDEV_DIR/.yrsim/refuse/<node path with / as _>: opening that node
 *   fails with EACCES, and access() asking for read, write or execute access
 *   says so too, as for a user without rights on the node. The tests run as
 *   root, whom mode bits do not stop, so the refusal has to be explicit.
 * - $UMOCKDEV_DIR/.yrsim/gone/<major>:<minor>: the device behind that device
 *   number went away; poll() and ppoll() report POLLERR | POLLHUP on every
 *   descriptor open on it at once, as the kernel does for usbfs and hidraw
 *   files of an unplugged device (libusb notices the loss that way). An
 *   emulated usbfs node is a plain file, always ready, that never would.
 *
 * And one fact of the kernel's uevents: a listener that is slow to read gets
 * them later (udev monitors have a large netlink buffer), while umockdev
 * hands them over a datagram socket whose queue holds ten and aborts the
 * simulator when it is full. A send to a listener's socket ("event<fd>" in
 * the testbed) that finds the queue full is tried again for a while instead.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

/* The testbed's root ($UMOCKDEV_DIR) is read on whichever thread calls into
 * the shim (umockdev's and glib's worker threads poll and stat too), while
 * umockdev sets it on the main thread whenever a testbed starts; getenv()
 * beside setenv() is a data race. So the shim reads it only under env_lock,
 * which the shim's setenv(), unsetenv() and putenv() below take as well. */
static pthread_mutex_t env_lock = PTHREAD_MUTEX_INITIALIZER;

/* Copies $UMOCKDEV_DIR into root; 0 when it is unset, empty or too long. */
static int testbed_root(char *root, size_t size)
{
    const char *value;
    int ok;
    pthread_mutex_lock(&env_lock);
    value = getenv("UMOCKDEV_DIR");
    ok = value && *value && (size_t)snprintf(root, size, "%s", value) < size;
    pthread_mutex_unlock(&env_lock);
    return ok;
}

/* The real function behind a wrapper, looked up once. Several threads may
 * call a wrapper for the first time at once (two boards polled side by
 * side): the slot is read and written atomically, and each caller works with
 * its own copy. */
static void *resolve(void **slot, const char *name)
{
    void *fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!fn) {
        fn = dlsym(RTLD_NEXT, name);
        __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
    }
    return fn;
}

typedef int (*setenv_fn)(const char *, const char *, int);
typedef int (*unsetenv_fn)(const char *);
typedef int (*putenv_fn)(char *);

int setenv(const char *name, const char *value, int overwrite)
{
    static void *real_slot;  setenv_fn real;
    int r;
    pthread_mutex_lock(&env_lock);
    real = (setenv_fn)resolve(&real_slot, "setenv");
    r = real(name, value, overwrite);
    pthread_mutex_unlock(&env_lock);
    return r;
}

int unsetenv(const char *name)
{
    static void *real_slot;  unsetenv_fn real;
    int r;
    pthread_mutex_lock(&env_lock);
    real = (unsetenv_fn)resolve(&real_slot, "unsetenv");
    r = real(name);
    pthread_mutex_unlock(&env_lock);
    return r;
}

int putenv(char *string)
{
    static void *real_slot;  putenv_fn real;
    int r;
    pthread_mutex_lock(&env_lock);
    real = (putenv_fn)resolve(&real_slot, "putenv");
    r = real(string);
    pthread_mutex_unlock(&env_lock);
    return r;
}

static int mapped_devnum(int fd, dev_t *out)
{
    char root[PATH_MAX];
    char link[64], path[PATH_MAX], key[PATH_MAX], map[PATH_MAX + 64], target[64];
    ssize_t n;
    size_t rootlen;
    const char *rel = NULL;
    const char *dir = NULL;
    unsigned maj, min;

    if (fd < 0 || !testbed_root(root, sizeof root))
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

/* The wrappers below look at marker files on the side; a call that succeeds
 * leaves errno as it found it, as the real one does (hidapi tells a
 * disconnection by a failed read with errno untouched). */
static void fix(int fd, struct stat *st)
{
    const int saved = errno;
    dev_t dev;
    if (mapped_devnum(fd, &dev)) {
        st->st_rdev = dev;
        st->st_mode = (st->st_mode & 07777) | S_IFCHR;
    }
    errno = saved;
}

typedef int (*fstat_fn)(int, struct stat *);
typedef int (*fxstat_fn)(int, int, struct stat *);
typedef int (*fstat64_fn)(int, struct stat64 *);

int fstat(int fd, struct stat *st)
{
    static void *real_slot;  fstat_fn real;
    int r;
    real = (fstat_fn)resolve(&real_slot, "fstat");
    r = real(fd, st);
    if (r == 0)
        fix(fd, st);
    return r;
}

int fstat64(int fd, struct stat64 *st)
{
    static void *real_slot;  fstat64_fn real;
    int r;
    real = (fstat64_fn)resolve(&real_slot, "fstat64");
    r = real(fd, st);
    if (r == 0)
        fix(fd, (struct stat *)st);
    return r;
}

int __fxstat(int ver, int fd, struct stat *st)
{
    static void *real_slot;  fxstat_fn real;
    int r;
    real = (fxstat_fn)resolve(&real_slot, "__fxstat");
    if (!real)
        return -1;
    r = real(ver, fd, st);
    if (r == 0)
        fix(fd, st);
    return r;
}

int __fxstat64(int ver, int fd, struct stat *st)
{
    static void *real_slot;  fxstat_fn real;
    int r;
    real = (fxstat_fn)resolve(&real_slot, "__fxstat64");
    if (!real)
        return -1;
    r = real(ver, fd, st);
    if (r == 0)
        fix(fd, st);
    return r;
}

/* Whether a file exists, without going through any preload (ours included):
 * the marker files live outside the emulated /dev and /sys. */
static int exists(const char *path)
{
    return syscall(SYS_faccessat, AT_FDCWD, path, F_OK) == 0;
}

/* Whether the testbed refuses opening this device node (errno kept). */
static int refused(const char *path)
{
    char root[PATH_MAX];
    const int saved = errno;
    char marker[PATH_MAX];
    size_t len;
    int yes;
    if (!path || strncmp(path, "/dev/", 5) != 0 || !testbed_root(root, sizeof root))
        return 0;
    len = (size_t)snprintf(marker, sizeof marker, "%s/.yrsim/refuse/", root);
    if (len >= sizeof marker || len + strlen(path) >= sizeof marker)
        return 0;
    for (const char *p = path; *p; ++p)
        marker[len++] = *p == '/' ? '_' : *p;
    marker[len] = '\0';
    yes = exists(marker);
    errno = saved;
    return yes;
}

/* The testbed's directory of gone device numbers, when there is one. */
static int gone_dir(char *dir, size_t size)
{
    char root[PATH_MAX];
    if (!testbed_root(root, sizeof root))
        return 0;
    if ((size_t)snprintf(dir, size, "%s/.yrsim/gone", root) >= size)
        return 0;
    return exists(dir);
}

static int fd_gone(const char *dir, int fd)
{
    char marker[PATH_MAX];
    dev_t dev;
    if (fd < 0 || !mapped_devnum(fd, &dev))
        return 0;
    snprintf(marker, sizeof marker, "%s/%u:%u", dir, major(dev), minor(dev));
    return exists(marker);
}

/* Whether any of the descriptors is open on a gone device. */
static int any_gone(const struct pollfd *fds, nfds_t nfds, char *dir, size_t size)
{
    if (!fds || !gone_dir(dir, size))
        return 0;
    for (nfds_t i = 0; i < nfds; ++i) {
        if (fd_gone(dir, fds[i].fd))
            return 1;
    }
    return 0;
}

/* After a poll that did not wait: adds the error of the gone descriptors. */
static int add_gone(struct pollfd *fds, nfds_t nfds, const char *dir, int ready)
{
    if (ready < 0)
        return ready;
    for (nfds_t i = 0; i < nfds; ++i) {
        if (!fd_gone(dir, fds[i].fd))
            continue;
        if (!fds[i].revents)
            ++ready;
        fds[i].revents |= POLLERR | POLLHUP;
    }
    return ready;
}

typedef int (*poll_fn)(struct pollfd *, nfds_t, int);
typedef int (*ppoll_fn)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);

int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    static void *real_slot;  poll_fn real;
    const int saved = errno;
    char dir[PATH_MAX];
    int ready;
    real = (poll_fn)resolve(&real_slot, "poll");
    if (!any_gone(fds, nfds, dir, sizeof dir)) {
        errno = saved;
        return real(fds, nfds, timeout);
    }
    errno = saved;
    ready = real(fds, nfds, 0);
    if (ready < 0)
        return ready;
    ready = add_gone(fds, nfds, dir, ready);
    errno = saved;
    return ready;
}

int ppoll(struct pollfd *fds, nfds_t nfds, const struct timespec *timeout, const sigset_t *mask)
{
    static void *real_slot;  ppoll_fn real;
    static const struct timespec none = { 0, 0 };
    const int saved = errno;
    char dir[PATH_MAX];
    int ready;
    real = (ppoll_fn)resolve(&real_slot, "ppoll");
    if (!any_gone(fds, nfds, dir, sizeof dir)) {
        errno = saved;
        return real(fds, nfds, timeout, mask);
    }
    errno = saved;
    ready = real(fds, nfds, &none, mask);
    if (ready < 0)
        return ready;
    ready = add_gone(fds, nfds, dir, ready);
    errno = saved;
    return ready;
}

/* The lock file path inside the testbed for a serial-port lock file, or the
 * path unchanged. */
static const char *lock_path(const char *path, char *buf, size_t size)
{
    char root[PATH_MAX];
    const char *base = NULL;
    char dir[PATH_MAX];
    if (!path || !testbed_root(root, sizeof root))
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
        static void *real_slot;  open_fn real;                                                                       \
        char buf[PATH_MAX];                                                                        \
        va_list ap;                                                                                \
        mode_t mode;                                                                               \
        real = (open_fn)resolve(&real_slot, #name);                                               \
        if (refused(path)) {                                                                       \
            errno = EACCES;                                                                        \
            return -1;                                                                             \
        }                                                                                          \
        va_start(ap, flags);                                                                       \
        mode = mode_arg(flags, ap);                                                                \
        va_end(ap);                                                                                \
        return real(lock_path(path, buf, sizeof buf), flags, mode);                               \
    }

#define WRAP_OPENAT(name)                                                                          \
    int name(int dirfd, const char *path, int flags, ...)                                          \
    {                                                                                              \
        static void *real_slot;  openat_fn real;                                                                     \
        char buf[PATH_MAX];                                                                        \
        va_list ap;                                                                                \
        mode_t mode;                                                                               \
        real = (openat_fn)resolve(&real_slot, #name);                                             \
        if (refused(path)) {                                                                       \
            errno = EACCES;                                                                        \
            return -1;                                                                             \
        }                                                                                          \
        va_start(ap, flags);                                                                       \
        mode = mode_arg(flags, ap);                                                                \
        va_end(ap);                                                                                \
        return real(dirfd, lock_path(path, buf, sizeof buf), flags, mode);                        \
    }

WRAP_OPEN(open)
WRAP_OPEN(open64)
WRAP_OPENAT(openat)
WRAP_OPENAT(openat64)

/* The fortified forms: libusb opens usbfs nodes through __open_2. */
typedef int (*open2_fn)(const char *, int);

#define WRAP_OPEN2(name)                                                                           \
    int name(const char *path, int flags)                                                          \
    {                                                                                              \
        static void *real_slot;  open2_fn real;                                                                      \
        real = (open2_fn)resolve(&real_slot, #name);                                              \
        if (refused(path)) {                                                                       \
            errno = EACCES;                                                                        \
            return -1;                                                                             \
        }                                                                                          \
        return real(path, flags);                                                                  \
    }

WRAP_OPEN2(__open_2)
WRAP_OPEN2(__open64_2)

/* access() tells the truth about a refused node: it exists, but may not be
 * read or written. */
typedef int (*access_fn)(const char *, int);
typedef int (*faccessat_fn)(int, const char *, int, int);

int access(const char *path, int mode)
{
    static void *real_slot;  access_fn real;
    real = (access_fn)resolve(&real_slot, "access");
    if (mode != F_OK && refused(path)) {
        errno = EACCES;
        return -1;
    }
    return real(path, mode);
}

int faccessat(int dirfd, const char *path, int mode, int flags)
{
    static void *real_slot;  faccessat_fn real;
    real = (faccessat_fn)resolve(&real_slot, "faccessat");
    if (mode != F_OK && refused(path)) {
        errno = EACCES;
        return -1;
    }
    return real(dirfd, path, mode, flags);
}

int unlink(const char *path)
{
    static void *real_slot;  unlink_fn real;
    char buf[PATH_MAX];
    real = (unlink_fn)resolve(&real_slot, "unlink");
    return real(lock_path(path, buf, sizeof buf));
}

int unlinkat(int dirfd, const char *path, int flags)
{
    static void *real_slot;  unlinkat_fn real;
    char buf[PATH_MAX];
    real = (unlinkat_fn)resolve(&real_slot, "unlinkat");
    return real(dirfd, lock_path(path, buf, sizeof buf), flags);
}

/* Whether a datagram goes to a uevent listener's socket of a testbed. */
static int to_listener(int fd, const struct msghdr *msg)
{
    struct sockaddr_un peer;
    const struct sockaddr_un *to = NULL;
    const char *name;
    socklen_t len = sizeof peer;
    if (msg && msg->msg_name && msg->msg_namelen > sizeof(sa_family_t)) {
        to = (const struct sockaddr_un *)msg->msg_name;
    } else if (getpeername(fd, (struct sockaddr *)&peer, &len) == 0) {
        to = &peer;
    }
    if (!to || to->sun_family != AF_UNIX)
        return 0;
    name = strrchr(to->sun_path, '/');
    return name && strncmp(name + 1, "event", 5) == 0;
}

typedef ssize_t (*sendmsg_fn)(int, const struct msghdr *, int);

/* Bounded: a listener that never reads (a stopped process) costs the sender
 * at most twenty seconds per event; one that is only slow (its process waits
 * for the simulator's busy worker thread, on a loaded machine) gets them
 * all. */
ssize_t sendmsg(int fd, const struct msghdr *msg, int flags)
{
    static void *real_slot;  sendmsg_fn real;
    const struct timespec pause = { 0, 1000000 };
    ssize_t sent;
    real = (sendmsg_fn)resolve(&real_slot, "sendmsg");
    sent = real(fd, msg, flags);
    for (int tries = 0; sent < 0 && errno == EAGAIN && tries < 20000 && to_listener(fd, msg);
         ++tries) {
        nanosleep(&pause, NULL);
        sent = real(fd, msg, flags);
    }
    return sent;
}
