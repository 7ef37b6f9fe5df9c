# One Python for a test program, with Pillow and numpy loaded: kxpython hands it each
# call (arguments, environment, folder, umask and its three standard streams), and the
# script runs in a fork of this process, as it would in a fresh python3, while kxpython
# waits for its end. A call whose locale, time zone or PYTHON* variables differ from the
# ones this Python started with goes back to kxpython, which runs python3 itself. The
# server ends with the test program that owns it (KX_PYTHON_OWNER).
#
#   pyserver.py <folder> <ready descriptor>
import atexit
import os
import select
import signal
import socket
import struct
import sys
import traceback
import types

# What the test scripts load; a fork shares it. Image.init() registers every format, as
# the first open of a file outside the few common formats would.
import numpy  # noqa: F401
from PIL import Image

Image.init()
import hashlib  # noqa: E402,F401
import io  # noqa: E402,F401
import json  # noqa: E402,F401
import runpy  # noqa: E402
import subprocess  # noqa: E402,F401
import tempfile  # noqa: E402,F401
import threading  # noqa: E402
import zlib  # noqa: E402,F401

# Read once when an interpreter starts: a call that sets them otherwise needs its own.
LOCALE_KEYS = ("LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_COLLATE", "LC_TIME", "LC_MESSAGES", "TZ")


def start_keys(env):
    return {k: v for k, v in env.items() if k.startswith("PYTHON") or k in LOCALE_KEYS}


START_ENV = start_keys(os.environ)


def recv_exact(conn, size):
    data = bytearray()
    while len(data) < size:
        part = conn.recv(size - len(data))
        if not part:
            raise EOFError
        data += part
    return bytes(data)


def read_request(conn):
    msg, fds, _, _ = socket.recv_fds(conn, 4, 3)
    try:
        if len(msg) < 4:
            msg += recv_exact(conn, 4 - len(msg))
        if len(fds) != 3:
            raise EOFError
        (length,) = struct.unpack("=I", msg)
        parts = recv_exact(conn, length).split(b"\0")[:-1]
        cwd, mask, count = parts[0], int(parts[1], 8), int(parts[2])
        args = [os.fsdecode(a) for a in parts[3:3 + count]]
        env = {}
        for entry in parts[3 + count:]:
            key, sep, value = entry.partition(b"=")
            if sep:
                env[os.fsdecode(key)] = os.fsdecode(value)
        return fds, os.fsdecode(cwd), mask, args, env
    except BaseException:
        for fd in fds:
            os.close(fd)
        raise


def exit_code(code):
    if code is None:
        return 0
    if isinstance(code, int):
        return code & 0xFF
    print(code, file=sys.stderr)
    return 1


def run(args):
    """Runs the call as python3 would once past its options; returns the exit code."""
    main = types.ModuleType("__main__")
    main.__dict__["__builtins__"] = __builtins__
    sys.modules["__main__"] = main
    what = args[0]
    try:
        if what == "-m":
            sys.argv = [what] + args[2:]
            sys.path[0] = os.getcwd()
            runpy.run_module(args[1], run_name="__main__", alter_sys=True)
            return 0
        if what == "-c":
            sys.argv = ["-c"] + args[2:]
            sys.path[0] = ""
            source, name = args[1], "<string>"
        elif what == "-":
            sys.argv = args
            sys.path[0] = ""
            source, name = sys.stdin.read(), "<stdin>"
        else:
            sys.argv = args
            sys.path[0] = os.path.dirname(os.path.realpath(what))
            with open(what, "rb") as f:
                source = f.read()
            name = what
            main.__file__ = what
        main.__cached__ = None
        exec(compile(source, name, "exec"), main.__dict__)
        return 0
    except SystemExit as e:
        return exit_code(e.code)
    except KeyboardInterrupt as e:
        report(e)
        return -signal.SIGINT
    except BaseException as e:
        report(e)
        return 1


def report(e):
    """Prints an uncaught exception as python3 would: from the script's own frames."""
    tb = e.__traceback__
    if tb is not None and tb.tb_frame.f_code is run.__code__:
        tb = tb.tb_next
    traceback.print_exception(type(e), e, tb)


def child(fds, cwd, mask, args, env, keep):
    for fd in keep:
        os.close(fd)
    for target, fd in enumerate(fds):
        os.dup2(fd, target)
    for fd in fds:
        if fd > 2:
            os.close(fd)
    os.chdir(cwd)
    os.umask(mask)
    os.environ.clear()
    os.environ.update(env)
    signal.signal(signal.SIGINT, signal.default_int_handler)
    unbuffered = False
    while args and args[0] in ("-u", "-B"):
        if args[0] == "-u":
            unbuffered = True
        else:
            sys.dont_write_bytecode = True
        args = args[1:]
    # The streams were made for the server's own, which is not a terminal.
    if os.isatty(1):
        sys.stdout.reconfigure(line_buffering=True)
    if unbuffered:
        sys.stdout.reconfigure(write_through=True)
        sys.stderr.reconfigure(write_through=True)
    code = run(args)
    try:
        threading._shutdown()
    except BaseException:
        pass
    try:
        atexit._run_exitfuncs()
    except BaseException:
        pass
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except BaseException:
            if code == 0:
                code = 120
    if code < 0:
        signal.signal(-code, signal.SIG_DFL)
        os.kill(os.getpid(), -code)
    os._exit(code)


def main():
    folder, ready = sys.argv[1], int(sys.argv[2])
    path = os.path.join(folder, "py.sock")
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    server.bind(path)
    server.listen(64)
    owner = None
    if os.environ.get("KX_PYTHON_OWNER"):
        try:
            owner = os.pidfd_open(int(os.environ["KX_PYTHON_OWNER"]))
        except (OSError, ValueError):
            return  # the test program is gone already
    os.write(ready, b"R")
    os.close(ready)

    running = {}  # pid descriptor: (pid, connection)
    while True:
        watched = [server] + list(running) + ([owner] if owner is not None else [])
        readable, _, _ = select.select(watched, [], [])
        for r in readable:
            if r is server:
                conn, _ = server.accept()
                conn.settimeout(30)
                try:
                    fds, cwd, mask, args, env = read_request(conn)
                except (OSError, EOFError, ValueError, IndexError):
                    conn.close()
                    continue
                if start_keys(env) != START_ENV:
                    for fd in fds:
                        os.close(fd)
                    conn.sendall(struct.pack("=i", 0))
                    conn.close()
                    continue
                keep = [server.fileno(), conn.fileno()] + list(running)
                keep += [c.fileno() for _, c in running.values()]
                if owner is not None:
                    keep.append(owner)
                pid = os.fork()
                if pid == 0:
                    try:
                        child(fds, cwd, mask, args, env, keep)
                    finally:
                        os._exit(1)
                for fd in fds:
                    os.close(fd)
                running[os.pidfd_open(pid)] = (pid, conn)
                try:
                    conn.sendall(struct.pack("=i", pid))
                except OSError:
                    pass
            elif r == owner:
                for pid, _ in running.values():
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
                try:
                    os.unlink(path)
                except OSError:
                    pass
                return
            else:
                pid, conn = running.pop(r)
                os.close(r)
                _, status = os.waitpid(pid, 0)
                try:
                    conn.sendall(struct.pack("=i", status))
                except OSError:
                    pass
                conn.close()


if __name__ == "__main__":
    main()
