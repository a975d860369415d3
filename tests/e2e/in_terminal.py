"""bin/qcli in a pseudo-terminal: the prompts are drawn on it (standard error), standard
output goes to a file so that it can be compared exactly."""
from conftest import BIN, api_env, spawn_in_terminal, terminal_status

DOWN = "\x1b[B"
# What a prompt writes last, once it has given the terminal its settings back.
TERMINAL_RESTORED = "\x1b[?7h\x1b[?25h"
# After the command, the shell reads one line from the terminal and shows it on standard
# error: keys that the command left unread come first in it.
READ_WHAT_IS_LEFT = '"$0" "$@"; s=$?; IFS= read -r left; echo "left=[$left]" >&2; exit $s'


class QcliInTerminal:
    def __init__(self, fake, tmp_path, *words, timeout=15, env=None, read_what_is_left=False):
        self.out = tmp_path / "stdout"
        argv = [BIN, *words]
        if read_what_is_left:
            argv = ["/bin/sh", "-c", READ_WHAT_IS_LEFT, *argv]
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
