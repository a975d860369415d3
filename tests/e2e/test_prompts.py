"""The terminal prompts, driven through a pseudo-terminal by tests/tools/prompt_driver."""
import io
import os
import signal
import shlex
import subprocess
import time

import pexpect
import pytest

from conftest import BUILD
from in_terminal import assert_given_back, continue_job, stop_job, under_job_control

DRIVER = BUILD / "tools" / "prompt_driver"
DOWN = "\x1b[B"
UP = "\x1b[A"
CTRL_C = "\x03"
ITEMS = ["alpha (p1)", "beta (p2)", "gamma (p3)"]

pytestmark = pytest.mark.skipif(not DRIVER.exists(), reason="prompt_driver not built")


class Run:
    """The driver in a pseudo-terminal, its standard output in a file, between two readings
    of the terminal's settings with `stty -g`; with job_control, as a job of a bash that
    takes it back into the foreground each time it stops (in_terminal.under_job_control)."""

    def __init__(self, tmp_path, *args, rows=24, cols=80, stderr="", then="", job_control=False,
                 piped_into=""):
        self.tmp = tmp_path
        self.out = tmp_path / "stdout"
        words = " ".join(shlex.quote(str(a)) for a in (DRIVER, *args))
        driver = f"{words} > {self.out} {stderr}"
        if piped_into:
            # The pipe stays open in the driver (as its descriptor 3) until it ends.
            driver = f"{words} 3>&1 > {self.out} {stderr} | {piped_into}"
        if job_control:
            driver = under_job_control(driver) + "; (exit $s)"
        script = (f"PROMPT_DRIVER_PID_FILE={tmp_path}/pid; export PROMPT_DRIVER_PID_FILE; "
                  f"stty -g > {tmp_path}/before; {driver}; "
                  f"echo status=$?; {then} stty -g > {tmp_path}/after")
        shell = "/bin/bash" if job_control else "/bin/sh"
        self.child = pexpect.spawn(shell, ["-c", script], encoding="utf-8", timeout=10,
                                   dimensions=(rows, cols))
        self.log = io.StringIO()
        self.child.logfile_read = self.log

    def finish(self):
        """Waits for the end; checks that the terminal settings are back; the exit status."""
        self.child.expect(r"status=(\d+)")
        status = int(self.child.match.group(1))
        self.child.expect(pexpect.EOF)
        self.child.close()
        assert (self.tmp / "before").read_text() == (self.tmp / "after").read_text()
        return status

    def stdout(self):
        return self.out.read_text()


@pytest.mark.parametrize("keys, chosen", [
    ("", 0),
    (DOWN, 1),
    (DOWN + "j", 2),
    ("jjk", 1),
    (UP, 2),          # up from the first item goes round to the last
    (DOWN * 3, 0),    # and down from the last to the first
    ("\x1bOB", 1),    # the cursor keys in application mode
    ("x ", 0),        # keys of no meaning change nothing
])
def test_single_choice_moves_and_chooses(tmp_path, keys, chosen):
    run = Run(tmp_path, "select", "Select project", *ITEMS)
    run.child.expect_exact("> alpha (p1)")
    run.child.expect_exact("gamma (p3)")
    run.child.send(keys)
    run.child.send("\r")
    # The list is erased and the prompt line shows the choice.
    run.child.expect_exact(f"\x1b[JSelect project: {ITEMS[chosen]}\r\n")
    assert run.finish() == 0
    assert run.stdout() == f"before the prompt\nchose {chosen}\n"


def test_multiple_choice_toggles_with_space(tmp_path):
    run = Run(tmp_path, "multi", "Select SSH key(s) to authorize", "k1", "k2", "k3")
    run.child.expect_exact("> [ ] k1")
    run.child.expect_exact("  [ ] k3")
    run.child.send(" ")              # mark k1
    run.child.expect_exact("> [x] k1")
    run.child.send("jj ")            # mark k3
    run.child.expect_exact("> [x] k3")
    run.child.send("k  ")            # mark k2, unmark it again
    run.child.expect_exact("> [ ] k2")
    run.child.send("\r")
    run.child.expect_exact("Select SSH key(s) to authorize: k1, k3\r\n")
    assert run.finish() == 0
    assert run.stdout() == "before the prompt\nchose 0,2\n"


