"""`qcli k8s update-kubeconfig` with a byte-order mark at the start of the user's kubeconfig or
of the fetched one, as some editors save them: read as the real kubectl reads them."""
import json
import os
import subprocess

import pytest

from test_update_kubeconfig import KUBECTL, LOCAL, named, remote, world  # noqa: F401 (fixture)

pytestmark = pytest.mark.skipif(not os.path.exists(KUBECTL),
                                reason="kubectl missing (scripts/install-deps says so)")

MARK = b"\xef\xbb\xbf"


def as_kubectl_reads(world, path):
    out = subprocess.run([KUBECTL, "config", "view", "--raw", "-o", "json"],
                         env=dict(world.env(), KUBECONFIG=str(path)),
                         capture_output=True, check=True, timeout=30)
    return json.loads(out.stdout)


def without_ours(config):
    """The document less the entries that the update writes and the current context."""
    config = dict(config)
    for key in ("clusters", "contexts", "users"):
        config[key] = [e for e in config.get(key) or [] if e["name"] != "quelmar:alpha"]
    config.pop("current-context", None)
    return config


@pytest.mark.parametrize("local_mark, remote_mark", [(True, False), (False, True), (True, True)],
                         ids=["local", "fetched", "both"])
def test_a_kubeconfig_that_starts_with_a_byte_order_mark_is_updated(world, local_mark,
                                                                    remote_mark):
    world.kube.mkdir()
    local = (MARK if local_mark else b"") + LOCAL.encode()
    world.config.write_bytes(local)
    if remote_mark:
        world.served.write_bytes(MARK + world.served.read_bytes())
    before = as_kubectl_reads(world, world.config)
    assert named(before["clusters"], "other")  # kubectl reads the marked file

    proc = world.run("alpha", "-y", "--skip-validation")
    assert proc.returncode == 0, proc.stderr
    assert b"Updated kubeconfig" in proc.stdout
    written = world.config.read_bytes()
    assert not written.startswith(MARK)
    # The backup is the file as it was, mark and all.
    [backup] = world.backups()
    assert (world.kube / backup).read_bytes() == local

    after = world.merged()
    assert after["current-context"] == "quelmar:alpha"
    assert named(after["clusters"], "quelmar:alpha")["cluster"]["server"].startswith(
        "http://127.0.0.1:")
    assert named(after["users"], "quelmar:alpha")["user"] == {"token": "0x1F"}
    assert named(after["contexts"], "quelmar:alpha")["context"]["namespace"] == "yes"
    assert without_ours(after) == without_ours(before)
    assert world.leftovers() == [] and not world.lock.exists()
