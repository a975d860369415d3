"""How bin/qcli starts: the interpreter recorded at build time, the search when that record
is missing or stale, and the network stack left unloaded by commands that need none."""
import os
import shutil
import stat
import subprocess
import sys
import textwrap

import pytest

import sample_account
from conftest import BIN, MODULE_DIR, PYTHON, ROOT, api_env, base_env, run_python

MODULE = next(MODULE_DIR.glob("_qcli*.so"))
# A PATH on which no CPython 3.12 or later can be found.
BARE_PATH = "/usr/bin:/bin"


@pytest.fixture
def trelk(tmp_path):
    """A stub trelk (it exits 7) in a directory of its own, for the words qcli hands on."""
    stub = tmp_path / "stub" / "trelk"
    stub.parent.mkdir()
    stub.write_text("#!/bin/sh\nexit 7\n")
    stub.chmod(stub.stat().st_mode | stat.S_IXUSR)
    return stub.parent


def launcher_env(tmp_path, trelk, module_dir=None, path=BARE_PATH):
    """Nothing set for the launcher: no QCLI_PYTHON, no pyenv to search."""
    env = base_env(QCLI_PYTHON=None, HOME=str(tmp_path), PYENV_ROOT=str(tmp_path / "pyenv"),
                   QCLI_MODULE_DIR=None if module_dir is None else str(module_dir))
    env["PATH"] = f"{trelk}{os.pathsep}{path}"
    return env


def module_copy(tmp_path, record):
    """A module directory holding the built module and `record` as its interpreter file
    (None: no file)."""
    directory = tmp_path / "module"
    directory.mkdir(parents=True)
    (directory / MODULE.name).symlink_to(MODULE)
    if record is not None:
        (directory / "interpreter").write_text(record)
    return directory


def checkout_copy(tmp_path, built=True):
    """A checkout of the launcher and the search in tmp_path/checkout; built: with the module
    under test and its interpreter recorded in build/module, as scripts/build leaves them."""
    checkout = tmp_path / "checkout"
    for name in ("bin/qcli", "scripts/find-python"):
        (checkout / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / name, checkout / name)
    if built:
        module_copy(checkout / "build", f"{PYTHON}\n")
    return checkout


def run(env, *words):
    return subprocess.run([str(BIN), *words], env=env, capture_output=True, timeout=60)


def test_the_recorded_interpreter_needs_nothing_on_path(tmp_path, trelk):
    recorded = (MODULE_DIR / "interpreter").read_text()
    assert recorded.endswith("\n") and os.access(recorded[:-1], os.X_OK)
    proc = run(launcher_env(tmp_path, trelk, MODULE_DIR), "--version")
    assert (proc.returncode, proc.stdout, proc.stderr) == (7, b"", b"")


GONE = ("qcli: the Python the module was built for (/nonexistent/python3.12) is gone; "
        "set QCLI_PYTHON to a CPython 3.12 or later, or run scripts/build again\n")


@pytest.mark.parametrize("record, said", [
    ("/nonexistent/python3.12\n", GONE),
    ("/nonexistent/python3.12", GONE),
    ("", "qcli: no Python recorded in {dir}/interpreter (run scripts/build, "
         "or set QCLI_PYTHON to a CPython 3.12 or later)\n"),
    (None, "qcli: no Python recorded in {dir}/interpreter (run scripts/build, "
           "or set QCLI_PYTHON to a CPython 3.12 or later)\n"),
])
# Running the module needs no headers: an interpreter without them will do for the launcher.
@pytest.mark.parametrize("findable", [None, "complete", "without headers"])
def test_a_stale_or_missing_record_says_what_to_set_and_falls_back_to_the_search(
        tmp_path, trelk, without_headers, record, said, findable):
    directory = module_copy(tmp_path, record)
    path = BARE_PATH
    if findable:
        python = PYTHON if findable == "complete" else without_headers(PYTHON)
        path = f"{os.path.dirname(python)}{os.pathsep}{BARE_PATH}"
    proc = run(launcher_env(tmp_path, trelk, directory, path), "--version")
    expected = said.format(dir=directory)
    if findable:
        assert (proc.returncode, proc.stderr.decode()) == (7, expected)
    else:
        assert proc.returncode == 127
        assert proc.stderr.decode() == (
            expected + f"find-python: no CPython 3.12 or later on PATH or in {tmp_path}/pyenv/"
            "versions; set QCLI_PYTHON\n")


