"""A recording stand-in for the ssh program: put its directory first on PATH and every run
appends one JSON line to its log with its arguments and its process id, writes a line to
standard output and exits with SSH_STAND_IN_EXIT (0 when unset)."""
import json
import os
import sys
from pathlib import Path

SCRIPT = """#!{python}
import json, os, sys
with open({log!r}, "a") as f:
    f.write(json.dumps({{"argv": sys.argv[1:], "pid": os.getpid()}}) + "\\n")
print("ssh stand-in ran", flush=True)
sys.exit(int(os.environ.get("SSH_STAND_IN_EXIT", "0")))
"""


class SshStandIn:
    def __init__(self, directory):
        self.bin = Path(directory) / "stand-in-bin"
        self.bin.mkdir()
        self.log = Path(directory) / "ssh-runs.jsonl"
        script = self.bin / "ssh"
        script.write_text(SCRIPT.format(python=sys.executable, log=str(self.log)))
        script.chmod(0o755)

    @property
    def path(self):
        """A PATH with the stand-in first."""
        return f"{self.bin}:{os.environ.get('PATH', '/usr/bin:/bin')}"

    @property
    def runs(self):
        """[{"argv": [...], "pid": N}, ...], one per run."""
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines()]
