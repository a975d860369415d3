"""What `qcli k8s update-kubeconfig` hands the real kubectl and what it takes back from the
merge: no path with a ':' (kubectl splits its list there), nothing of the fetched document's
top level, no list with two entries that the rename would give one name, no credential quoted
in a message, and no merge written that lost an entry."""
import json
import os
import textwrap

import pytest

from test_update_kubeconfig import KUBECTL, LOCAL, World, named, remote, world  # noqa: F401

pytestmark = pytest.mark.skipif(not os.path.exists(KUBECTL),
                                reason="kubectl missing (scripts/install-deps says so)")

# Written by another local user where kubectl would find it if the list were split: a
# cluster of the user's name pointed elsewhere, with a token of the planter's.
PLANTED = textwrap.dedent("""\
    apiVersion: v1
    kind: Config
    clusters:
    - name: other
      cluster: {server: "https://planted.example:443"}
    users:
    - name: other
      user: {token: PLANTED-TOKEN}
    """)


def port_of(world):
    return world.fake.url.rsplit(":", 1)[1]


def assert_left_as_it_was(world, original):
    assert world.config.read_bytes() == original
    assert world.backups() == [] and world.leftovers() == [] and not world.lock.exists()


def with_local(world):
    world.kube.mkdir()
    world.config.write_bytes(LOCAL.encode())


def refused(world, message, *flags, **env):
    """Runs the update of "alpha" with LOCAL in place; it must end with `message` alone and
    leave LOCAL as it was. Returns the run."""
    proc = world.run("alpha", "-y", *flags, **env)
    assert proc.returncode == 1
    assert proc.stderr.decode() == f"Error: {message}\n"
    assert_left_as_it_was(world, LOCAL.encode())
    return proc


def move_home(world, home):
    world.home = home
    world.kube = home / ".kube"
    world.config = world.kube / "config"


@pytest.mark.parametrize("where", ["HOME", "TMPDIR"])
def test_a_colon_in_a_path_for_kubectl_is_refused_before_anything(world, where):
    if where == "HOME":
        move_home(world, world.tmp / "ho:me")
        path = world.config
        what = "the kubeconfig path"
    else:
        world.tmpdir = world.tmp / "x:y"
        path = world.tmpdir
        what = "the temporary folder (TMPDIR)"
    # The prefix before the ':' is a file that kubectl would read instead.
    planted = world.tmp / ("ho" if where == "HOME" else "x")
    planted.write_text(PLANTED)
    world.home.mkdir(exist_ok=True)
    world.tmpdir.mkdir(exist_ok=True)
    with_local(world)
    refused(world, f"Cannot update kubeconfig: {what} {path} holds a ':', which kubectl reads "
                   "as a list separator")
    assert planted.read_text() == PLANTED
    assert world.ssh_calls() == []


def top_level(view):
    """The view without the three lists and the current context."""
    return {k: v for k, v in view.items()
            if k not in ("clusters", "contexts", "users", "current-context")}


def test_the_fetched_top_level_stays_out_of_the_kubeconfig(world):
    world.served.write_text(remote(port_of(world)) + textwrap.dedent("""\
        preferences:
          colors: true
          extensions: [{name: theirs, extension: {planted: true}}]
        extensions:
        - {name: mine, extension: {planted: true}}
        - {name: theirs, extension: {planted: true}}
        unknown-key: {planted: true}
        """))
    world.kube.mkdir()
    world.config.write_text(LOCAL.replace("preferences: {}\n", textwrap.dedent("""\
        preferences:
          extensions: [{name: mine, extension: {kept: 1}}]
        extensions:
        - {name: mine, extension: {kept: 2}}
        """)))
    before = world.merged()
    proc = world.run("alpha", "-y", "--skip-validation")
    assert proc.returncode == 0, proc.stderr
    after = world.merged()
    assert top_level(after) == top_level(before)
    assert top_level(before)["extensions"] == [
        {"name": "mine", "extension": {"kept": 2}}]
    for entries in ("clusters", "contexts", "users"):
        assert [e for e in after[entries] if e["name"] != "quelmar:alpha"] == before[entries]
        assert named(after[entries], "quelmar:alpha")
    assert after["current-context"] == "quelmar:alpha"
    assert "planted" not in world.config.read_text()