def test_qcli_python_still_wins_over_the_record(tmp_path, trelk):
    directory = module_copy(tmp_path, "/nonexistent/python3.12\n")
    env = launcher_env(tmp_path, trelk, directory)
    env["QCLI_PYTHON"] = PYTHON
    proc = run(env, "--version")
    assert (proc.returncode, proc.stderr) == (7, b"")


NETWORK_LIBRARIES = ("libcurl", "libssl", "libnghttp2", "libldap", "libssh")


def test_commands_without_the_network_leave_its_libraries_unloaded(fake_service):
    fake_service.add("GET", "/v2/spot/bids", json={"data": []})
    fake_service.add("GET", "/v2/instance-types", json=[])
    fake_service.add("GET", "/v2/me/teammates", json=[])
    code = textwrap.dedent(f"""
        import _qcli, sys
        def loaded():
            maps = open("/proc/self/maps").read()
            return sorted(name for name in {NETWORK_LIBRARIES!r} if name in maps)
        print(_qcli.run(["qcli", "--help"]), _qcli.run(["qcli", "instance", "lst"]),
              _qcli.run(["qcli", "--version"]), loaded(), flush=True)
        rc = _qcli.run(["qcli", "instance", "list"])
        sys.stdout.flush()
        print(rc, "libcurl" in loaded())
    """)
    proc = run_python(code, env=api_env(fake_service))
    lines = proc.stdout.decode().splitlines()
    assert lines[-2:] == [
        "No active bids found. Use --all to show all bids.", "0 True"], proc.stderr
    assert "0 2 -1 []" in lines


def test_a_library_that_cannot_be_loaded_is_a_clear_error(tmp_path, fake_service):
    fake_service.add("GET", "/v2/spot/bids", json={"data": []})
    broken = tmp_path / "lib"
    broken.mkdir()
    (broken / "libcurl.so.4").write_bytes(b"not a shared object\n")
    proc = run(api_env(fake_service, LD_LIBRARY_PATH=str(broken)), "instance", "list")
    assert proc.returncode == 1
    assert proc.stdout == b""
    assert proc.stderr.decode() == (f"Error: Failed to build HTTP client: {broken}/libcurl.so.4: "
                                    "file too short\n")
    assert fake_service.requests == []


@pytest.mark.parametrize("linked, module_dir_name, extra", [
    # Launched through a symbolic link elsewhere: the module is found beside the real script.
    (True, None, {}),
    # Safe-path mode keeps the script's directory off sys.path.
    (True, None, {"PYTHONSAFEPATH": "1"}),
    # A module directory whose name is not ASCII.
    (False, "m\u00f3dulo", {}),
])
@pytest.mark.parametrize("words, status", [(["--help"], 0), (["--version"], 7)])
def test_the_launcher_finds_the_module_wherever_it_is_called_from(
        tmp_path, trelk, linked, module_dir_name, extra, words, status):
    env = base_env(QCLI_MODULE_DIR=None, **extra)
    env["PATH"] = f"{trelk}{os.pathsep}{env['PATH']}"
    launcher = BIN
    if linked:
        launcher = tmp_path / "elsewhere" / "qcli"
        launcher.parent.mkdir()
        launcher.symlink_to(checkout_copy(tmp_path) / "bin" / "qcli")
    if module_dir_name is not None:
        directory = tmp_path / module_dir_name
        directory.mkdir()
        (directory / MODULE.name).symlink_to(MODULE)
        env["QCLI_MODULE_DIR"] = str(directory)
    # Relative to the directory it is called from, as a user in that directory types it.
    proc = subprocess.run(["./qcli", *words], cwd=launcher.parent, env=env, capture_output=True,
                          timeout=60)
    expected = run(base_env(PATH=env["PATH"]), *words)
    assert (proc.returncode, proc.stdout, proc.stderr) == (status, expected.stdout, b"")


