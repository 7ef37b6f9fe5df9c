/* Stands in for Debian's python3 in the tests. A test program runs hundreds of small
 * scripts, and each start of python3 with Pillow and numpy costs a third of a second of
 * CPU; so the first call of a test program starts one Python with both loaded
 * (pyserver.py), and every call hands its arguments, environment, folder and standard
 * streams to it: the script runs in a fork of that Python, and this program exits as
 * the script did. A call it cannot hand over (unknown options, a file size limit, no
 * server, or variables the server did not start with) runs /usr/bin/python3 itself,
 * unchanged. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static const char kRealPython[] = "/usr/bin/python3";

static void RunReal(char** argv)
{
    argv[0] = (char*)kRealPython;
    execv(kRealPython, argv);
    perror(kRealPython);
    _exit(127);
}

/* True when the server runs this call the way python3 would: the options it knows
 * (-u, -B) before a script, "-c", "-m" or "-". */
static int Supported(int argc, char** argv)
{
    int i = 1;
    while (i < argc && (strcmp(argv[i], "-u") == 0 || strcmp(argv[i], "-B") == 0))
        ++i;
    if (i >= argc)
        return 0; /* an interactive interpreter */
    if (strcmp(argv[i], "-c") == 0 || strcmp(argv[i], "-m") == 0)
        return i + 1 < argc;
    return strcmp(argv[i], "-") == 0 || argv[i][0] != '-';
}

static int Connect(const char* Path)
{
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (strlen(Path) >= sizeof a.sun_path)
        return -1;
    strcpy(a.sun_path, Path);
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    if (connect(s, (struct sockaddr*)&a, sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

/* Starts the server detached from this process (its own session, no inherited streams),
 * and waits until it listens or gives up. */
static void StartServer(const char* Dir)
{
    int ready[2];
    if (pipe(ready) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (fork() != 0)
            _exit(0);
        close(ready[0]);
        char log[4096], fd[16];
        snprintf(log, sizeof log, "%s/server.log", Dir);
        snprintf(fd, sizeof fd, "%d", ready[1]);
        const int null = open("/dev/null", O_RDWR);
        const int err = open(log, O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (null < 0 || err < 0)
            _exit(1);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        for (int f = 3; f < 1024; ++f)
            if (f != ready[1])
                close(f);
        execl(kRealPython, kRealPython, KX_PYSERVER_SCRIPT, Dir, fd, (char*)NULL);
        _exit(1);
    }
    close(ready[1]);
    if (pid > 0) {
        while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
        }
        char c;
        while (read(ready[0], &c, 1) < 0 && errno == EINTR) {
        }
    }
    close(ready[0]);
}

static int WriteAll(int S, const char* Data, size_t Size)
{
    while (Size > 0) {
        const ssize_t n = write(S, Data, Size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        Data += n;
        Size -= (size_t)n;
    }
    return 1;
}

static int ReadAll(int S, void* Data, size_t Size)
{
    char* p = Data;
    while (Size > 0) {
        const ssize_t n = read(S, p, Size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        p += n;
        Size -= (size_t)n;
    }
    return 1;
}

/* The request: the folder, the umask, then the arguments after "python3" and the
 * environment, each ended by a zero byte; its length first, with the three standard
 * streams attached. */
static int SendRequest(int S, int argc, char** argv)
{
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return 0;
    const mode_t mask = umask(0);
    umask(mask);
    char head[64];
    const int headLen = snprintf(head, sizeof head, "%o", (unsigned)mask) + 1;
    size_t size = strlen(cwd) + 1 + (size_t)headLen;
    char count[16];
    const int countLen = snprintf(count, sizeof count, "%d", argc - 1) + 1;
    size += (size_t)countLen;
    for (int i = 1; i < argc; ++i)
        size += strlen(argv[i]) + 1;
    for (char** e = environ; *e; ++e)
        size += strlen(*e) + 1;
    if (size > 0x7fffffff)
        return 0;
    char* body = malloc(size);
    if (!body)
        return 0;
    char* p = body;
    p = stpcpy(p, cwd) + 1;
    p = stpcpy(p, head) + 1;
    p = stpcpy(p, count) + 1;
    for (int i = 1; i < argc; ++i)
        p = stpcpy(p, argv[i]) + 1;
    for (char** e = environ; *e; ++e)
        p = stpcpy(p, *e) + 1;

    uint32_t length = (uint32_t)size;
    int fds[3] = {0, 1, 2};
    char control[CMSG_SPACE(sizeof fds)];
    memset(control, 0, sizeof control);
    struct iovec iov = {&length, sizeof length};
    struct msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    struct cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fds);
    memcpy(CMSG_DATA(c), fds, sizeof fds);
    ssize_t sent;
    do
        sent = sendmsg(S, &m, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    const int ok = sent == (ssize_t)sizeof length && WriteAll(S, body, size);
    free(body);
    return ok;
}

static volatile sig_atomic_t gChild = 0;

/* A signal meant for python3 (a timeout, an interrupt) goes to the script. */
static void Forward(int Signal)
{
    if (gChild > 0)
        kill((pid_t)gChild, Signal);
}

int main(int argc, char** argv)
{
    const char* dir = getenv("KX_PYTHON_DIR");
    if (!dir || !*dir || !Supported(argc, argv))
        RunReal(argv);
    struct rlimit fsize;
    if (getrlimit(RLIMIT_FSIZE, &fsize) != 0 || fsize.rlim_cur != RLIM_INFINITY)
        RunReal(argv);
    for (int f = 0; f < 3; ++f)
        if (fcntl(f, F_GETFD) < 0)
            RunReal(argv);

    char sock[4096], lock[4096];
    snprintf(sock, sizeof sock, "%s/py.sock", dir);
    snprintf(lock, sizeof lock, "%s/py.lock", dir);
    int s = Connect(sock);
    if (s < 0) {
        /* One start for all the calls that find no server at once. */
        const int l = open(lock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (l >= 0)
            while (flock(l, LOCK_EX) != 0 && errno == EINTR) {
            }
        s = Connect(sock);
        if (s < 0) {
            StartServer(dir);
            s = Connect(sock);
        }
        if (l >= 0)
            close(l);
    }
    if (s < 0 || !SendRequest(s, argc, argv))
        RunReal(argv);

    int32_t pid = 0;
    if (!ReadAll(s, &pid, sizeof pid) || pid <= 0)
        RunReal(argv); /* nothing ran: the server leaves this call to python3 */
    gChild = pid;
    const int forwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
    for (size_t i = 0; i < sizeof forwarded / sizeof forwarded[0]; ++i) {
        struct sigaction a;
        memset(&a, 0, sizeof a);
        a.sa_handler = Forward;
        a.sa_flags = SA_RESTART;
        sigaction(forwarded[i], &a, NULL);
    }
    int32_t status = 0;
    if (!ReadAll(s, &status, sizeof status)) {
        fprintf(stderr, "kxpython: the Python server went away while running the script\n");
        return 127;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        /* End the way the script did, without a core file of our own. */
        const struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        signal(WTERMSIG(status), SIG_DFL);
        sigset_t all;
        sigemptyset(&all);
        sigaddset(&all, WTERMSIG(status));
        sigprocmask(SIG_UNBLOCK, &all, NULL);
        raise(WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return 127;
}