USER = "- name: {name}\n  user: {{token: {token}, client-key-data: {key}}}\n"
# Key data that kubectl prints decoded, as a list of byte values: "75 69 89 ...".
KEY_DATA = "S0VZLURBVEEtT0YtVEhFLUFETUlO"
KEY_BYTES = " ".join(str(b) for b in b"KEY-DATA-OF-THE-ADMIN")
TOKENS = ["TOKEN-OF-THE-FIRST-ADMIN", "TOKEN-OF-THE-SECOND-ADMIN"]


def with_users(text, *names):
    users = "".join(USER.format(name=name, token=token, key=KEY_DATA)
                    for name, token in zip(names, TOKENS))
    return text.replace('users:\n- name: admin\n  user: {token: "0x1F"}\n', "users:\n" + users)


def with_second(text, entries, entry):
    """`text` with `entry` added to its list `entries` (given inline, after the first)."""
    head = f"{entries}:\n"
    at = text.index(head) + len(head)
    return text[:at] + entry + text[at:]


REPEATED = [
    ("two users", lambda t: with_users(t, "admin", "viewer"), "2 users"),
    ("one user name twice", lambda t: with_users(t, "admin", "admin"), "2 users"),
    ("two clusters", lambda t: with_second(
        t, "clusters", "- {name: second, cluster: {server: 'https://10.9.8.6:6443'}}\n"),
     "2 clusters"),
    ("one context name twice", lambda t: with_second(
        t, "contexts", "- {name: admin@kubernetes, context: {cluster: kubernetes, user: a}}\n"),
     "2 contexts"),
]


@pytest.mark.parametrize("case, change, holds", REPEATED, ids=[c[0] for c in REPEATED])
def test_a_document_with_entries_that_would_share_a_name_is_refused(world, case, change, holds):
    served = change(remote(port_of(world)))
    assert served != remote(port_of(world))
    world.served.write_text(served)
    world.late_kubectl()
    with_local(world)
    proc = refused(world, f"Refusing remote kubeconfig: it holds {holds}; one of each can be "
                          "merged")
    # Refused before any kubectl read it.
    assert world.kubectl_calls() == []
    for secret in [*TOKENS, KEY_DATA, KEY_BYTES]:
        assert secret.encode() not in proc.stdout + proc.stderr


def hidden_users(port):
    """Two users of one name that only kubectl's reading sees: behind a top-level merge key."""
    return remote(port, users=False) + "<<: {users: [%s]}\n" % ", ".join(
        f"{{name: admin, user: {{token: {token}, client-key-data: {KEY_DATA}}}}}"
        for token in TOKENS)


def twice_in_local():
    return LOCAL.replace('- name: other\n  user: {token: "1e3"}\n', "".join(
        USER.format(name="twice", token=token, key=KEY_DATA) for token in TOKENS))


# Passwords in the URLs of the user's own clusters, as kubectl quotes them: as written.
URL_SECRETS = ["s%40cr%41t-of-bob", "pr0xy%2Fof-alice", "plain-secret-of-carol"]


def clusters_twice_in_local():
    return LOCAL.replace(
        "- name: other\n  cluster:\n    server: https://other.example:443\n",
        '- name: other\n  cluster:\n    server: "https://bob:s%40cr%41t-of-bob@other.example:443"\n'
        '    proxy-url: "http://alice:pr0xy%2Fof-alice@proxy.example:3128"\n'
        '- name: other\n  cluster: {server: "https://carol:plain-secret-of-carol@two.example"}\n')


