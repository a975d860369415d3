"""The command line through bin/qcli: where help and errors go, their statuses and colours,
the hand-over to trelk, and that every parsed command reaches its command entry."""
import os
import stat
from pathlib import Path

import pexpect
import pytest

from conftest import BIN, base_env, run_qcli

GOLDEN = Path(__file__).resolve().parent / "golden"


@pytest.mark.parametrize("words, golden", [
    (["--help"], "help_top.txt"),
    (["-h"], "help_top.txt"),
    (["help"], "help_top.txt"),
    (["instance", "--help"], "help_instance.txt"),
    (["help", "instance"], "help_instance.txt"),
    (["instance", "help"], "help_instance.txt"),
    (["instance", "list", "--help"], "help_instance_list.txt"),
    (["instance", "create", "--help"], "help_instance_create.txt"),
    (["instance", "create", "-i", "a100", "-h"], "help_instance_create.txt"),
    (["ssh", "--help"], "help_ssh.txt"),
    (["help", "k8s", "update-kubeconfig"], "help_k8s_update_kubeconfig.txt"),
    (["k8s", "ssh", "-h"], "help_k8s_ssh.txt"),
])
def test_help_goes_to_stdout_with_status_0(words, golden):
    proc = run_qcli(*words)
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == b""
    assert proc.stdout.decode() == (GOLDEN / golden).read_text()


def test_instance_ssh_help_differs_from_ssh_help_only_in_the_usage_line():
    top = run_qcli("ssh", "--help").stdout.decode().splitlines()
    nested = run_qcli("instance", "ssh", "--help").stdout.decode().splitlines()
    assert [i for i, (a, b) in enumerate(zip(top, nested)) if a != b] == [2]
    assert nested[2] == "Usage: qcli instance ssh [OPTIONS] [BID_NAME] [COMMAND]..."


@pytest.mark.parametrize("group, golden", [
    ("instance", "help_instance.txt"),
    ("k8s", "help_k8s.txt"),
])
def test_a_group_without_subcommand_prints_its_help_on_stderr_with_status_2(group, golden):
    proc = run_qcli(group)
    assert proc.returncode == 2
    assert proc.stdout == b""
    text = proc.stderr.decode()
    assert text == (GOLDEN / golden).read_text()


@pytest.mark.parametrize("words, head", [
    (["instance", "lst"], "error: unrecognized subcommand 'lst'"),
    (["instance", "create", "-i", "a100", "-r", "us-west1-b"],
     "error: the following required arguments were not provided:"),
    (["instance", "list", "--state", "bogus"], "error: invalid value 'bogus' for '--state <STATE>'"),
    (["ssh", "--node", "x"], "error: invalid value 'x' for '--node <NODE>': invalid digit found in string"),
    (["help", "nosuch"], "error: unrecognized subcommand 'nosuch'"),
])
def test_errors_go_to_stderr_with_status_2(words, head):
    proc = run_qcli(*words)
    assert proc.returncode == 2
    assert proc.stdout == b""
    text = proc.stderr.decode()
    assert text.splitlines()[0] == head
    assert text.endswith("\n\nFor more information, try '--help'.\n")


def test_the_similar_word_hint_and_the_usage_line():
    proc = run_qcli("instance", "lst")
    assert proc.stderr.decode() == (
        "error: unrecognized subcommand 'lst'\n"
        "\n"
        "  tip: a similar subcommand exists: 'list'\n"
        "\n"
        "Usage: qcli instance <COMMAND>\n"
        "\n"
        "For more information, try '--help'.\n")


@pytest.fixture
def trelk_on_path(tmp_path):
    """A stub trelk first on PATH that writes its arguments, one per line, to a file."""
    record = tmp_path / "trelk-argv"
    stub = tmp_path / "bin" / "trelk"
    stub.parent.mkdir()
    stub.write_text('#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done > "$TRELK_RECORD"\nexit 7\n')
    stub.chmod(stub.stat().st_mode | stat.S_IXUSR)
    env = base_env(TRELK_RECORD=str(record))
    env["PATH"] = f"{stub.parent}{os.pathsep}{env['PATH']}"
    return env, record


@pytest.mark.parametrize("words", [
    [],
    ["foo", "bar", "--x"],
    ["--version"],
    ["-hx"],
    ["--node", "1", "ssh"],
    ["--", "ssh", "-h"],
])
def test_pass_through_hands_the_words_to_trelk(trelk_on_path, words):
    env, record = trelk_on_path
    proc = run_qcli(*words, env=env)
    assert proc.returncode == 7, proc.stderr
    assert proc.stdout == b"" and proc.stderr == b""
    assert record.read_text().splitlines() == words


