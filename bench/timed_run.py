"""One run of a program timed from start to exit, for the benchmark scripts."""
import subprocess
import threading
import time


def timed_run(argv, env, stderr=subprocess.DEVNULL, limit=300):
    """(seconds from start to exit, exit status) of one run of `argv`, its output dropped.

    The wait blocks in waitpid: subprocess's wait with a timeout polls on a growing interval
    instead (up to 50 ms), which would round every figure up to its schedule. A watchdog
    kills a run that takes longer than `limit` seconds."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=stderr)
    watchdog = threading.Timer(limit, proc.kill)
    watchdog.start()
    returncode = proc.wait()
    wall = time.perf_counter() - start
    watchdog.cancel()
    return wall, returncode
