"""What the benchmarks share: processes (the script as child subreaper, process trees stopped and
reaped), the X display (Xvfb + openbox when none is set), fresh profiles, memory of a process group
(PSS and resident pages), C probes built from bench/, and the program's library seeded into its store.

Imported by bench/startup (which re-exports it, so the scripts that load bench/startup as `common`
find every helper there).
"""

import array
import ctypes
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# How long a stopped process gets between SIGTERM and SIGKILL.
TERM_GRACE_S = 2.0
# Xvfb screen; large enough that a 280x540 window is never partly off screen.
XVFB_SCREEN = "1280x1024x24"
DISPLAYS = range(70, 80)

PR_SET_CHILD_SUBREAPER = 36


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- processes


def become_subreaper():
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except OSError:
        pass


def process_table():
    """pid -> (ppid, comm) for every process visible in /proc."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1 : stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2 :].split()
        table[int(name)] = (int(fields[1]), comm)
    return table


def descendants(root_pid, table=None):
    """root_pid and every process below it, parents before children."""
    table = table if table is not None else process_table()
    children = {}
    for pid, (ppid, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found, queue = [], [root_pid] if root_pid in table else []
    while queue:
        pid = queue.pop(0)
        found.append(pid)
        queue.extend(sorted(children.get(pid, [])))
    return found


def process_name(pid, comm):
    """The program's file name (comm is cut to 15 characters)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv0 = f.read().split(b"\0", 1)[0].decode(errors="replace")
        return os.path.basename(argv0) or comm
    except OSError:
        return comm


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return None


PAGE = os.sysconf("SC_PAGE_SIZE")
PAGEMAP_CHUNK = 1 << 16  # bytes of /proc/<pid>/pagemap read at a time (32768 pages)
ZERO_CHUNK = bytes(PAGEMAP_CHUNK)
PFN_MASK = (1 << 55) - 1
PRESENT = 1 << 63


def footprint_mib(pids):
    """Resident physical pages of the group, each counted once, via /proc/<pid>/pagemap.

    Unlike PSS this does not depend on what else runs on the machine: a page of libwebkit that
    another program also maps counts fully here, while PSS would split it. None when the kernel
    hides page frame numbers (not root)."""
    frames = set()
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps") as f:
                smaps = f.read().splitlines()
            pagemap = open(f"/proc/{pid}/pagemap", "rb")
        except OSError:
            continue
        with pagemap:
            start = end = 0
            for line in smaps:
                head = line.split(None, 2)
                if "-" in head[0] and not head[0].endswith(":"):
                    start, end = (int(x, 16) for x in head[0].split("-"))
                elif head[0] == "Rss:" and head[1] != "0" and start < 0xFFFFFFFFFF600000:
                    pagemap.seek(start // PAGE * 8)
                    left = (end - start) // PAGE * 8
                    while left > 0:
                        chunk = pagemap.read(min(left, PAGEMAP_CHUNK))
                        if not chunk:
                            break
                        left -= len(chunk)
                        if chunk == ZERO_CHUNK[: len(chunk)]:
                            continue
                        entries = array.array("Q")
                        entries.frombytes(chunk)
                        frames.update(e & PFN_MASK for e in entries if e & PRESENT)
    if not frames or frames == {0}:
        return None
    return len(frames) * PAGE / 2**20


def reap(pid):
    try:
        return os.waitpid(pid, os.WNOHANG)[0] == pid
    except ChildProcessError:
        return not os.path.exists(f"/proc/{pid}")


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def stop_tree(proc):
    """Stops proc and everything below it (orphans come back to us as subreaper), then reaps them."""
    pids = descendants(proc.pid)
    if proc.pid not in pids:
        pids.insert(0, proc.pid)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + TERM_GRACE_S
        while time.monotonic() < deadline:
            pids += [p for p in descendants(proc.pid) if p not in pids]  # born meanwhile
            if proc.poll() is not None and not any(alive(p) for p in pids if p != proc.pid):
                break
            time.sleep(0.02)
        else:
            continue
        break
    if proc.poll() is None:
        proc.wait()
    for pid in pids:
        if pid != proc.pid:
            reap(pid)
    # anything orphaned onto us by a process that died on its own
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if pid == 0:
            break


# ---------------------------------------------------------------- X display


class Display:
    """The DISPLAY to use; starts Xvfb + openbox when none is set."""

    def __init__(self, workdir):
        self.name = os.environ.get("DISPLAY")
        self.procs = []
        self.own = not self.name
        if self.own:
            self._start(workdir)

    def _start(self, workdir):
        for n in DISPLAYS:
            if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
                continue
            xlog = open(os.path.join(workdir, f"xvfb{n}.log"), "w")
            xvfb = subprocess.Popen(
                ["Xvfb", f":{n}", "-screen", "0", XVFB_SCREEN, "-nolisten", "tcp"],
                stdout=xlog, stderr=xlog, stdin=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and xvfb.poll() is None:
                if os.path.exists(f"/tmp/.X11-unix/X{n}") and self._query(n, ["xdpyinfo"]):
                    break
                time.sleep(0.05)
            if xvfb.poll() is not None or not os.path.exists(f"/tmp/.X11-unix/X{n}"):
                stop_tree(xvfb)
                continue  # lost a race for this number
            self.name = f":{n}"
            self.procs.append(xvfb)
            env = dict(os.environ, DISPLAY=self.name, HOME=workdir)
            wm = subprocess.Popen(["openbox"], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.procs.append(wm)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                if "window id" in self._query(n, ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]):
                    break
                time.sleep(0.05)
            return
        sys.exit("bench/startup: no free X display in :70..:79")

    @staticmethod
    def _query(n, argv):
        try:
            return subprocess.run(argv, env=dict(os.environ, DISPLAY=f":{n}"), capture_output=True,
                                  text=True, timeout=5).stdout
        except (OSError, subprocess.TimeoutExpired):
            return ""

    def describe(self):
        if self.own:
            return f"{self.name} (Xvfb {XVFB_SCREEN} + openbox, started by this script)"
        return f"{self.name} (from the environment)"

    def close(self):
        for proc in reversed(self.procs):
            stop_tree(proc)


# ---------------------------------------------------------------- runs


def cc(source, workdir, packages):
    """Builds bench/<source> (C, with the pkg-config packages) into workdir; the program's path."""
    out = os.path.join(workdir, os.path.splitext(source)[0])
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", packages], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", out, os.path.join(HERE, source)] + flags, check=True)
    return out