@pytest.mark.parametrize("words, usage", [
    ([b"instance", b"delete", b"\xff"], "qcli instance delete [OPTIONS] [BID_NAME]"),
    # A file name in Latin-1 from a glob.
    ([b"ssh", b"mybid", b"--", b"cat", b"r\xe9sum\xe9.txt"],
     "qcli ssh [OPTIONS] [BID_NAME] [COMMAND]..."),
    ([b"foo", b"b\xc3"], "qcli [ARGS]... [COMMAND]"),
])
def test_a_word_that_is_not_utf8_is_a_usage_error(trelk_on_path, fake_service, words, usage):
    env, record = trelk_on_path
    env.update(QUELMAR_API_URL=fake_service.url, QUELMAR_API_KEY="test-key")
    proc = run_qcli(*words, env=env)
    assert (proc.returncode, proc.stdout, proc.stderr.decode()) == (
        2, b"", "error: invalid UTF-8 was detected in one or more arguments\n\n"
                f"Usage: {usage}\n\nFor more information, try '--help'.\n")
    assert fake_service.requests == [] and not record.exists()


CI_ENV = dict(CI="true", TERM="xterm-256color")


@pytest.mark.parametrize("words", [
    ["--help"], ["instance"], ["instance", "lst"], ["instance", "list", "--state", "Running"],
])
def test_no_escape_sequences_under_ci_without_a_terminal(words):
    proc = run_qcli(*words, env=base_env(**CI_ENV))
    assert proc.stdout or proc.stderr
    assert b"\x1b" not in proc.stdout + proc.stderr


def test_clicolor_force_colours_the_error_and_no_color_wins_over_it():
    forced = run_qcli("instance", "lst", env=base_env(CLICOLOR_FORCE="1", **CI_ENV))
    assert forced.returncode == 2
    assert forced.stderr.startswith(b"\x1b[1m\x1b[31merror:\x1b[0m unrecognized subcommand '")
    assert b"\x1b[32mlist\x1b[0m" in forced.stderr

    off = run_qcli("instance", "lst", env=base_env(CLICOLOR_FORCE="1", NO_COLOR="1"))
    assert b"\x1b" not in off.stderr
    assert off.stderr == run_qcli("instance", "lst").stderr


def run_in_terminal(words, **env):
    """Runs bin/qcli with its standard output on a pseudo-terminal and stderr on a pipe."""
    child = pexpect.spawn(str(BIN), list(words), env=base_env(**env), timeout=30)
    output = child.read()
    child.close()
    return output, child.exitstatus


def test_help_on_a_terminal_is_coloured_unless_term_is_dumb_or_clicolor_is_0():
    coloured, status = run_in_terminal(["--help"], TERM="xterm")
    assert status == 0
    assert b"\x1b[1m\x1b[4mUsage:\x1b[0m" in coloured
    for env in (dict(TERM="dumb"), dict(TERM="xterm", CLICOLOR="0"), dict(TERM="xterm", NO_COLOR="1")):
        plain, _ = run_in_terminal(["--help"], **env)
        assert b"\x1b" not in plain, env
        assert plain.replace(b"\r\n", b"\n").decode() == (GOLDEN / "help_top.txt").read_text()


@pytest.mark.parametrize("words, command", [
    (["ssh"], "ssh"),
    (["ssh", "b1", "--node", "0", "uptime"], "ssh"),
    (["instance", "list", "--json"], "instance list"),
    (["instance", "create", "-i", "a100", "-r", "us-west1-b", "-m", "$8"], "instance create"),
    (["instance", "delete", "-y", "b1"], "instance delete"),
    (["instance", "info", "b1"], "instance info"),
    (["instance", "list-types", "-v"], "instance list-types"),
    (["instance", "ssh", "b1"], "ssh"),
    (["k8s", "list"], "k8s list"),
    (["k8s", "info", "c1"], "k8s info"),
    (["k8s", "ssh", "c1", "--show"], "k8s ssh"),
    (["k8s", "update-kubeconfig", "-y"], "k8s update-kubeconfig"),
])
def test_every_parsed_command_reaches_its_entry(words, command):
    # Without an API key every command fails at its first step, loading the configuration.
    proc = run_qcli(*words)
    assert proc.returncode == 1, command
    assert proc.stdout == b""
    assert proc.stderr.decode() == "Error: QUELMAR_API_KEY environment variable not set\n"
