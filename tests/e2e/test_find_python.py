"""scripts/find-python: which interpreters the build, the launcher and the tests take, and what
it says when it has none."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import PYTHON, ROOT

FIND_PYTHON = ROOT / "scripts" / "find-python"


def version_of(python):
    return subprocess.run([python, "-c", "import platform; print(platform.python_version())"],
                          capture_output=True, text=True, check=True).stdout.strip()


# Every CPython 3.12 or later on this machine, as the build finds them (the one under test too),
# the oldest first.
RECENT = sorted(subprocess.run([str(FIND_PYTHON), "--all"], capture_output=True, text=True,
                               check=True).stdout.split(),
                key=lambda p: [int(n) for n in version_of(p).split(".")])
# One older than 3.12 where there is one: Debian 12's python3 runs the tests.
OLD = sys.executable if sys.version_info < (3, 12) else None


def versioned_name(python):
    """python3.N for the interpreter's own N."""
    return "python" + version_of(python).rpartition(".")[0]


def links(directory, targets):
    """`directory` holding a link per name of `targets` to its target."""
    directory.mkdir(parents=True, exist_ok=True)
    for name, target in targets.items():
        (directory / name).symlink_to(target)
    return directory


def find(tmp_path, *args, path=(), qcli_python=None):
    """Runs find-python with only the directories `path` and what the script itself runs on
    PATH (no /usr/bin, whose python3 may be recent), and a home without pyenv; returns
    (status, stdout, stderr)."""
    tools = tmp_path / "tools"
    if not tools.exists():
        links(tools, {name: shutil.which(name) for name in ("bash", "sort")})
    env = {k: v for k, v in os.environ.items() if k not in ("QCLI_PYTHON", "PYENV_ROOT")}
    env.update(HOME=str(tmp_path / "home"), PATH=os.pathsep.join(map(str, [*path, tools])))
    if qcli_python is not None:
        env["QCLI_PYTHON"] = str(qcli_python)
    proc = subprocess.run([str(FIND_PYTHON), *args], env=env, capture_output=True, text=True,
                          timeout=60)
    return proc.returncode, proc.stdout, proc.stderr


def lines(*paths):
    return "".join(f"{p}\n" for p in paths)


@pytest.mark.parametrize("python", RECENT)
@pytest.mark.parametrize("named", [lambda python: "python3", versioned_name],
                         ids=["python3", "python3.N"])
def test_the_only_recent_interpreter_on_path_is_found_whatever_its_version(tmp_path, python,
                                                                          named):
    name = named(python)
    directory = links(tmp_path / "bin", {name: python})
    # The link is what is printed, and recorded: it runs the interpreter it names.
    assert find(tmp_path, path=[directory]) == (0, lines(directory / name), "")


def test_pyenv_versions_come_after_path_the_oldest_first(tmp_path):
    versions = tmp_path / "home" / ".pyenv" / "versions"
    for python in RECENT:
        links(versions / version_of(python) / "bin", {"python3": python})
    in_pyenv = [versions / version_of(python) / "bin" / "python3" for python in RECENT]
    assert find(tmp_path) == (0, lines(in_pyenv[0]), "")
    assert find(tmp_path, "--all") == (0, lines(*in_pyenv), "")
    directory = links(tmp_path / "bin", {"python3": RECENT[-1]})
    assert find(tmp_path, path=[directory]) == (0, lines(directory / "python3"), "")


@pytest.mark.skipif(OLD is None, reason="no CPython older than 3.12 to refuse")
def test_an_older_python_alone_is_refused_saying_where_it_looked(tmp_path):
    directory = links(tmp_path / "bin", {"python3": OLD, versioned_name(OLD): OLD})
    links(tmp_path / "home" / ".pyenv" / "versions" / version_of(OLD) / "bin", {"python3": OLD})
    assert find(tmp_path, path=[directory]) == (
        1, "", f"find-python: no CPython 3.12 or later on PATH or in {tmp_path}/home/.pyenv/"
               "versions; set QCLI_PYTHON\n")


SET_IT = "set it to a CPython 3.12 or later"


