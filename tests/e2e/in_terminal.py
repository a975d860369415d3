"""bin/qcli in a pseudo-terminal: the prompts are drawn on it (standard error), standard
output goes to a file so that it can be compared exactly."""
from conftest import BIN, api_env, spawn_in_terminal, terminal_status

DOWN = "\x1b[B"


class QcliInTerminal:
    def __init__(self, fake, tmp_path, *words, timeout=15):
        self.out = tmp_path / "stdout"
        self.child, self.log = spawn_in_terminal([BIN, *words], self.out, api_env(fake),
                                                 timeout=timeout)

    def expect(self, text):
        self.child.expect_exact(text)

    def send(self, keys):
        self.child.send(keys)

    def finish(self):
        """Waits for the end; (exit status, standard output, what the terminal showed)."""
        status = terminal_status(self.child)
        self.child.close()
        return status, self.out.read_text(), self.log.getvalue()