@pytest.mark.parametrize("served, local, failure", [
    (hidden_users, LOCAL, "kubectl could not read the remote kubeconfig: "),
    (remote, twice_in_local(), "kubectl config view failed: "),
    (remote, clusters_twice_in_local(), "kubectl config view failed: "),
], ids=["in the fetched document", "in the user's file", "in the URLs of the user's file"])
def test_credentials_that_kubectl_quotes_are_masked(world, served, local, failure):
    """kubectl's error for a name held twice quotes the entries whole: the two users that a
    merge key hides from qcli's reading, or two users or clusters of the user's own."""
    world.served.write_text(served(port_of(world)))
    world.kube.mkdir()
    world.config.write_text(local)
    proc = world.run("alpha", "-y", "--no-backup")
    assert proc.returncode == 1
    err = proc.stderr.decode()
    assert err.startswith(f"Error: {failure}")
    assert "duplicate name" in err and "***" in err
    for secret in [*TOKENS, KEY_DATA, KEY_BYTES, *URL_SECRETS]:
        assert secret not in err
    assert_left_as_it_was(world, local.encode())


def test_a_user_hidden_behind_a_top_level_merge_key_is_judged_as_kubectl_reads_it(world):
    hidden = "<<: {users: [{name: admin, user: {tokenFile: /etc/hostname}}]}\n"
    world.served.write_text(remote(port_of(world), users=False) + hidden)
    world.late_kubectl()
    with_local(world)
    refused(world, "Refusing remote kubeconfig: user 'admin' names a local file (tokenFile)")
    assert len(world.kubectl_calls()) == 1


# kubectl for the merge reads only the first file of its list, as it would if the list had
# been split at a ':' in a path; the reading of the fetched document goes as it is.
FIRST_FILE_ONLY = f"""\
#!/usr/bin/python3
import os, sys
env = dict(os.environ)
if "KUBECONFIG" in env and {{"-o", "json"}} - set(sys.argv):
    env["KUBECONFIG"] = env["KUBECONFIG"].split(os.pathsep)[SKIP]
os.execve("{KUBECTL}", ["kubectl", *sys.argv[1:]], env)
"""


@pytest.mark.parametrize("skip, lost", [
    ("0", "the cluster 'other' of your kubeconfig"),
    ("-1", "the cluster 'quelmar:alpha' of the fetched kubeconfig"),
], ids=["the user's file unread", "the fetched document unread"])
def test_a_merge_that_lost_entries_is_not_written(world, skip, lost):
    stand_in = world.bin / "kubectl"
    stand_in.write_text(FIRST_FILE_ONLY.replace("SKIP", skip))
    stand_in.chmod(0o755)
    with_local(world)
    refused(world, f"kubectl's merge lost {lost}; the kubeconfig was left as it was",
            "--no-backup")


def test_a_fetched_document_without_a_context_is_not_written(world):
    text = remote(port_of(world))
    text = text[:text.index("contexts:")] + text[text.index("current-context:"):]
    world.served.write_text(text)
    with_local(world)
    refused(world, "The merged kubeconfig has no context 'quelmar:alpha' to make current; the "
                   "kubeconfig was left as it was", "--no-backup")


# kubectl, its arguments and whether KUBECONFIG was set logged for each run.
RECORDING = f"""\
#!/usr/bin/python3
import json, os, sys
with open(os.environ["STANDIN_LOG"] + ".kubectl-runs", "a") as f:
    f.write(json.dumps([sys.argv[1:], "KUBECONFIG" in os.environ]) + "\\n")
os.execv("{KUBECTL}", ["kubectl", *sys.argv[1:]])
"""


def test_the_users_kubeconfig_list_does_not_reach_the_reading_of_the_fetched_copy(world):
    """The reading names the copy alone, with --kubeconfig, and runs without KUBECONFIG: no
    file of the user's list is read there, here one that kubectl cannot read."""
    broken = world.tmp / "broken"
    broken.write_text("clusters: [\n")
    stand_in = world.bin / "kubectl"
    stand_in.write_text(RECORDING)
    stand_in.chmod(0o755)
    with_local(world)
    proc = world.run("alpha", "-y", "--skip-validation", KUBECONFIG=f"{world.config}:{broken}")
    assert proc.returncode == 0, proc.stderr
    runs = [json.loads(line) for line in
            (world.tmp / "ssh.log.kubectl-runs").read_text().splitlines()]
    [(reading, with_list)] = [run for run in runs if "json" in run[0]]
    assert reading[-1].startswith("--kubeconfig=") and not with_list
    assert named(world.merged()["clusters"], "quelmar:alpha")