@pytest.mark.parametrize("qcli_python, said", [
    pytest.param(OLD, "which is CPython {version}; " + SET_IT, id="too-old",
                 marks=pytest.mark.skipif(OLD is None, reason="no CPython older than 3.12")),
    pytest.param("/nonexistent/python3", "which does not run as a Python; " + SET_IT,
                 id="missing"),
    pytest.param("/bin/true", "which does not run as a Python; " + SET_IT, id="not-a-python"),
    pytest.param("without headers", "which is CPython {version} without its headers; install "
                 "them ({package} on Debian and Ubuntu) or " + SET_IT + " with them",
                 id="without-headers"),
])
@pytest.mark.parametrize("args", [(), ("--all",)])
def test_a_qcli_python_that_will_not_do_is_an_error_and_not_replaced(tmp_path, without_headers,
                                                                     qcli_python, said, args):
    directory = links(tmp_path / "bin", {"python3": PYTHON})
    if qcli_python == "without headers":
        qcli_python = without_headers(PYTHON)
    said = said.format(version=version_of(qcli_python) if "{version}" in said else None,
                       package=f"{versioned_name(PYTHON)}-dev")
    assert find(tmp_path, *args, path=[directory], qcli_python=qcli_python) == (
        1, "", f"find-python: QCLI_PYTHON is {qcli_python}, {said}\n")


@pytest.mark.parametrize("complete_in", ["path", "pyenv"])
def test_one_without_headers_is_passed_over_for_the_next_with_them(tmp_path, without_headers,
                                                                   complete_in):
    # A distribution's python3.N of each version ahead of the complete ones.
    incomplete = [without_headers(python).parent for python in RECENT]
    if complete_in == "path":
        directory = links(tmp_path / "bin", {versioned_name(p): p for p in RECENT})
        complete = [directory / versioned_name(python) for python in RECENT]
        path = [*incomplete, directory]
    else:
        versions = tmp_path / "home" / ".pyenv" / "versions"
        for python in RECENT:
            links(versions / version_of(python) / "bin", {"python3": python})
        complete = [versions / version_of(python) / "bin" / "python3" for python in RECENT]
        path = incomplete
    assert find(tmp_path, path=path) == (0, lines(complete[0]), "")
    assert find(tmp_path, "--all", path=path) == (0, lines(*complete), "")
    # The launcher only runs the module: the first will do there.
    first = incomplete[0] / versioned_name(RECENT[0])
    assert find(tmp_path, "--to-run", path=path) == (0, lines(first), "")


@pytest.mark.parametrize("args", [(), ("--all",)])
def test_without_one_with_headers_the_error_names_each_and_its_package(tmp_path,
                                                                       without_headers, args):
    copies = [without_headers(python) for python in RECENT]
    # The first on PATH, beside an older python3 that is not named, and again in pyenv with
    # the others.
    path = [copies[0].parent]
    if OLD is not None:
        path.append(links(tmp_path / "bin", {"python3": OLD}))
    versions = tmp_path / "home" / ".pyenv" / "versions"
    in_pyenv = [links(versions / version_of(copy) / "bin", {"python3": copy}) / "python3"
                for copy in copies]
    named = [copies[0], *in_pyenv[1:]]
    assert find(tmp_path, *args, path=path) == (1, "", (
        f"find-python: no CPython 3.12 or later with its headers on PATH or in {versions}; "
        "install the headers of one of these, or set QCLI_PYTHON:\n" + "".join(
            f"  {copy} (CPython {version_of(copy)}): {versioned_name(copy)}-dev on Debian and "
            "Ubuntu\n" for copy in named)))
    assert find(tmp_path, *args, "--to-run", path=path) == (
        0, lines(*named) if args else lines(named[0]), "")


def test_all_lists_qcli_python_then_path_then_pyenv_each_interpreter_once(tmp_path):
    newest, oldest = RECENT[-1], RECENT[0]
    # Newest through QCLI_PYTHON and again by its versioned name on PATH; oldest as PATH's
    # python3 and again in pyenv.
    directory = links(tmp_path / "bin", {"python3": oldest, versioned_name(newest): newest})
    links(tmp_path / "home" / ".pyenv" / "versions" / version_of(oldest) / "bin",
          {"python3": oldest})
    expected = [newest] if newest == oldest else [newest, directory / "python3"]
    assert find(tmp_path, "--all", path=[directory], qcli_python=newest) == (
        0, lines(*expected), "")
    assert find(tmp_path, path=[directory], qcli_python=newest) == (0, lines(newest), "")
