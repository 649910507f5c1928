"""Process bookkeeping shared by `start` and `stop`.

DIR/pids holds one line per server: "NAME PID STARTTIME", where STARTTIME is
field 22 of /proc/PID/stat.  Stopping checks it so that a process id reused
by the system after a crash is never signalled by mistake.
"""

import hashlib
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time

STOP_WAIT_SECONDS = 5.0


def start_time(pid):
    """The kernel's start time of PID, or None when no such process runs."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            text = stat.read().decode("ascii", "replace")
    except OSError:
        return None
    # The command name (field 2) may hold spaces; fields after it do not.
    fields = text[text.rindex(")") + 2:].split()
    if fields[0] == "Z":  # exited, waiting to be reaped: no longer running
        return None
    return fields[19]


def record(pids_file, name, pid):
    """Appends a started server to the pids file."""
    with open(pids_file, "a") as pids:
        pids.write(f"{name} {pid} {start_time(pid)}\n")


def read_records(pids_file):
    try:
        with open(pids_file) as pids:
            lines = pids.read().split("\n")
    except FileNotFoundError:
        return []
    records = []
    for line in lines:
        parts = line.split()
        if len(parts) == 3 and parts[1].isdigit():
            records.append((parts[0], int(parts[1]), parts[2]))
    return records


def still_ours(pid, started):
    return start_time(pid) == started


def signal_group(pid, sig):
    """Signals the server's process group (each server leads its own session,
    so helpers such as nginx's workers go with it), else the process alone."""
    try:
        if os.getpgid(pid) == pid:
            os.killpg(pid, sig)
        else:
            os.kill(pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def stop_all(pids_file):
    """TERM to every recorded server, a bounded wait, then KILL; removes the
    pids file.  Returns the names of servers that needed KILL."""
    live = [(name, pid, started) for name, pid, started in read_records(pids_file)
            if still_ours(pid, started)]
    for _, pid, _ in live:
        signal_group(pid, signal.SIGTERM)
    deadline = time.monotonic() + STOP_WAIT_SECONDS
    while live and time.monotonic() < deadline:
        reap_children()
        live = [entry for entry in live if still_ours(entry[1], entry[2])]
        if live:
            time.sleep(0.05)
    for _, pid, _ in live:
        signal_group(pid, signal.SIGKILL)
    try:
        os.remove(pids_file)
    except FileNotFoundError:
        pass
    return [name for name, _, _ in live]


def reap_children():
    """Collects exited children so that they stop showing in /proc."""
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass


def ssh_account(servers_dir):
    """The system account that the SFTP and SCP tests of the servers in
    SERVERS_DIR log in as.  Each folder has its own, so that runs in several
    build folders at once never change each other's password."""
    digest = hashlib.sha256(os.path.realpath(servers_dir).encode()).hexdigest()
    return "netfetch-" + digest[:8]


# ---- the run's shared folder

SHARED_PARENT = "/tmp"  # every account can enter it, wherever the checkout lives
SHARED_PREFIX = "netfetch-servers-"


def shared_record(servers_dir):
    return os.path.join(servers_dir, "shared")


def make_shared_folder(servers_dir):
    """A new folder outside SERVERS_DIR for the files that servers running
    as accounts of their own (sshd's login account, tinyproxy, squid) must
    reach: SERVERS_DIR may sit where only its owner can enter, such as under a
    home folder of mode 0700.  Its name is random, so no other account can
    have prepared it; SERVERS_DIR/shared records where it is."""
    parent = SHARED_PARENT if os.path.isdir(SHARED_PARENT) else tempfile.gettempdir()
    folder = tempfile.mkdtemp(prefix=SHARED_PREFIX, dir=parent)
    os.chmod(folder, 0o755)
    with open(shared_record(servers_dir), "w") as record:
        record.write(folder + "\n")
    return folder


def recorded_shared_folder(servers_dir):
    """The shared folder SERVERS_DIR/shared names, if it is still one that a
    start made: a real folder of ours with the prefix, else None."""
    try:
        with open(shared_record(servers_dir)) as record:
            folder = record.read().strip()
    except FileNotFoundError:
        return None
    try:
        info = os.lstat(folder)
    except OSError:
        return None
    if (not stat.S_ISDIR(info.st_mode) or info.st_uid != os.getuid() or
            not os.path.basename(folder).startswith(SHARED_PREFIX)):
        return None
    return folder


def remove_shared_folder(servers_dir):
    """Removes the run's shared folder once its servers are gone; the logs in
    it are kept in SERVERS_DIR/logs first, beside the others."""
    folder = recorded_shared_folder(servers_dir)
    if folder is not None:
        logs = os.path.join(folder, "logs")
        if os.path.isdir(logs):
            shutil.copytree(logs, os.path.join(servers_dir, "logs"), dirs_exist_ok=True)
        shutil.rmtree(folder, ignore_errors=True)
    try:
        os.remove(shared_record(servers_dir))
    except FileNotFoundError:
        pass


def account_exists(account):
    return subprocess.run(["id", account], capture_output=True).returncode == 0


def remove_ssh_account(servers_dir):
    """Deletes the run's account once its servers are gone; should that fail
    its password is locked, so that no other sshd on the machine accepts it."""
    account = ssh_account(servers_dir)
    if not account_exists(account):
        return
    if subprocess.run(["userdel", account], capture_output=True).returncode != 0:
        subprocess.run(["usermod", "--lock", account], capture_output=True)