def compile_tools(workdir):
    """The bare baseline page and the first-render probe."""
    return cc("bare_webview.c", workdir, "webkit2gtk-4.1"), cc("first_render.c", workdir, "x11")


def fresh_profile(workdir, tag):
    home = tempfile.mkdtemp(prefix=f"{tag}-", dir=workdir)
    env = dict(os.environ)
    env.update(
        HOME=home,
        XDG_CONFIG_HOME=os.path.join(home, ".config"),
        XDG_DATA_HOME=os.path.join(home, ".local/share"),
        XDG_CACHE_HOME=os.path.join(home, ".cache"),
        XDG_STATE_HOME=os.path.join(home, ".local/state"),
        XDG_RUNTIME_DIR=os.path.join(home, "run"),
        DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(home, "run/no-bus"),
        NO_AT_BRIDGE="1",
        GDK_BACKEND="x11",
    )
    for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        os.makedirs(env[key], exist_ok=True)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return home, env




# ---------------------------------------------------------------- the program's library


def library(n):
    """n templates: varied titles and contents of a realistic length, counts 0-99, five categories."""
    categories = ["", "客服话术", "代码片段", "常用信息", "提示词"]
    words = ["订单", "发货", "refund", "function", "地址", "meeting", "报价", "deploy", "感谢", "invoice"]
    return [{
        "id": i + 1,
        "title": f"模板 {i + 1} {words[i % len(words)]}",
        "content": f"{words[(i * 7) % len(words)]} 第 {i} 条内容，用于测试搜索。\n"
                   f"Line two of item {i} with some text {words[(i * 3) % len(words)]}.",
        "category": categories[i % len(categories)],
        "count": (i * 37) % 100,
        "createdAt": 1_700_000_000_000 + i,
        "updatedAt": 1_700_000_000_000 + i,
    } for i in range(n)]


# The layout of the stored settings the page writes (frontend/src/core/migration.ts): stored with the
# library, a start is an ordinary one, not the first start after an upgrade (which migrates once).
SETTINGS_VERSION = "v4"


def library_items(n):
    """The page's storage holding a library of n templates (no presets seeded over it), as on every start
    but the first: the consent question was answered (telemetry off, so nothing is sent), else its dialog
    would cover the list and take the keys."""
    return {"plenoras-v1": json.dumps(library(n), ensure_ascii=False, separators=(",", ":")),
            "pn-presets-seeded": "1", "pn-settings-version": SETTINGS_VERSION,
            "pn-consent-accepted": "true", "pn-telemetry-enabled": "false"}


# plenora's storage file under the profile, its mark and its tables, as src/storage makes them (layout 2:
# texts in items, the library one row per template in records, spaced positions in its order).
HOST_STORE = ".local/share/com.zorvane.template/storage.sqlite3"
HOST_STORE_APPLICATION_ID = 0x504C4E53
HOST_STORE_LIBRARY_KEY = "plenoras-v1"
HOST_STORE_POSITION_GAP = 1 << 20


