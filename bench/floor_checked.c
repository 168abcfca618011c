/* The floor of bench/floor.c with the calls that bistabil makes beyond it,
 * and nothing else: SIGXFSZ and SIGPIPE ignored; each signal that would end
 * a run read, then given a handler; the emptied FILE.txt's type, size and
 * inode asked for with statx, and its file system's type with fstatfs; each
 * row's open (which, unlike the floor's, does not create the file, and does
 * not wait) followed by a statx of its descriptor, checked against what the
 * run left; and at the end, the handled signals blocked and the pending ones
 * read. No C++ runtime and no error messages:
 * it writes the same bytes as bistabil and returns 1 at the first failed
 * call or changed file. bench/run times it beside the floor: its ratio is
 * what a program that makes exactly these calls can reach, to hold
 * bistabil's against. Linux only. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "floor_ring.h"

#define WANTED (STATX_TYPE | STATX_SIZE | STATX_INO)

static volatile sig_atomic_t noted;

static void note(int sig)
{
    noted = sig;
}

static sigset_t handled;

static void handle(int sig)
{
    struct sigaction old;
    if (sigaction(sig, NULL, &old) != 0 || old.sa_handler == SIG_IGN)
        return;
    struct sigaction action = {0};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    if (sigaction(sig, &action, NULL) == 0)
        sigaddset(&handled, sig);
}

int main(void)
{
    struct sigaction ignore = {0};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, NULL);
    sigaction(SIGPIPE, &ignore, NULL);
    sigemptyset(&handled);
    static const int ending[] = {SIGHUP,  SIGINT,    SIGTERM, SIGALRM, SIGUSR1,  SIGUSR2,
                                 SIGPROF, SIGVTALRM, SIGPOLL, SIGPWR,  SIGSTKFLT};
    for (size_t i = 0; i < sizeof ending / sizeof ending[0]; i++)
        handle(ending[i]);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        handle(sig);

    struct statx start, seen;
    struct statfs system;
    int fd = open("FILE.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || statx(fd, "", AT_EMPTY_PATH, WANTED, &start) != 0 || fstatfs(fd, &system) != 0 || close(fd) != 0)
        return 1;

    struct ring ring;
    draw(&ring);
    unsigned long long end = 0;
    for (int generation = 0; generation < GENERATIONS && !noted; generation++) {
        step(&ring);
        fd = open("FILE.txt", O_WRONLY | O_APPEND | O_NONBLOCK);
        if (fd < 0 || statx(fd, "", AT_EMPTY_PATH, WANTED, &seen) != 0 ||
            (seen.stx_mode & S_IFMT) != (start.stx_mode & S_IFMT) || seen.stx_ino != start.stx_ino ||
            seen.stx_dev_major != start.stx_dev_major || seen.stx_dev_minor != start.stx_dev_minor ||
            seen.stx_size != end || write(fd, ring.row, ROW) != ROW || close(fd) != 0)
            return 1;
        end += ROW;
    }
    sigset_t pending;
    sigprocmask(SIG_BLOCK, &handled, NULL);
    if (sigpending(&pending) != 0)
        return 1;
    for (int sig = 1; sig < NSIG; sig++)
        if (sigismember(&handled, sig) == 1 && sigismember(&pending, sig) == 1)
            noted = sig;
    return noted ? 128 + noted : 0;
}
