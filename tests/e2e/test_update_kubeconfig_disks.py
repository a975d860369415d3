"""`qcli k8s update-kubeconfig` writing a bind-mounted kubeconfig in place on real file systems
that run out of room: btrfs (copy-on-write: rewriting the file's own blocks takes new room),
ext4 and tmpfs, each made in an image file or in memory and mounted in a mount namespace of the
test's own. Where an update fails, the old contents are in the user's file byte for byte, or in
a file that the message names; no room is kept that the update took."""
import os
import re
import shutil
import subprocess
import textwrap
import uuid

import pytest

from test_update_kubeconfig import KUBECTL, LOCAL, named, world  # noqa: F401 (fixture)
from test_update_kubeconfig_files import update_words

pytestmark = pytest.mark.skipif(not os.path.exists(KUBECTL),
                                reason="kubectl missing (scripts/install-deps says so)")

ENOSPC = "No space left on device (os error 28)"
MIB = 1 << 20


def loop_mounts_work():
    """Why a file system in an image file cannot be mounted here, or None."""
    if os.geteuid() != 0:
        return "needs root to mount a file system"
    missing = [tool for tool in ("unshare", "mount", "losetup", "mkfs.btrfs", "mkfs.ext4")
               if shutil.which(tool) is None]
    if missing:
        return f"needs {', '.join(missing)} (scripts/install-deps installs them)"
    if not os.path.exists("/dev/loop-control"):
        return "needs loop devices (/dev/loop-control)"
    return None


CANNOT_MOUNT = loop_mounts_work()
needs_loop_mounts = pytest.mark.skipif(CANNOT_MOUNT is not None, reason=CANNOT_MOUNT or "")


def image(tmp_path, kind, size):
    """An image file of `size` bytes holding a new, empty file system of `kind`."""
    path = tmp_path / f"{kind}-{uuid.uuid4().hex[:8]}.img"
    with open(path, "wb") as f:
        f.truncate(size)
    mkfs = {"btrfs": ["mkfs.btrfs", "-q", "-f"], "ext4": ["mkfs.ext4", "-q", "-F"]}[kind]
    subprocess.run([*mkfs, str(path)], check=True, capture_output=True, timeout=60)
    return path


def on_a_disk(mount_disk, argv, free):
    """argv in a mount namespace of its own. The shell lines `mount_disk` mount a file system at
    $disk; the user's kubeconfig ($local) is copied there and what is left is filled up but for
    `free` bytes, then that copy is bind-mounted over $config, as a container gets it. Once argv
    has ended, while the namespace lives, the copy's bytes go to $kept and its blocks (of 512
    bytes) before and after the update to $kept.blocks-before and $kept.blocks."""
    script = (
        'set -e; ' + mount_disk + '; cp "$local" "$disk/config"; sync; '
        'stat -c %b "$disk/config" >"$kept.blocks-before"; '
        'avail=$(df -B1 --output=avail "$disk" | tail -n 1); '
        f'[ "$avail" -le {free} ] || fallocate -l $((avail - {free})) "$disk/filler"; sync; '
        'mount --bind "$disk/config" "$config"; set +e; '
        '"$@"; status=$?; '
        'cat "$disk/config" >"$kept"; stat -c %b "$disk/config" >"$kept.blocks"; exit $status')
    return ["unshare", "-m", "sh", "-c", script, "sh", *map(str, argv)]


def loop_mount(img):
    return f"mount -o loop '{img}' \"$disk\""


def with_token(document, token):
    """LOCAL with the user "other" holding `token`."""
    return document.replace('{token: "1e3"}', f'{{token: "{token}"}}')