def record_text(record):
    """A record's text as the page writes it (JSON.stringify)."""
    return json.dumps(record, ensure_ascii=False, separators=(",", ":"))


def fill_host_store(path, items):
    """items: key -> text; the library's text (a JSON array of records with ids) is stored as its rows."""
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    db = sqlite3.connect(path)
    db.execute("PRAGMA journal_mode = WAL")
    db.execute("CREATE TABLE items (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)")
    db.execute("CREATE TABLE records (key TEXT NOT NULL, id TEXT NOT NULL, pos INTEGER NOT NULL, "
               "value TEXT NOT NULL, PRIMARY KEY (key, id))")
    db.execute("CREATE INDEX records_order ON records (key, pos, id)")
    db.execute("CREATE TABLE lone_surrogates (key TEXT PRIMARY KEY NOT NULL, units BLOB NOT NULL)")
    db.execute(f"PRAGMA application_id = {HOST_STORE_APPLICATION_ID}")
    db.execute("PRAGMA user_version = 2")
    for key, text in items.items():
        records = json.loads(text) if key == HOST_STORE_LIBRARY_KEY else None
        if records and text == "[" + ",".join(record_text(r) for r in records) + "]":
            db.executemany("INSERT INTO records VALUES (?, ?, ?, ?)",
                           [(key, json.dumps(r["id"]), (i + 1) * HOST_STORE_POSITION_GAP, record_text(r))
                            for i, r in enumerate(records)])
        else:
            db.execute("INSERT INTO items VALUES (?, ?)", (key, text))
    db.commit()
    db.close()


def seed_library(home, n):
    """Gives the profile's program a library of n templates."""
    fill_host_store(os.path.join(home, HOST_STORE), library_items(n))


# ---------------------------------------------------------------- a start watched from outside

# The title of the list's first row, in window coordinates (the shell's layout at its start size): the
# page's background until the row's text is drawn.
FIRST_ROW_TITLE = "16,112,180,18"
# After its rows are drawn the page shows and focuses its window once more (300 ms later) and loads its
# other views: a benchmark that clicks, types or hides the window lets that pass first.
SETTLE_S = 2.0


def launch(argv, env, cwd, probe, probe_args=(), verbose=False):
    """Starts the program with bench/first_render.c watching its window (probe_args: its options).

    Returns (app, {"mapped": ms, "render": ms, "window": X id}) with times from the spawn, or
    (app, None) when no render came (logged); the caller stops the app. The probe is stopped here.
    """
    watcher = subprocess.Popen([probe] + list(probe_args) + (["-v"] if verbose else []), env=env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=None if verbose else subprocess.DEVNULL, text=True)
    app = None
    try:
        if watcher.stdout.readline().strip() != "ready":
            log(f"  the probe could not open {env.get('DISPLAY')}")
            return None, None
        out = open(os.path.join(cwd, "output.log"), "w")
        t0 = time.monotonic_ns()
        app = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=out, start_new_session=True)
        watcher.stdin.write(f"{app.pid}\n")
        watcher.stdin.close()
        seen = {}
        for line in watcher.stdout:
            word, _, value = line.strip().partition(" ")
            if word in ("map", "render"):
                seen[{"map": "mapped", "render": "render"}[word]] = (int(value) - t0) / 1e6
            elif word == "window":
                seen["window"] = value
            if word in ("render", "timeout"):
                break
        if "render" not in seen:
            code = app.poll()
            why = f"exited with {code}" if code is not None else "no rendered frame"
            log(f"  {os.path.basename(argv[0])}: {why} (see {os.path.join(cwd, 'output.log')})")
            return app, None
        return app, seen
    finally:
        stop_tree(watcher)


def start_showing_rows(program, env, home, workdir):
    """Starts the program on a profile whose store holds a library (seed_library) and waits until the
    list's first row is drawn, then SETTLE_S. Returns (app, its window's X id); exits when no row came."""
    probe = cc("first_render.c", workdir, "x11")
    app, seen = launch([program], env, home, probe, ["-t", "60000", "-r", FIRST_ROW_TITLE])
    if seen is None:
        if app is not None:
            stop_tree(app)
        sys.exit(f"bench/{os.path.basename(sys.argv[0])}: the program never drew its list")
    time.sleep(SETTLE_S)
    return app, seen["window"]


def group_pss(root_pid):
    """(total PSS MiB, {process name: PSS MiB}, footprint MiB or None) of the process and its descendants."""
    table = process_table()
    group = descendants(root_pid, table)
    by_name, total = {}, 0
    for pid in group:
        kib = pss_kib(pid)
        if kib is None:
            continue
        comm = process_name(pid, table[pid][1])
        by_name[comm] = by_name.get(comm, 0) + kib / 1024
        total += kib
    return total / 1024, by_name, footprint_mib(group)


