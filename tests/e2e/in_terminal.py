"""bin/qcli in a pseudo-terminal: the prompts are drawn on it (standard error), standard
output goes to a file so that it can be compared exactly."""
import os
import signal
import termios

from conftest import BIN, api_env, spawn_in_terminal, terminal_status

DOWN = "\x1b[B"
# What a prompt writes last, once it has given the terminal its settings back.
TERMINAL_RESTORED = "\x1b[?7h\x1b[?25h"
# And what it writes when it takes the terminal: cursor hidden, line wrapping off.
TERMINAL_TAKEN = "\x1b[?25l\x1b[?7l"
# After the command, the shell reads one line from the terminal and shows it on standard
# error: keys that the command left unread come first in it.
READ_WHAT_IS_LEFT = '"$0" "$@"; s=$?; IFS= read -r left; echo "left=[$left]" >&2; exit $s'
CTRL_Z = "\x1a"


def under_job_control(command):
    """A bash script that runs `command` as a job of its own in the foreground, as a shell
    with job control does. Each time the job stops, the script says "stopped=" on standard
    error, waits for a line from the terminal and takes the job back into the foreground; its
    status is then in $s. (A recursion, not a loop: bash leaves a loop when a job stops.)"""
    return ("go() { echo stopped=$s >&2; read -r _; fg >/dev/null; s=$?; "
            "if [ $s = 148 ]; then go; fi; }; "
            f"set -m; {command}; s=$?; if [ $s = 148 ]; then go; fi")


def stop_job(child, by_key=False):
    """Stops the terminal's foreground job: SIGTSTP to its process group, or Ctrl+Z typed.
    Waits until the shell has it back; what the terminal showed until then, and the terminal
    settings while the job is stopped."""
    if by_key:
        child.send(CTRL_Z)
    else:
        os.killpg(os.tcgetpgrp(child.child_fd), signal.SIGTSTP)
    child.expect_exact("stopped=148")
    return child.before, termios.tcgetattr(child.child_fd)


def assert_given_back(shown, settings):
    """The terminal as a prompt found it: line editing, echo and signal keys on, and the cursor
    and line wrapping given back after the prompt last took them."""
    lflag = settings[3]
    assert lflag & termios.ICANON and lflag & termios.ECHO and lflag & termios.ISIG
    assert shown.rfind(TERMINAL_RESTORED) > shown.rfind(TERMINAL_TAKEN), repr(shown)


def continue_job(child):
    """Lets the shell take the stopped job back into the foreground (SIGCONT)."""
    child.send("\r")


class QcliInTerminal:
    def __init__(self, fake, tmp_path, *words, timeout=15, env=None, read_what_is_left=False,
                 job_control=False):
        self.out = tmp_path / "stdout"
        argv = [BIN, *words]
        if read_what_is_left:
            argv = ["/bin/sh", "-c", READ_WHAT_IS_LEFT, *argv]
        if job_control:
            argv = ["/bin/bash", "-c", under_job_control('"$0" "$@"') + "; exit $s", *argv]
        self.child, self.log = spawn_in_terminal(argv, self.out, env or api_env(fake),
                                                 timeout=timeout)

    def expect(self, text):
        self.child.expect_exact(text)

    def send(self, keys):
        self.child.send(keys)

    def left_in_input(self):
        """With read_what_is_left, once the prompt has closed: what the shell read after the
        command, up to a line of its own that this sends ("" when the command left nothing)."""
        self.child.expect_exact(TERMINAL_RESTORED)
        self.child.send("END\r")
        self.child.expect(r"left=\[(.*)\]")
        left = self.child.match.group(1)
        assert left.endswith("END"), left
        return left[:-len("END")]

    def finish(self):
        """Waits for the end; (exit status, standard output, what the terminal showed)."""
        status = terminal_status(self.child)
        self.child.close()
        return status, self.out.read_text(), self.log.getvalue()