@pytest.mark.parametrize("link", [
    # As the README puts it on the PATH.
    pytest.param(lambda tmp_path, launcher: launcher, id="absolute"),
    pytest.param(lambda tmp_path, launcher: os.path.relpath(launcher, tmp_path / "lnbin"),
                 id="relative"),
    pytest.param(lambda tmp_path, launcher: _link(tmp_path / "other" / "qcli", launcher),
                 id="to-a-link"),
])
@pytest.mark.parametrize("words", [["--help"], ["instance", "list-types"]])
def test_a_link_on_the_path_runs_as_the_launcher_does(tmp_path, trelk, fake_service, link,
                                                      words):
    sample_account.serve(fake_service)
    _link(tmp_path / "lnbin" / "qcli", link(tmp_path, checkout_copy(tmp_path) / "bin" / "qcli"))
    env = launcher_env(tmp_path, trelk, path=f"{tmp_path / 'lnbin'}{os.pathsep}{BARE_PATH}")
    env.update(QUELMAR_API_URL=fake_service.url, QUELMAR_API_KEY="test-key")
    proc = subprocess.run(["qcli", *words], cwd=tmp_path, env=env, capture_output=True,
                          timeout=60)
    expected = run(env, *words)
    assert expected.returncode == 0 and expected.stdout and expected.stderr == b""
    assert (proc.returncode, proc.stdout, proc.stderr) == (
        expected.returncode, expected.stdout, expected.stderr)


def _link(path, target):
    path.parent.mkdir(exist_ok=True)
    path.symlink_to(target)
    return path


@pytest.mark.parametrize("python_set", [False, True])
def test_an_unbuilt_checkout_says_what_to_run_in_one_line(tmp_path, trelk, python_set):
    checkout = checkout_copy(tmp_path, built=False)
    env = launcher_env(tmp_path, trelk,
                       path=f"{os.path.dirname(PYTHON)}{os.pathsep}{BARE_PATH}")
    if python_set:
        env["QCLI_PYTHON"] = PYTHON
    proc = subprocess.run([str(checkout / "bin" / "qcli"), "--help"], env=env,
                          capture_output=True, timeout=60)
    version = subprocess.run([PYTHON, "-c", "import sys; print(*sys.version_info[:2], sep='.')"],
                             capture_output=True, text=True, check=True).stdout.strip()
    assert (proc.returncode, proc.stdout, proc.stderr.decode()) == (
        1, b"", f"qcli: the module is not built (no _qcli for Python {version} in "
                f"{checkout}/build/module); run {checkout}/scripts/build\n")


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="no CPython older than 3.12 to refuse")
def test_an_older_python_set_by_hand_is_named_and_refused():
    # The tests' own interpreter, Debian 12's python3.
    proc = run(base_env(QCLI_PYTHON=sys.executable), "--help")
    version = ".".join(map(str, sys.version_info[:3]))
    assert (proc.returncode, proc.stdout, proc.stderr.decode()) == (
        1, b"", f"qcli: {sys.executable} is CPython {version}; the module needs a CPython 3.12 "
                "or later: set QCLI_PYTHON to one\n")


@pytest.mark.parametrize("raised, status, err", [
    ("ValueError('not\\nexpected')", 70, "qcli: fatal internal error: ValueError: not expected\n"),
    ("MemoryError", 70, "qcli: fatal internal error: MemoryError\n"),
    ("KeyboardInterrupt", 130, ""),
])
def test_whatever_escapes_the_module_is_one_line_and_no_traceback(tmp_path, raised, status, err):
    stand_in = tmp_path / "stand-in"
    stand_in.mkdir()
    (stand_in / "_qcli.py").write_text(textwrap.dedent(f"""
        class FatalError(BaseException):
            pass

        def run(args):
            raise {raised}
    """))
    proc = run(base_env(QCLI_MODULE_DIR=str(stand_in)), "instance", "list")
    assert (proc.returncode, proc.stdout, proc.stderr.decode()) == (status, b"", err)


@pytest.mark.parametrize("module_text, err", [
    ("raise ImportError('failed to map segment')",
     "qcli: fatal internal error: ImportError: failed to map segment\n"),
    # A module that is there but needs one that is not.
    ("import qcli_no_such_dependency",
     "qcli: fatal internal error: ModuleNotFoundError: No module named "
     "'qcli_no_such_dependency'\n"),
])
def test_a_module_that_cannot_be_loaded_is_one_line_and_no_traceback(tmp_path, module_text, err):
    stand_in = tmp_path / "stand-in"
    stand_in.mkdir()
    (stand_in / "_qcli.py").write_text(module_text + "\n")
    proc = run(base_env(QCLI_MODULE_DIR=str(stand_in)), "instance", "list")
    assert (proc.returncode, proc.stdout, proc.stderr.decode()) == (70, b"", err)
