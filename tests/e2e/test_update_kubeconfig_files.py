"""`qcli k8s update-kubeconfig` where the kubeconfig is not simply a file of root's: a file that
a container got by a bind mount, and a file written by a user who is not root, whose group
may be another than theirs. Each runs the real kubectl, in a real mount namespace or as a real
other user (unshare and setpriv, as root)."""
import os
import shutil
import stat
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import BIN, PYTHON
from test_update_kubeconfig import KUBECTL, LOCAL, World, named, world  # noqa: F401 (fixture)

pytestmark = pytest.mark.skipif(not os.path.exists(KUBECTL),
                                reason="kubectl missing (scripts/install-deps says so)")


def mount_namespaces_work():
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True, timeout=30)
    return probe.returncode == 0


needs_mount_namespace = pytest.mark.skipif(
    not mount_namespaces_work(), reason="needs root and unshare -m to bind-mount a file")
needs_another_user = pytest.mark.skipif(
    os.geteuid() != 0 or shutil.which("setpriv") is None or not mount_namespaces_work(),
    reason="needs root, setpriv and unshare -m to run as a user who is not root")


def with_bind_mounts(mounts, argv):
    """argv in a mount namespace of its own, with each (source, target) of `mounts` bind-mounted
    as `docker run -v source:target` mounts it."""
    script = ('while [ "$1" != -- ]; do mount --bind "$1" "$2" || exit 97; shift 2; done; '
              'shift; exec "$@"')
    pairs = [str(p) for mount in mounts for p in mount]
    return ["unshare", "-m", "sh", "-c", script, "sh", *pairs, "--", *map(str, argv)]


def others(document):
    """A kubectl reading with what the update may change taken out: our entries and
    current-context."""
    kept = {k: v for k, v in document.items() if k != "current-context"}
    for key in ("clusters", "contexts", "users"):
        kept[key] = [e for e in document.get(key) or [] if e["name"] != "quelmar:alpha"]
    return kept


def update_words(*flags):
    return [BIN, "k8s", "update-kubeconfig", "alpha", "--skip-validation", *flags]