def run_on_a_disk(world, mount_disk, local_text, free, flags, **env):
    """The update of a kubeconfig holding `local_text` on a disk with `free` bytes left, over a
    bind mount; (process, the bytes the user's file holds after it, its blocks before and
    after)."""
    world.kube.mkdir(exist_ok=True)
    world.config.write_text("")
    local, kept, disk = world.tmp / "local", world.tmp / "kept", world.tmp / "disk"
    local.write_bytes(local_text.encode())
    disk.mkdir()
    files = dict(disk=disk, local=local, kept=kept, config=world.config)
    proc = subprocess.run(on_a_disk(mount_disk, update_words(*flags), free),
                          env=dict(world.env(**env), **{k: str(v) for k, v in files.items()}),
                          capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
    assert proc.returncode != 97 and kept.exists(), proc.stderr
    blocks = (int((world.tmp / "kept.blocks-before").read_text()),
              int((world.tmp / "kept.blocks").read_text()))
    return proc, kept.read_bytes(), blocks


def private_copies(world):
    """The copies of the old contents left in TMPDIR: {path: bytes}."""
    return {p: p.read_bytes() for p in world.tmpdir.glob("qcli-*/config")}


@needs_loop_mounts
@pytest.mark.parametrize("flags", [["-y"], ["-y", "--no-backup"]], ids=["backup", "no backup"])
def test_on_a_full_btrfs_a_damaged_file_names_where_its_old_contents_are(world, flags):
    # An 8 MiB kubeconfig (one long token) on a btrfs with 3 MiB free: the rewrite of its own
    # blocks takes new room, so the write stops part-way and the write-back as well.
    old = with_token(LOCAL, "t" * (8 * MIB))
    proc, now, _ = run_on_a_disk(world, loop_mount(image(world.tmp, "btrfs", 128 * MIB)), old,
                                 3 * MIB, flags)
    assert proc.returncode == 1, proc.stderr
    assert now != old.encode()
    err = proc.stderr.decode()
    start = (f"Error: Failed to write kubeconfig: {ENOSPC}, and its old contents could not be "
             f"written back ({ENOSPC}). {world.config} is damaged; ")
    assert err.startswith(start) and err.endswith("\n"), err
    held = err[len(start):-1]
    copies = private_copies(world)
    if "--no-backup" in flags:
        # A copy of our own, made in TMPDIR before the first byte changed, and left there.
        assert held.startswith("its old contents are kept in "), err
        kept_in = held.removeprefix("its old contents are kept in ")
        assert re.fullmatch(re.escape(str(world.tmpdir)) + r"/qcli-\w{6}/config", kept_in)
        assert {str(p): text for p, text in copies.items()} == {kept_in: old.encode()}
        assert world.backups() == []
    else:
        # The backup holds them; no other copy is made or left.
        backup = world.kube / world.backups()[0]
        assert held == f"its backup is {backup}"
        assert backup.read_bytes() == old.encode()
        assert copies == {}
    assert not world.lock.exists()


@needs_loop_mounts
def test_on_a_full_btrfs_a_file_that_was_not_changed_is_left_as_it_was(world):
    # The user's file holds the cluster's entry with a 20 KB token, and the update brings a
    # short one: on a full btrfs the write fails before a byte is written, and the write-back
    # too. The file reads as it did, and the message says so.
    old = textwrap.dedent(f"""\
        apiVersion: v1
        kind: Config
        clusters:
        - name: quelmar:alpha
          cluster: {{server: "https://127.0.0.2:1"}}
        contexts:
        - name: quelmar:alpha
          context: {{cluster: "quelmar:alpha", user: "quelmar:alpha"}}
        users:
        - name: quelmar:alpha
          user: {{token: "{'s' * 20000}"}}
        current-context: quelmar:alpha
        """)
    proc, now, _ = run_on_a_disk(world, loop_mount(image(world.tmp, "btrfs", 128 * MIB)), old, 0,
                                 ["-y", "--no-backup"])
    assert proc.returncode == 1, proc.stderr
    assert proc.stderr.decode() == (
        f"Error: Failed to write kubeconfig: {ENOSPC}; {world.config} was left as it was\n")
    assert now == old.encode()
    assert private_copies(world) == {} and list(world.tmpdir.iterdir()) == []


@needs_loop_mounts
@pytest.mark.parametrize("flags", [[], ["--no-backup"]], ids=["backup", "no backup"])
def test_on_ext4_a_failed_reservation_gives_back_what_it_took(world, flags):
    # A 1 KB kubeconfig on an ext4 with 3 MiB free, and a fetched token of 6 MiB: the room for
    # the new text is allocated first and runs out, before a byte changes. What it took is given
    # back: the file's blocks are what they were, give or take a block.
    world.served.write_text(world.served.read_text().replace('"0x1F"}', f'"{"t" * (6 * MIB)}"}}'))
    proc, now, (before, after) = run_on_a_disk(
        world, loop_mount(image(world.tmp, "ext4", 32 * MIB)), LOCAL, 3 * MIB, flags)
    assert proc.returncode == 1, proc.stderr
    assert proc.stderr.decode() == (
        f"Error: Failed to write kubeconfig: {ENOSPC}; {world.config} was left as it was\n")
    assert now == LOCAL.encode()
    assert after - before <= 8, (before, after)  # 8 blocks of 512 bytes: one of ext4's
    assert private_copies(world) == {} and list(world.tmpdir.iterdir()) == []


@needs_loop_mounts
@pytest.mark.parametrize("flags", [[], ["--no-backup"]], ids=["backup", "no backup"])
def test_a_small_kube_folder_has_room_for_the_write_in_place(world, flags):
    # ~/.kube is a 10 MiB file system (a container's volume) that holds the real file, bind-
    # mounted over ~/.kube/config, and the fetched token is 6 MiB. The merged file fits once:
    # the temporary file of the refused rename is gone before the write in place begins.
    token = "t" * (6 * MIB)
    world.served.write_text(world.served.read_text().replace('"0x1F"}', f'"{token}"}}'))
    world.kube.mkdir()
    local = world.tmp / "local"
    local.write_text(LOCAL)
    script = ('set -e; mount -t tmpfs -o size=10m qcli-test "$kube"; cp "$local" "$kube/.host"; '
              ': >"$kube/config"; mount --bind "$kube/.host" "$kube/config"; set +e; '
              '"$@"; status=$?; cp "$kube/.host" "$kept"; ls -A "$kube" >"$kept.names"; '
              'exit $status')
    kept = world.tmp / "kept"
    argv = ["unshare", "-m", "sh", "-c", script, "sh", *update_words(*flags)]
    proc = subprocess.run(argv, env=dict(world.env(), kube=str(world.kube), local=str(local),
                                         kept=str(kept)),
                          capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
    assert proc.returncode == 0, proc.stderr
    world.config = kept
    merged = world.merged()
    assert named(merged["users"], "quelmar:alpha")["user"]["token"] == token
    assert named(merged["users"], "other")["user"]["token"] == "1e3"
    names = (world.tmp / "kept.names").read_text().split()
    backups = [n for n in names if n.startswith("config.backup.")]
    assert sorted(set(names) - set(backups)) == [".host", "config"]
    assert len(backups) == (0 if flags else 1)
    assert list(world.tmpdir.iterdir()) == []


@needs_loop_mounts
def test_without_room_for_a_copy_of_the_old_contents_nothing_is_written(world):
    # With --no-backup the old contents are copied to TMPDIR before the write in place; a TMPDIR
    # without room for them (a small tmpfs: the merge's own small file fits) stops the update
    # before the file changes, and the message says so.
    old = with_token(LOCAL, "t" * MIB)
    world.kube.mkdir()
    host = world.tmp / "host-config"
    host.write_text(old)
    world.config.write_text("")
    script = ('set -e; mount -t tmpfs -o size=256k qcli-test "$TMPDIR"; '
              'mount --bind "$host" "$config"; exec "$@"')
    argv = ["unshare", "-m", "sh", "-c", script, "sh", *update_words("--no-backup")]
    proc = subprocess.run(argv, env=dict(world.env(), host=str(host), config=str(world.config)),
                          capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
    assert proc.returncode == 1, proc.stderr
    assert proc.stderr.decode() == (
        "Error: Failed to write kubeconfig: a file that is a mount point of its own is written "
        f"in place, and no copy of its contents could be made in {world.tmpdir} first: {ENOSPC}; "
        f"{world.config} was left as it was\n")
    assert host.read_text() == old
    assert world.config.read_text() == "" and not world.lock.exists()


@pytest.mark.parametrize("kubeconfig, named_by", [
    ("", "KUBECONFIG is empty"),
    (":/elsewhere/config", "the first path of KUBECONFIG is empty"),
])
def test_a_kubeconfig_path_that_is_empty_is_named_by_where_it_comes_from(world, kubeconfig,
                                                                        named_by):
    proc = world.run("alpha", "-y", "--skip-validation", KUBECONFIG=kubeconfig)
    assert proc.returncode == 1, proc.stderr
    assert proc.stderr.decode() == (
        "Error: Failed to write kubeconfig: No such file or directory (os error 2); "
        f"{named_by}, so no file was written\n")
    assert not world.kube.exists() and list(world.tmpdir.iterdir()) == []
