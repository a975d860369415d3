"""bin/qcli in a pseudo-terminal: the prompts are drawn on it (standard error), standard
output goes to a file so that it can be compared exactly."""
import io
import shlex

import pexpect

from conftest import BIN, api_env

DOWN = "\x1b[B"


class QcliInTerminal:
    def __init__(self, fake, tmp_path, *words, timeout=15):
        self.out = tmp_path / "stdout"
        line = " ".join(shlex.quote(str(w)) for w in (BIN, *words))
        self.child = pexpect.spawn("/bin/sh", ["-c", f"{line} > {self.out}; echo status=$?"],
                                   env=api_env(fake), encoding="utf-8", timeout=timeout)
        self.log = io.StringIO()
        self.child.logfile_read = self.log

    def expect(self, text):
        self.child.expect_exact(text)

    def send(self, keys):
        self.child.send(keys)

    def finish(self):
        """Waits for the end; (exit status, standard output, what the terminal showed)."""
        self.child.expect(r"status=(\d+)")
        status = int(self.child.match.group(1))
        self.child.expect(pexpect.EOF)
        self.child.close()
        return status, self.out.read_text(), self.log.getvalue()