@needs_mount_namespace
@pytest.mark.parametrize("flags", [[], ["--no-backup"]], ids=["backup", "no backup"])
def test_a_bind_mounted_kubeconfig_is_written_in_place(world, flags):
    # The host's file, mounted over the container's ~/.kube/config: the rename cannot replace
    # a mount point (EBUSY), so the file is written in place.
    world.kube.mkdir()
    host = world.tmp / "host-config"
    host.write_text(LOCAL)
    host.chmod(0o640)
    world.config.write_text("")
    world.config, mount_point = host, world.config
    before, read_before = os.stat(host), world.merged()

    proc = subprocess.run(with_bind_mounts([(host, mount_point)], update_words(*flags)),
                          env=world.env(), capture_output=True, stdin=subprocess.DEVNULL,
                          timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert f"Updated kubeconfig at {mount_point}\n" in proc.stdout.decode()
    after = os.stat(host)
    assert (after.st_ino, stat.S_IMODE(after.st_mode)) == (before.st_ino, 0o640)
    read_after = world.merged()
    assert read_after["current-context"] == "quelmar:alpha"
    assert named(read_after["clusters"], "quelmar:alpha")
    assert others(read_after) == others(read_before)
    assert mount_point.read_text() == ""
    world.config = mount_point
    backups = world.backups()
    if flags:
        assert backups == []
    else:
        # Made inside the container, of the file as it was.
        assert len(backups) == 1 and (world.kube / backups[0]).read_text() == LOCAL
    assert world.leftovers() == [] and not world.lock.exists()


@needs_mount_namespace
@pytest.mark.parametrize("flags", [[], ["--no-backup"]], ids=["backup", "no backup"])
def test_a_bind_mounted_kubeconfig_on_a_full_disk_is_left_as_it_was(world, flags):
    # The host's file lies on a small file system that is full; the fetched token alone is
    # longer than what is left. The write fails before the file has changed, backup or not.
    world.kube.mkdir()
    world.served.write_text(world.served.read_text().replace('"0x1F"}', f'"{"t" * 12000}"}}'))
    disk, kept = world.tmp / "disk", world.tmp / "kept"
    disk.mkdir()
    world.config.write_text("")
    local = world.tmp / "local"
    local.write_text(LOCAL)
    # The file system and the mount live as long as the namespace: the file is read back there.
    script = ('disk=$1 config=$2 local=$3 kept=$4; shift 4; '
              'mount -t tmpfs -o size=32k qcli-test "$disk" || exit 97; '
              'cat "$local" >"$disk/config"; head -c 1M /dev/zero >"$disk/filler" 2>/dev/null; '
              'mount --bind "$disk/config" "$config" || exit 97; '
              '"$@"; status=$?; cat "$disk/config" >"$kept"; exit $status')
    argv = ["unshare", "-m", "sh", "-c", script, "sh", disk, world.config, local, kept,
            *update_words(*flags)]
    proc = subprocess.run(argv, env=world.env(), capture_output=True, stdin=subprocess.DEVNULL,
                          timeout=60)
    assert proc.returncode == 1, proc.stderr
    assert proc.stderr.decode() == (
        f"Error: Failed to write kubeconfig: No space left on device (os error 28); "
        f"{world.config} was left as it was\n")
    assert kept.read_bytes() == LOCAL.encode()
    backups = world.backups()
    if flags:
        assert backups == []
    else:
        assert len(backups) == 1 and (world.kube / backups[0]).read_text() == LOCAL
    assert world.config.read_text() == ""
    assert world.leftovers() == [] and not world.lock.exists()


USER = 4242
USER_GROUP = 4242
THEIR_GROUP = 4243  # a supplementary group of the user
OTHER_USER = 4343


@pytest.fixture
def user_world(fake_service):
    """A World that the user USER owns whole, in a folder they can reach (pytest's own
    temporary folders are root's alone)."""
    base = Path(tempfile.mkdtemp(prefix="qcli-user-world-"))
    base.chmod(0o755)
    world = World(base, fake_service)
    world.kube.mkdir()
    for folder, dirs, files in os.walk(base):
        for name in [folder, *(os.path.join(folder, n) for n in dirs + files)]:
            os.lchown(name, USER, USER_GROUP)
    yield world
    shutil.rmtree(base)


def run_as_user(world, groups, *flags):
    """The update run as USER with the supplementary `groups`. The interpreter may lie where
    only root can reach it (pyenv under /root): it is bind-mounted, for this run alone, where
    the user can."""
    prefix = Path(PYTHON).resolve().parents[1]
    seen = world.tmp / "python"
    seen.mkdir(exist_ok=True)
    user = ["setpriv", f"--reuid={USER}", f"--regid={USER_GROUP}",
            f"--groups={','.join(map(str, groups))}" if groups else "--clear-groups"]
    interpreter = seen / Path(PYTHON).resolve().relative_to(prefix)
    env = world.env(QCLI_PYTHON=str(interpreter), LD_LIBRARY_PATH=str(seen / "lib"))
    return subprocess.run(with_bind_mounts([(prefix, seen)], user + update_words(*flags)),
                          env=env, capture_output=True, stdin=subprocess.DEVNULL, timeout=60)


FLAGS = pytest.mark.parametrize("flags", [[], ["--no-backup"]], ids=["backup", "no backup"])


# `sudo chown $USER ~/.kube/config` leaves the group root; a user keeps the group where they
# are in it, and else the file goes on with their own group, which may be shared, so the
# group's permission bits go (as `cp -p` leaves them). The backup is made alike.
@needs_another_user
@FLAGS
@pytest.mark.parametrize("group, groups, kept, kept_mode", [
    (0, [], USER_GROUP, 0o600),
    (THEIR_GROUP, [THEIR_GROUP], THEIR_GROUP, 0o640),
], ids=["group root", "a group of theirs"])
def test_a_user_updates_their_own_file_whatever_its_group(user_world, flags, group, groups,
                                                           kept, kept_mode):
    world = user_world
    world.config.write_text(LOCAL)
    world.config.chmod(0o640)
    os.chown(world.config, USER, group)
    read_before = world.merged()

    proc = run_as_user(world, groups, *flags)
    assert proc.returncode == 0, proc.stderr
    read_after = world.merged()
    assert named(read_after["users"], "quelmar:alpha")["user"] == {"token": "0x1F"}
    assert others(read_after) == others(read_before)
    backups = world.backups()
    assert len(backups) == (0 if flags else 1)
    for written in [world.config] + [world.kube / b for b in backups]:
        info = os.stat(written)
        assert (info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)) == (
            USER, kept, kept_mode), written
    if backups:
        assert (world.kube / backups[0]).read_text() == LOCAL
    assert world.leftovers() == [] and not world.lock.exists()


@needs_another_user
@FLAGS
def test_a_user_who_is_not_root_leaves_another_users_file_alone(user_world, flags):
    # In the user's own folder, where the rename alone would not stop them. Refused before
    # anything is fetched: neither ssh nor kubectl runs.
    world = user_world
    world.late_kubectl()
    world.config.write_text(LOCAL)
    world.config.chmod(0o664)
    os.chown(world.config, OTHER_USER, USER_GROUP)
    before = os.stat(world.config)

    proc = run_as_user(world, [], *flags)
    assert proc.returncode == 1
    assert proc.stderr.decode() == (
        f"Error: Refusing to write {world.config}: it belongs to another user "
        f"(uid {OTHER_USER}), and only root can write it and leave it theirs\n")
    assert world.config.read_text() == LOCAL
    after = os.stat(world.config)
    assert (after.st_ino, after.st_uid, after.st_gid, after.st_mode) == (
        before.st_ino, before.st_uid, before.st_gid, before.st_mode)
    assert world.backups() == [] and world.leftovers() == [] and not world.lock.exists()
    assert not world.log.exists() and world.kubectl_calls() == []
