"""The module's one function: call shapes, conversion errors, results and process state."""
import os
import subprocess
import textwrap

import pytest

from conftest import MODULE_DIR, base_env, run_python

MODULE_PATH = next(MODULE_DIR.glob("_qcli*.so"))


def call(expr):
    """Runs `_qcli.run(...)` as given and prints the outcome as 'ok <rc>' or '<Type>: <text>'."""
    code = textwrap.dedent(f"""
        import _qcli
        try:
            rc = {expr}
        except BaseException as e:
            print(type(e).__name__ + ": " + str(e))
        else:
            print("ok", rc)
    """)
    proc = run_python(code)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.decode().rstrip("\n"), proc.stderr.decode()


@pytest.mark.parametrize("expr, expected", [
    ("_qcli.run()", "TypeError: run() missing 1 required positional argument: 'args'"),
    ("_qcli.run(['q'], ['q'])", "TypeError: run() takes 1 positional arguments but 2 were given"),
    ("_qcli.run(['q'], x=1)", "TypeError: run() got an unexpected keyword argument 'x'"),
    ("_qcli.run(['q'], args=['q'])", "TypeError: run() got multiple values for argument 'args'"),
    ("_qcli.run(None)",
     "TypeError: argument 'args': 'NoneType' object cannot be converted to 'Sequence'"),
    ("_qcli.run(5)", "TypeError: argument 'args': 'int' object cannot be converted to 'Sequence'"),
    ("_qcli.run({'a': 1})",
     "TypeError: argument 'args': 'dict' object cannot be converted to 'Sequence'"),
    ("_qcli.run(['qcli', 5])",
     "TypeError: argument 'args': 'int' object cannot be converted to 'str'"),
    # No byte stands for this lone surrogate (os.fsdecode makes only U+DC80..U+DCFF).
    ("_qcli.run(['qcli', '\\ud800'])", "UnicodeEncodeError: 'utf-8' codec can't encode "
     "character '\\ud800' in position 0: surrogates not allowed"),
])
def test_call_shape_and_conversion_errors(expr, expected):
    out, err = call(expr)
    assert out == expected
    assert err == ""


@pytest.mark.parametrize("word, head", [
    ("\\udcff", "error: invalid UTF-8 was detected in one or more arguments"),
    # The word's bytes reach the parser as they were: shown with U+FFFD for the byte 0xff.
    ("b1', 'a\\udcffz", "error: unexpected argument 'a\ufffdz' found"),
])
def test_the_lone_surrogates_of_os_fsdecode_are_the_bytes_they_stand_for(word, head):
    code = f"import _qcli; print(_qcli.run(['qcli', 'instance', 'info', '{word}']))"
    proc = run_python(code)
    assert proc.stdout == b"2\n"
    assert proc.stderr.decode().splitlines()[0] == head


def test_a_str_is_refused_before_anything_runs():
    out, err = call("_qcli.run('qcli instance list')")
    assert out.startswith("TypeError: argument 'args': ")
    assert err == ""


def test_an_iteration_type_error_is_renamed_and_others_pass_through():
    code = textwrap.dedent("""
        import _qcli
        class Seq:
            def __init__(self, exc): self.exc = exc
            def __len__(self): return 1
            def __getitem__(self, i): raise self.exc
        for exc in (TypeError('bad item'), KeyError('k')):
            try:
                _qcli.run(Seq(exc))
            except Exception as e:
                print(type(e).__name__ + ": " + str(e))
    """)
    proc = run_python(code)
    assert proc.stdout.decode().splitlines() == ["TypeError: argument 'args': bad item",
                                                 "KeyError: 'k'"]


# Also with the system's C++ runtime loaded into the process first, for all to see: the
# exception that the module throws and catches inside stays with its own runtime.
@pytest.mark.parametrize("before", [
    "", "import ctypes; ctypes.CDLL('libstdc++.so.6', ctypes.RTLD_GLOBAL)"])