def test_multiple_choice_may_answer_with_nothing_marked(tmp_path):
    run = Run(tmp_path, "multi", "Pick", "a", "b")
    run.child.expect_exact("[ ] b")
    run.child.send("\r")
    assert run.finish() == 0
    assert run.stdout() == "before the prompt\nchose \n"


@pytest.mark.parametrize("default, keys, answer", [
    ("no", "\r", "no"),
    ("yes", "\r", "yes"),
    ("no", "y\r", "yes"),
    ("no", "YES\r", "yes"),
    ("yes", "n\r", "no"),
    ("yes", "No\r", "no"),
    ("no", "yex\x7fs\r", "yes"),       # Backspace takes a character back
    ("yes", "xq\rn\r", "no"),           # another line asks again
])
def test_confirmation_and_its_default(tmp_path, default, keys, answer):
    run = Run(tmp_path, "confirm", "Cancel bid 'b1'?", default)
    run.child.expect_exact("Cancel bid 'b1'? [Y/n] " if default == "yes"
                           else "Cancel bid 'b1'? [y/N] ")
    run.child.send(keys)
    run.child.expect_exact(f"Cancel bid 'b1'? {answer}\r\n")
    assert run.finish() == 0
    assert run.stdout() == f"before the prompt\nanswer {answer}\n"


def test_a_confirmation_reads_its_whole_line_and_only_that(tmp_path):
    run = Run(tmp_path, "confirm", "Continue?", "no",
              then='IFS= read -r left; echo "left=[$left]";')
    run.child.expect_exact("Continue? [y/N] ")
    run.child.send("y")
    run.child.expect_exact("Continue? [y/N] y")    # echoed; no answer without Enter
    assert run.stdout() == "before the prompt\n"
    run.child.send("es\r")
    run.child.expect_exact("Continue? yes\r\n")
    run.child.expect_exact("\x1b[?7h\x1b[?25h")    # the terminal is given back
    # The shell reads next from the terminal: nothing of "yes" is left before this line.
    run.child.send("next\r")
    assert run.finish() == 0
    assert "left=[next]" in run.log.getvalue()
    assert run.stdout() == "before the prompt\nanswer yes\n"


@pytest.mark.parametrize("key, error", [
    (CTRL_C, "The prompt was interrupted with Ctrl+C"),
    ("\x04", "The prompt got the end of input (Ctrl+D)"),   # Ctrl+D on an empty answer
], ids=["Ctrl+C", "Ctrl+D"])
@pytest.mark.parametrize("args", [
    ("select", "Select project", *ITEMS),
    ("multi", "Pick", "a", "b"),
    ("confirm", "Continue?", "yes"),
])
def test_ctrl_c_and_ctrl_d_fail_the_prompt_and_restore_the_terminal(tmp_path, args, key, error):
    run = Run(tmp_path, *args)
    run.child.expect_exact(args[1])
    run.child.send(key)
    assert run.finish() == 1
    assert run.stdout() == f"before the prompt\nerror: {error}\n"
    # Cursor and line wrapping are given back on the terminal too.
    assert "\x1b[?7h\x1b[?25h" in run.log.getvalue()


@pytest.mark.parametrize("signame, status", [("TERM", 143), ("HUP", 129), ("INT", 130)])
def test_a_signal_during_a_prompt_restores_the_terminal(tmp_path, signame, status):
    run = Run(tmp_path, "select", "Select project", *ITEMS)
    run.child.expect_exact("gamma (p3)")
    pid = int((tmp_path / "pid").read_text())
    os.kill(pid, getattr(signal, f"SIG{signame}"))
    assert run.finish() == status
    assert run.stdout() == "before the prompt\n\x1b[?25h\x1b[0m"