def test_a_length_beyond_memory_is_only_a_hint(before):
    code = before + textwrap.dedent("""
        import _qcli
        class Seq:
            def __init__(self, n): self.n = n
            def __len__(self): return self.n
            def __getitem__(self, i):
                if i < 2: return ['qcli', 'foo'][i]
                raise IndexError(i)
        print(_qcli.run(Seq(2**45)), _qcli.run(Seq(2**62)))
    """)
    proc = run_python(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == b"-1 -1\n"


@pytest.mark.parametrize("expr", [
    "_qcli.run(['qcli'])",
    "_qcli.run(['qcli', 'foo'])",
    "_qcli.run(('qcli', 'foo', '--x'))",
    "_qcli.run(args=['qcli', 'foo'])",
    "_qcli.run([])",
])
def test_pass_through_returns_minus_one_and_prints_nothing(expr):
    code = f"import _qcli, sys; rc = {expr}; sys.stderr.write(f'rc={{rc}}')"
    proc = run_python(code)
    assert proc.stdout == b""
    assert proc.stderr == b"rc=-1"


def test_module_shape():
    out = run_python(textwrap.dedent("""\
        import _qcli, inspect
        print(_qcli.__all__, _qcli.run.__module__, inspect.signature(_qcli.run), repr(_qcli.__doc__))
        print(repr(_qcli.run.__doc__))
    """))
    assert out.returncode == 0, out.stderr
    assert out.stdout.decode().splitlines() == ["['run'] _qcli (args) ''", "None"]


def test_initialising_again_gives_the_first_module_and_a_subinterpreter_is_refused():
    code = textwrap.dedent("""
        import importlib, sys
        import _qcli
        first = _qcli
        del sys.modules["_qcli"]
        again = importlib.import_module("_qcli")
        print(again is first, again.__all__)
        try:
            import _interpreters
        except ImportError:
            # 3.12's name for it, which reports a failure by raising.
            import _xxsubinterpreters
            for isolated in (False, True):
                try:
                    _xxsubinterpreters.run_string(
                        _xxsubinterpreters.create(isolated=isolated), "import _qcli")
                    print("imported")
                except _xxsubinterpreters.RunFailedError as e:
                    print(str(e).split(":")[0])
        else:
            for config in ("legacy", "isolated"):
                failure = _interpreters.run_string(_interpreters.create(config), "import _qcli")
                print(f"<class '{failure.type.__name__}'>" if failure else "imported")
    """)
    proc = run_python(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.decode().splitlines() == [
        "True ['run']", "<class 'ImportError'>", "<class 'ImportError'>"]


def test_only_the_init_function_is_exported():
    # Data too: the module carries its own C++ runtime, whose objects must not meet those of
    # a libstdc++.so that something else in the process loaded.
    out = subprocess.run(["nm", "-D", "--defined-only", str(MODULE_PATH)], check=True,
                         capture_output=True, text=True).stdout
    assert [line.split()[-1] for line in out.splitlines()] == ["PyInit__qcli"]


def test_two_calls_in_one_process_and_keyboard_interrupt_afterwards():
    code = textwrap.dedent("""
        import _qcli, os, signal, sys
        a = _qcli.run(['qcli'])
        b = _qcli.run(['qcli'])
        assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
        try:
            os.kill(os.getpid(), signal.SIGINT)
            signal.sigtimedwait([], 0) if hasattr(signal, 'sigtimedwait') else None
            for _ in range(1000000):
                pass
        except KeyboardInterrupt:
            print("interrupted", a, b)
    """)
    proc = run_python(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == b"interrupted -1 -1\n"


def test_the_hosts_own_signal_handling_comes_back_after_a_call():
    """The signals that are the call's while it runs are the host's again afterwards: its
    handlers (signal.alarm's, a profiler's) run, and SIGXFSZ is ignored again, so that a write
    past the file size limit raises EFBIG instead of ending the process."""
    code = textwrap.dedent("""
        import _qcli, errno, os, resource, signal, tempfile
        seen = []
        for signo in (signal.SIGALRM, signal.SIGPROF, signal.SIGUSR1):
            signal.signal(signo, lambda s, f: seen.append(signal.Signals(s).name))
        _qcli.run(['qcli'])
        for signo in (signal.SIGALRM, signal.SIGPROF, signal.SIGUSR1):
            os.kill(os.getpid(), signo)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4, 4))
        with tempfile.TemporaryFile() as f:
            os.write(f.fileno(), b"1234")
            try:
                os.write(f.fileno(), b"5")
            except OSError as e:
                seen.append(errno.errorcode[e.errno])
        print(" ".join(seen))
    """)
    proc = run_python(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == b"SIGALRM SIGPROF SIGUSR1 EFBIG\n"


def test_concurrent_calls_from_threads():
    code = textwrap.dedent("""
        import _qcli, threading
        results = []
        def worker():
            for _ in range(20):
                results.append(_qcli.run(['qcli', 'x']))
        threads = [threading.Thread(target=worker) for _ in range(8)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(len(results), set(results))
    """)
    proc = run_python(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == b"160 {-1}\n"


@pytest.mark.parametrize("words, stream, status", [
    (["--help"], "stdout", 0),
    (["instance", "lst"], "stderr", 2),
    (["k8s"], "stderr", 2),
])
def test_output_to_a_closed_pipe_keeps_the_status(words, stream, status):
    from conftest import BIN
    read_end, write_end = os.pipe()
    os.close(read_end)
    other = "stderr" if stream == "stdout" else "stdout"
    try:
        proc = subprocess.run([str(BIN), *words], env=base_env(), timeout=60,
                              **{stream: write_end, other: subprocess.PIPE})
    finally:
        os.close(write_end)
    assert proc.returncode == status
    assert getattr(proc, other) == b""