def test_a_list_taller_than_the_screen_scrolls(tmp_path):
    items = [f"item {i:02}" for i in range(20)]
    run = Run(tmp_path, "select", "Pick one", *items, rows=6)
    run.child.expect_exact("item 04")
    run.child.send("j" * 12)
    run.child.expect_exact("> item 12")
    run.child.send("\r")
    run.child.expect_exact("Pick one: item 12\r\n")
    frames = run.log.getvalue().split("\x1b[J")
    # The first drawing: the prompt line and five items under it, on a screen of six rows.
    assert "item 04" in frames[0] and "item 05" not in frames[0]
    assert frames[-1].startswith("Pick one: item 12")
    last = frames[-2]
    assert len(last.split("\n")) <= 6
    assert "> item 12" in last and "item 07" not in last
    assert run.finish() == 0
    assert run.stdout() == "before the prompt\nchose 12\n"


def test_control_characters_in_items_do_not_reach_the_terminal(tmp_path):
    run = Run(tmp_path, "select", "Pick", "evil\x1b]0;owned\x07name", "\x1b[31mred\x1b[0m")
    run.child.expect_exact("\x1b[31mred\x1b[0m")     # colour sequences stay
    drawn = run.child.before
    assert "\x1b]0;" not in drawn and "\x07" not in drawn
    assert "evil\ufffd]0;owned\ufffdname" in drawn
    run.child.send("\r")
    assert run.finish() == 0


def test_without_a_terminal_on_standard_error_the_prompt_fails_at_once(tmp_path):
    run = Run(tmp_path, "select", "Select project", *ITEMS, stderr="2>/dev/null")
    start = time.monotonic()
    assert run.finish() == 1
    assert time.monotonic() - start < 5
    assert run.stdout() == "before the prompt\nerror: Standard error is not a terminal\n"


def test_without_any_terminal_the_prompt_fails_at_once():
    result = subprocess.run([str(DRIVER), "confirm", "Continue?", "yes"],
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
    assert result.returncode == 1
    assert result.stdout == b"before the prompt\nerror: Standard error is not a terminal\n"
    assert result.stderr == b""


# Each prompt in a state of its own, the keys that answer it from there, and the answer.
STOPPED_PROMPTS = [
    (("select", "Select project", *ITEMS), DOWN, "> beta (p2)", "\r", "chose 1"),
    (("multi", "Pick", "a", "b"), " ", "> [x] a", DOWN + " \r", "chose 0,1"),
    (("confirm", "Continue?", "no"), "y", "Continue? [y/N] y", "es\r", "answer yes"),
]


@pytest.mark.parametrize("by_key", [False, True], ids=["SIGTSTP", "Ctrl+Z"])
@pytest.mark.parametrize("args, keys, state, answer_keys, outcome", STOPPED_PROMPTS,
                         ids=["select", "multi", "confirm"])
def test_a_stopped_prompt_gives_the_terminal_back_and_comes_back(
        tmp_path, by_key, args, keys, state, answer_keys, outcome):
    run = Run(tmp_path, *args, job_control=True)
    run.child.expect_exact(args[1])
    run.child.send(keys)
    run.child.expect_exact(state)
    shown, settings = stop_job(run.child, by_key)
    assert_given_back(shown, settings)
    assert run.stdout() == "before the prompt\n"
    continue_job(run.child)
    # Drawn again as it was, and the terminal raw again: the keys reach the prompt.
    run.child.expect_exact(state)
    run.child.send(answer_keys)
    assert run.finish() == 0
    assert run.stdout() == f"before the prompt\n{outcome}\n"



def test_ctrl_z_stops_every_part_of_a_pipeline_as_the_terminal_would(tmp_path):
    """The shell takes a pipeline back only once all of it has stopped: Ctrl+Z typed at a
    prompt stops the other parts too, and all of them go on together."""
    run = Run(tmp_path, "confirm", "Continue?", "no", job_control=True, piped_into="cat")
    run.child.expect_exact("Continue?")
    shown, settings = stop_job(run.child, by_key=True)
    assert_given_back(shown, settings)
    continue_job(run.child)
    run.child.expect_exact("Continue? [y/N]")
    run.child.send("y\r")
    assert run.finish() == 0
    assert run.stdout() == "before the prompt\nanswer yes\n"
