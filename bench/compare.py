"""Side-by-side benchmarks of netfetch (through xophost) against the curl tool,
the plain libcurl program and the fetch functions of Python (requests), R
(curl) and Octave (urlread).  bench/run starts the file server and calls
this; run alone, it needs the same arguments.

Each comparison runs its commands in turns (A B C A B C ...) for a number of
rounds, so that a change in the machine's load touches every command alike,
and reports medians, spreads (min..max) and paired ratios (the ratio within
each round, then the median of those)."""

import argparse
import datetime
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

MIB = 1024 * 1024
SECTIONS = ("large", "calls", "limits", "first-call", "many", "new-connections", "instructions",
            "threads", "file", "discovery")
SIZES = {"1k": 1024, "1m": MIB, "256m": 256 * MIB, "1g": 1024 * MIB}


def large_files(quick):
    """The bodies of the large-body section: small ones in a quick run."""
    return ["1m"] if quick else ["1g", "256m"]


def download_file(quick):
    return "1m" if quick else "256m"


def data_files(args):
    """The data files the run reads, made by bench/run: the 1 KiB file of the
    call sections, and the large bodies only of the sections that run."""
    names = {"1k", "1m"}
    if "large" in args.only:
        names.update(large_files(args.quick))
    if "file" in args.only:
        names.add(download_file(args.quick))
    return sorted(names, key=SIZES.get)


PYTHON = "/usr/bin/python3"  # Debian's Python, where Debian's requests lives

# Many GETs of one URL in one process, the way a user of each would write it:
# a requests.Session, an R curl handle kept for the loop.  Each prints the
# last body's length.
PYTHON_GETS = """import sys, requests
url, calls = sys.argv[1], int(sys.argv[2])
with requests.Session() as session:
    for _ in range(calls):
        reply = session.get(url)
        reply.raise_for_status()
print(len(reply.content))
"""
R_GETS = """library(curl)
args <- commandArgs(trailingOnly = TRUE)
handle <- new_handle()
for (i in seq_len(as.integer(args[2]))) reply <- curl_fetch_memory(args[1], handle = handle)
stopifnot(reply$status_code == 200)
cat(length(reply$content), "\\n")
"""


class BenchError(Exception):
    pass


@dataclass
class Sample:
    wall: float  # seconds
    rss: int  # peak resident size in bytes (0 when not measured)
    value: float = 0.0  # what the case's parse() read from its output


@dataclass
class Case:
    """One command of a comparison: its argv and the last line it must print."""

    name: str
    argv: list
    expect: str | None = None
    env: dict | None = None
    after: object = None  # called after each run (clean-up, extra checks)
    parse: object = None  # reads a figure from the output (a load generator's own timing)
    samples: list = field(default_factory=list)


def run_once(case, measure_memory):
    argv = case.argv
    with tempfile.NamedTemporaryFile("r", suffix=".time") as timing:
        if measure_memory:
            argv = ["/usr/bin/time", "-f", "%M", "-o", timing.name] + argv
        start = time.perf_counter()
        done = subprocess.run(argv, capture_output=True, env=case.env)
        wall = time.perf_counter() - start
        rss = int(timing.read().split()[-1]) * 1024 if measure_memory else 0
    output = done.stdout.decode(errors="replace")
    lines = output.split()
    if done.returncode != 0 or (case.expect is not None and lines[-1:] != [case.expect]):
        raise BenchError(
            f"{case.name}: exit {done.returncode}, printed {lines[-1:]}, expected "
            f"{case.expect}\n{done.stderr.decode(errors='replace')[-2000:]}")
    if case.after:
        case.after()
    value = case.parse(output) if case.parse else 0.0
    return Sample(wall, rss, value)


def h2load_seconds(output):
    """The time h2load took for its requests ("finished in 12.9ms, ..."),
    after checking that every one succeeded."""
    done = re.search(r"requests: (\d+) total, \d+ started, \d+ done, (\d+) succeeded", output)
    finished = re.search(r"finished in ([\d.]+)(us|ms|s),", output)
    if not done or not finished or done.group(1) != done.group(2):
        raise BenchError(f"h2load: not every request succeeded\n{output[-2000:]}")
    return float(finished.group(1)) / {"us": 1e6, "ms": 1e3, "s": 1}[finished.group(2)]


def wrk_rate(output):
    """wrk's requests per second, after checking that none failed."""
    rate = re.search(r"Requests/sec:\s+([\d.]+)", output)
    if not rate or "Non-2xx" in output or "Socket errors" in output:
        raise BenchError(f"wrk: failed requests\n{output[-2000:]}")
    return float(rate.group(1))


def alternate(cases, rounds, measure_memory=False):
    for round_index in range(rounds):
        for case in cases:
            case.samples.append(run_once(case, measure_memory))
        log(f"  round {round_index + 1}/{rounds}")
    return cases


def log(text):
    print(text, file=sys.stderr, flush=True)


def spread(values, fmt):
    return f"{fmt(statistics.median(values))} ({fmt(min(values))}..{fmt(max(values))})"


def paired(a, b):
    """Median and range of the per-round ratios a[i] / b[i]."""
    ratios = [x / y for x, y in zip(a, b)]
    return statistics.median(ratios), min(ratios), max(ratios)


def ratio_text(r):
    return f"{r[0]:.3f}× ({r[1]:.3f}..{r[2]:.3f})"


class Bench:
    def __init__(self, args):
        self.args = args
        self.url = args.url
        self.work = Path(args.work)
        self.xophost = [args.xophost, "--plugins", args.plugins]
        self.env = dict(os.environ, XDG_CONFIG_HOME=str(self.work / "config"))
        self.report = []
        self.goals = []
        self.rounds = args.runs
        self.load = os.getloadavg()[0]

    # ---- commands
    def netfetch(self, statements):
        return self.xophost + ["-c", statements]

    def netfetch_script(self, name, calls, threads=None, url=None):
        """xophost running `calls` fetches of the 1 KiB file (or of `url`), on
        the main thread or, with `threads`, on that many worker threads."""
        path = self.work / f"{name}.ipf"
        lines = [f'netfetch "{url or self.url + "/1k"}"'] * calls
        lines.append("print strlen(S_getHttp)" if calls else "print 1024")
        path.write_text("\n".join(lines) + "\n")
        argv = self.xophost + (["--threads", str(threads)] if threads else [])
        return argv + [str(path)]

    def plain(self, *args):
        return [self.args.plain, *args]

    def peer_script(self, name, text):
        path = self.work / name
        path.write_text(text)
        return path

    def python_gets(self, url, calls):
        return [PYTHON, str(self.peer_script("gets.py", PYTHON_GETS)), url, str(calls)]

    def r_gets(self, url, calls):
        return ["Rscript", str(self.peer_script("gets.R", R_GETS)), url, str(calls)]

    def curl_gets(self, url, calls):
        """The curl tool given all the URLs in one invocation, as a config file."""
        path = self.work / f"curl-{calls}.conf"
        path.write_text(f'url = "{url}"\noutput = "/dev/null"\n' * calls)
        return ["curl", "-s", "-w", "%{size_download}\n", "--config", str(path)]

    def netfetch_works(self):
        probe = Case("probe", self.netfetch(f'netfetch "{self.url}/1k"; print strlen(S_getHttp)'),
                     "1024", self.env)
        try:
            run_once(probe, False)
            return True
        except BenchError as error:
            log(f"netfetch is not usable yet: {error}")
            return False

    def file_download_works(self):
        target = self.work / "probe.bin"
        probe = Case("probe", self.netfetch(f'netfetch/FILE="{target}" "{self.url}/1k"; print V_Flag'),
                     "0", self.env)
        try:
            run_once(probe, False)
            ok = target.exists() and target.stat().st_size == 1024
        except BenchError:
            ok = False
        target.unlink(missing_ok=True)
        return ok

    # ---- sections
    def large_body(self, name, with_netfetch):
        size = SIZES[name]
        url = f"{self.url}/{name}"
        cases = []
        if with_netfetch:
            cases.append(Case("netfetch → S_getHttp",
                              self.netfetch(f'netfetch "{url}"; print strlen(S_getHttp)'),
                              str(size), self.env))
        cases.append(Case("curl -s -o /dev/null",
                          ["curl", "-s", "-o", "/dev/null", "-w", "%{size_download}\n", url], str(size)))
        cases.append(Case("plain libcurl → std::string", self.plain(url), str(size)))
        peers = []
        if name == "1g":
            peers = [
                Case("python requests.get", [PYTHON, "-c", "import requests, sys; "
                     "print(len(requests.get(sys.argv[1]).content))", url], str(size)),
                Case("R curl_fetch_memory", ["Rscript", "-e", "library(curl); r <- "
                     "curl_fetch_memory(commandArgs(TRUE)[1]); cat(length(r$content), '\\n')",
                     url], str(size)),
                Case("Octave urlread", ["octave-cli", "-q", "--eval",
                     f"s = urlread('{url}'); printf('%d\\n', numel(s));"], str(size)),
            ]
        cases += peers
        log(f"large body {name}")
        alternate(cases, self.rounds, measure_memory=True)
        rows = ["| command | throughput MB/s | wall s | peak RSS MiB | RSS / body |",
                "|---|---|---|---|---|"]
        for c in cases:
            rates = [size / s.wall / 1e6 for s in c.samples]
            walls = [s.wall for s in c.samples]
            rss = [s.rss for s in c.samples]
            rows.append(f"| {c.name} | {spread(rates, lambda v: f'{v:.0f}')} | "
                        f"{spread(walls, lambda v: f'{v:.3f}')} | "
                        f"{spread([r / MIB for r in rss], lambda v: f'{v:.0f}')} | "
                        f"{statistics.median(rss) / size:.3f} |")
        self.section(f"Large body into memory: {name} ({size} bytes)", rows)
        if with_netfetch:
            nf = cases[0]
            rates = {c.name: [size / s.wall for s in c.samples] for c in cases}
            vs_curl = paired(rates[nf.name], rates[cases[1].name])
            vs_plain = paired(rates[nf.name], rates[cases[2].name])
            self.report.append(f"Paired throughput ratio netfetch / curl: {ratio_text(vs_curl)}; "
                               f"netfetch / plain libcurl: {ratio_text(vs_plain)}.\n")
            for peer in peers:
                r = paired(rates[nf.name], rates[peer.name])
                self.report.append(f"Paired throughput ratio netfetch / {peer.name}: {ratio_text(r)}.\n")
                self.goal(f"1 GiB into S_getHttp ≥ 2× {peer.name}", r[0], ">=", 2.0)
            if name == "1g":
                self.goal("1 GiB into S_getHttp ≥ 1.0× curl's throughput", vs_curl[0], ">=", 1.0)
                rss_ratio = statistics.median(s.rss for s in nf.samples) / size
                self.goal("peak memory ≤ 2.05× the body", rss_ratio, "<=", 2.05)

    def file_download(self):
        name = download_file(self.args.quick)
        size = SIZES[name]
        url = f"{self.url}/{name}"
        nf_target = self.work / "download-netfetch.bin"
        curl_target = self.work / "download-curl.bin"

        def checked(path):
            def check():
                got = path.stat().st_size
                path.unlink()
                if got != size:
                    raise BenchError(f"{path}: {got} bytes, expected {size}")
            return check

        cases = [
            Case("netfetch/FILE", self.netfetch(f'netfetch/FILE="{nf_target}" "{url}"; print V_Flag'),
                 "0", self.env, checked(nf_target)),
            Case("curl -s -o FILE", ["curl", "-s", "-o", str(curl_target), url], None, None,
                 checked(curl_target)),
        ]
        log("download to a file")
        alternate(cases, self.rounds, measure_memory=True)
        rows = ["| command | throughput MB/s | peak RSS MiB |", "|---|---|---|"]
        for c in cases:
            rows.append(f"| {c.name} | {spread([size / s.wall / 1e6 for s in c.samples], lambda v: f'{v:.0f}')} | "
                        f"{spread([s.rss / MIB for s in c.samples], lambda v: f'{v:.1f}')} |")
        r = paired([1 / s.wall for s in cases[0].samples], [1 / s.wall for s in cases[1].samples])
        rows.append(f"\nPaired throughput ratio netfetch / curl: {ratio_text(r)}.")
        self.section(f"Download to a file: {name} ({size} bytes)", rows)

    def per_call(self):
        calls = self.args.calls
        cases = [
            Case(f"netfetch ×{calls}", self.netfetch_script("calls-many", calls), "1024", self.env),
            Case("netfetch ×1", self.netfetch_script("calls-one", 1), "1024", self.env),
            Case(f"plain ×{calls}", self.plain("--calls", str(calls), f"{self.url}/1k"), "1024"),
            Case("plain ×1", self.plain(f"{self.url}/1k"), "1024"),
        ]
        log(f"per call, {calls} calls of 1 KiB")
        alternate(cases, self.rounds)
        # The cost of a call is the difference between many calls and one,
        # which leaves out process start-up and library initialisation.
        def per_call_us(many, one):
            return [(m.wall - o.wall) / (calls - 1) * 1e6 for m, o in zip(many.samples, one.samples)]
        nf = per_call_us(cases[0], cases[1])
        pl = per_call_us(cases[2], cases[3])
        raw = lambda c: [s.wall / calls * 1e6 for s in c.samples]
        r = paired(nf, pl)
        rows = ["| command | µs per call (difference) | µs per call (whole process / calls) |",
                "|---|---|---|",
                f"| netfetch through xophost | {spread(nf, lambda v: f'{v:.1f}')} | "
                f"{spread(raw(cases[0]), lambda v: f'{v:.1f}')} |",
                f"| plain libcurl, fresh handle | {spread(pl, lambda v: f'{v:.1f}')} | "
                f"{spread(raw(cases[2]), lambda v: f'{v:.1f}')} |",
                f"\nPaired ratio netfetch / plain: {ratio_text(r)}."]
        self.section(f"Per-call cost: {calls} sequential GETs of 1 KiB in one process", rows)
        self.goal("per call ≤ 1.10× plain libcurl (wall)", r[0], "<=", 1.10)

    def scheme_urls(self):
        """The 1 KiB file over HTTP, HTTPS (HTTP/1.1) and HTTP/2, as served."""
        urls = [("HTTP", f"{self.url}/1k")]
        if self.args.tls_url:
            urls.append(("HTTPS", f"{self.args.tls_url}/1k"))
        if self.args.h2_url:
            urls.append(("HTTP/2", f"{self.args.h2_url}/1k"))
        return urls

    def limits(self):
        """One call against what libcurl and the wire allow: plain libcurl
        reusing one handle, and h2load making the same requests one after
        another on one connection (HTTP/1.1, or HTTP/2 with one stream at a
        time).  Each from the difference between N requests and one."""
        calls = self.args.calls
        rows = ["| protocol | netfetch µs | plain libcurl, one handle µs | h2load, one connection µs "
                "| netfetch / plain | netfetch / h2load |", "|---|---|---|---|---|---|"]
        for label, url in self.scheme_urls():
            h1 = [] if label == "HTTP/2" else ["--h1"]
            gen = lambda n, url=url, h1=h1: Case(
                f"h2load ×{n}", ["h2load", *h1, "-n", str(n), "-c", "1", "-m", "1", url],
                parse=h2load_seconds)
            cases = [Case(f"netfetch ×{calls}", self.netfetch_script(f"limit-{calls}", calls, url=url),
                          "1024", self.env),
                     Case("netfetch ×1", self.netfetch_script("limit-1", 1, url=url), "1024", self.env),
                     Case(f"plain ×{calls}", self.plain("--mode", "reuse", "--calls", str(calls), url),
                          "1024"),
                     Case("plain ×1", self.plain("--mode", "reuse", url), "1024"),
                     gen(calls), gen(1)]
            log(f"limits over {label}, {calls} calls of 1 KiB")
            alternate(cases, self.rounds)
            wall = lambda m, o: [(a.wall - b.wall) / (calls - 1) * 1e6 for a, b in zip(m.samples, o.samples)]
            own = [(a.value - b.value) / (calls - 1) * 1e6 for a, b in zip(cases[4].samples, cases[5].samples)]
            nf, pl = wall(cases[0], cases[1]), wall(cases[2], cases[3])
            vs_plain, vs_gen = paired(nf, pl), paired(nf, own)
            us = lambda v: f"{v:.1f}"
            rows.append(f"| {label} | {spread(nf, us)} | {spread(pl, us)} | {spread(own, us)} | "
                        f"{ratio_text(vs_plain)} | {ratio_text(vs_gen)} |")
            self.goal(f"{label} per call ≤ 1.10× plain libcurl reusing one handle", vs_plain[0], "<=", 1.10)
            self.goal(f"{label} per call ≤ 1.25× h2load on one connection", vs_gen[0], "<=", 1.25)
        rows.append(f"\n{calls} GETs of 1 KiB one after another; µs per call from the difference "
                    "between N calls and one (h2load: its own time for N requests and for one), "
                    "paired within each round.")
        self.section("Per call against the limits: plain libcurl with one handle, h2load on one "
                     "connection", rows)

    def first_call(self):
        """What the first call of a host process costs beyond a later one:
        xophost with no call, one call and many, taking turns."""
        calls = self.args.calls
        rows = ["| protocol | first call ms | a later call ms | first − later ms |", "|---|---|---|---|"]
        for label, url in self.scheme_urls()[:2]:
            cases = [Case(f"xophost, {n} calls", self.netfetch_script(f"first-{n}", n, url=url), "1024",
                          self.env) for n in (0, 1, calls)]
            log(f"first call over {label}")
            alternate(cases, self.rounds)
            none, one, many = (c.samples for c in cases)
            first = [(o.wall - z.wall) * 1e3 for o, z in zip(one, none)]
            later = [(m.wall - o.wall) / (calls - 1) * 1e3 for m, o in zip(many, one)]
            extra = [f - l for f, l in zip(first, later)]
            ms = lambda v: f"{v:.2f}"
            rows.append(f"| {label} | {spread(first, ms)} | {spread(later, ms)} | {spread(extra, ms)} |")
            if label == "HTTP":
                self.goal("first HTTP call of a process ≤ 3 ms above a later one",
                          statistics.median(extra), "<=", 3.0)
        rows.append("\nThe first call from the difference between a process with one call and one "
                    "with none; a later one from the difference between many calls and one.")
        self.section("The first call of a host process", rows)

    def per_call_costs(self, peers, expect="1024"):
        """Runs each peer (name, argv for N calls, N) with N calls and with one,
        taking turns; gives each peer's µs per call, from the difference, so
        that process start-up is left out."""
        cases = []
        for name, argv, n in peers:
            cases.append(Case(f"{name} ×{n}", argv(n), expect, self.env))
            cases.append(Case(f"{name} ×1", argv(1), expect, self.env))
        alternate(cases, self.rounds)
        costs = {}
        for i, (name, _, n) in enumerate(peers):
            many, one = cases[2 * i], cases[2 * i + 1]
            costs[name] = [(m.wall - o.wall) / (n - 1) * 1e6 for m, o in zip(many.samples, one.samples)]
        return costs

    def cost_rows(self, peers, costs):
        rows = ["| command | calls | µs per call |", "|---|---|---|"]
        for name, _, n in peers:
            rows.append(f"| {name} | {n} | {spread(costs[name], lambda v: f'{v:.0f}')} |")
        return rows

    def many_calls(self, scheme):
        """Many GETs of 1 KiB from one server in one process: netfetch, the
        curl tool given all the URLs at once, plain libcurl in each of its
        modes, python requests.Session and R's curl with one handle."""
        if scheme == "https" and not self.args.tls_url:
            self.section("Many calls over HTTPS", ["No TLS server (bench/run needs root for it)."])
            return
        url = f"{self.args.tls_url if scheme == 'https' else self.url}/1k"
        calls = self.args.calls
        # A fresh handle that parses the whole CA bundle costs tens of ms a
        # call over TLS: fewer calls for it, the same arithmetic.
        slow = max(3, calls // 10) if scheme == "https" else calls
        plain = lambda mode: (lambda n: self.plain("--mode", mode, "--calls", str(n), url))
        peers = [
            ("netfetch through xophost",
             lambda n: self.netfetch_script(f"many-{scheme}-{n}", n, url=url), calls),
            ("curl tool, all URLs in one invocation", lambda n: self.curl_gets(url, n), calls),
            ("plain libcurl, fresh handle", plain("fresh"), slow),
            ("plain libcurl, fresh handle, CA store loaded once", plain("ca-once"), calls),
            ("plain libcurl, one handle reused", plain("reuse"), calls),
            ("plain libcurl, fresh handle, shared cache", plain("shared"), calls),
            ("python requests.Session", lambda n: self.python_gets(url, n), calls),
            ("R curl, one handle", lambda n: self.r_gets(url, n), calls),
        ]
        log(f"many calls over {scheme}")
        costs = self.per_call_costs(peers)
        rows = self.cost_rows(peers, costs)
        nf, tool = costs[peers[0][0]], costs[peers[1][0]]
        r = paired(nf, tool)
        rows.append(f"\nPaired ratio netfetch / curl tool: {ratio_text(r)}. (µs per call from the "
                    "difference between the many calls and one in one process.)")
        self.section(f"Many calls over {scheme.upper()}: GETs of 1 KiB from one server in one process",
                     rows)
        bound = 1.3 if scheme == "https" else 1.2
        self.goal(f"{calls} {scheme.upper()} GETs ≤ {bound}× the curl tool with all URLs", r[0], "<=",
                  bound)

    def new_connections(self):
        """HTTPS calls that each need a new connection: the server closes every
        connection after its answer."""
        if not self.args.closing_url:
            self.section("New connections over HTTPS", ["No TLS server (bench/run needs root for it)."])
            return
        url = f"{self.args.closing_url}/1k"
        calls = self.args.new_connection_calls
        peers = [
            ("netfetch through xophost", lambda n: self.netfetch_script(f"closing-{n}", n, url=url),
             calls),
            ("plain libcurl, fresh handle, CA store loaded once",
             lambda n: self.plain("--mode", "ca-once", "--calls", str(n), url), calls),
        ]
        log("new connections over https")
        costs = self.per_call_costs(peers)
        rows = self.cost_rows(peers, costs)
        r = paired(costs[peers[0][0]], costs[peers[1][0]])
        rows.append(f"\nPaired ratio netfetch / plain: {ratio_text(r)}. (The server answers with "
                    "`Connection: close`; netfetch may resume TLS sessions, the plain program "
                    "makes a full handshake each time.)")
        self.section("New connections over HTTPS: each call a new connection", rows)
        self.goal("HTTPS calls on new connections ≤ 1.5× plain libcurl with the CA store loaded once",
                  r[0], "<=", 1.5)

    def instructions(self):
        calls = self.args.callgrind_calls

        def ir(argv, label):
            out = self.work / f"callgrind.{label}.out"
            done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + argv,
                                  capture_output=True, env=self.env)
            if done.returncode != 0:
                raise BenchError(f"callgrind {label}: {done.stderr.decode(errors='replace')[-2000:]}")
            for line in out.read_text().splitlines():
                if line.startswith(("summary:", "totals:")):
                    return int(line.split()[1])
            raise BenchError(f"callgrind {label}: no totals in {out}")

        def per_call(label, argv_for):
            return (ir(argv_for(calls), f"{label}-many") - ir(argv_for(1), f"{label}-one")) / (calls - 1)

        rows = ["| protocol | netfetch | plain, fresh handle | plain, fresh handle, shared cache, "
                "netfetch's options | netfetch / plain fresh | netfetch / plain with netfetch's "
                "options |", "|---|---|---|---|---|---|"]
        for label, url in self.scheme_urls():
            tag = label.lower().replace("/", "")
            log(f"instructions under callgrind over {label}, 1 and {calls} calls")
            nf = per_call(f"netfetch-{tag}",
                          lambda n: self.netfetch_script(f"cg-{tag}-{n}", n, url=url))
            pl = per_call(f"plain-{tag}",
                          lambda n: self.plain("--calls", str(n), url))
            same = per_call(f"same-{tag}",
                            lambda n: self.plain("--mode", "shared", "--netfetch-options", "--calls",
                                                 str(n), url))
            rows.append(f"| {label} | {nf:,.0f} | {pl:,.0f} | {same:,.0f} | {nf / pl:.3f} | "
                        f"{nf / same:.3f} |")
            if label == "HTTP":
                self.goal("per call ≤ 1.10× plain libcurl (instructions)", nf / pl, "<=", 1.10)
            self.goal(f"{label} per call ≤ 1.10× plain libcurl with the same options (instructions)",
                      nf / same, "<=", 1.10)
        rows.append(f"\nDifference between {calls} calls and one in one process, so start-up is left "
                    "out (over TLS a fresh handle of the plain program reads the CA bundle on every "
                    f"call); the callgrind files are in {self.work}.")
        self.section("Instructions per call (valgrind --tool=callgrind)", rows)

    def threads(self):
        calls = self.args.thread_calls
        scheme = "HTTPS" if self.args.tls_url else "HTTP"
        url = f"{self.args.tls_url or self.url}/1k"
        cases = []
        for n in (1, 8):
            cases.append(Case(f"{n} thread(s) ×{calls}",
                              self.netfetch_script(f"threads{n}-many", calls, n, url), "1024", self.env))
            cases.append(Case(f"{n} thread(s) ×1", self.netfetch_script(f"threads{n}-one", 1, n, url),
                              "1024", self.env))
        # The plain program on as many threads shows what the machine and the
        # server allow at the moment, since other load shares the cores.  It
        # shares what netfetch shares: the CA store and the connections.
        for n in (1, 8):
            for count in (calls, 1):
                cases.append(Case(f"plain {n} thread(s) ×{count}",
                                  self.plain("--mode", "shared", "--threads", str(n), "--calls",
                                             str(count), url),
                                  "1024"))
        # The wire's limit: wrk with 8 threads and a connection each, for a while.
        cases.append(Case("wrk 8 threads", ["wrk", "-t8", "-c8", "-d2s", url], parse=wrk_rate))
        log(f"threads: {calls} calls of 1 KiB over {scheme} on each of 1 and 8 threads")
        alternate(cases, self.rounds)

        def cps(many, one, n):
            return [n * (calls - 1) / (m.wall - o.wall) for m, o in zip(many.samples, one.samples)]
        one, eight = cps(cases[0], cases[1], 1), cps(cases[2], cases[3], 8)
        plain_one, plain_eight = cps(cases[4], cases[5], 1), cps(cases[6], cases[7], 8)
        r = paired(eight, one)
        r_plain = paired(plain_eight, plain_one)
        rate = lambda v: f"{v:.0f}"
        wrk = [s.value for s in cases[8].samples]
        vs_plain, vs_wrk = paired(eight, plain_eight), paired(eight, wrk)
        rows = ["| threads | netfetch calls per second | plain libcurl (shared cache) calls per second "
                "| wrk requests per second |",
                "|---|---|---|---|",
                f"| 1 | {spread(one, rate)} | {spread(plain_one, rate)} | |",
                f"| 8 | {spread(eight, rate)} | {spread(plain_eight, rate)} | {spread(wrk, rate)} |",
                f"\nPaired ratio on 8 threads: netfetch / plain libcurl {ratio_text(vs_plain)}, "
                f"netfetch / wrk {ratio_text(vs_wrk)}.",
                f"\nPaired ratio 8 threads / 1 thread: netfetch {ratio_text(r)}, plain libcurl "
                f"{ratio_text(r_plain)}, on {os.cpu_count()} cores; load average at the start "
                f"{os.getloadavg()[0]:.1f}. (netfetch on worker threads in both cases, each running "
                "the same script; calls per second from the difference between "
                f"{calls} calls per thread and one.)"]
        self.section(f"Threads: small {scheme} GETs on 1 and 8 worker threads", rows)
        self.goal(f"8 threads of small {scheme} GETs ≥ 5× one thread ({os.cpu_count()} cores)", r[0],
                  ">=", 5.0)
        self.goal(f"8 threads of small {scheme} GETs ≥ 1.0× plain libcurl with the same share",
                  vs_plain[0], ">=", 1.0)

    def discovery(self):
        """What /PROX alone adds to a call: libproxy asked for the URL, with
        the environment naming no proxy, and with a PAC file (served by the
        same nginx) that answers DIRECT."""
        calls = self.args.discovery_calls
        (Path(self.args.data) / "direct.pac").write_text(
            'function FindProxyForURL(url, host) { return "DIRECT"; }\n')
        # no_proxy would make libproxy skip the PAC file for 127.0.0.1.
        pac_env = {k: v for k, v in self.env.items() if k.lower() != "no_proxy"}
        pac_env["HTTP_PROXY"] = f"pac+{self.url}/direct.pac"

        def script(name, flags, n):
            path = self.work / f"{name}-{n}.ipf"
            path.write_text("\n".join([f'netfetch{flags} "{self.url}/1k"'] * n +
                                      ["print strlen(S_getHttp)"]) + "\n")
            return self.xophost + [str(path)]

        kinds = [("GET without /PROX", "", self.env), ("/PROX, no proxy named", "/PROX", self.env),
                 ("/PROX, PAC file", "/PROX", pac_env)]
        cases = []
        for index, (label, flags, env) in enumerate(kinds):
            cases.append(Case(f"{label} ×{calls}", script(f"discovery{index}", flags, calls),
                              "1024", env))
            cases.append(Case(f"{label} ×1", script(f"discovery{index}", flags, 1), "1024", env))
        log(f"discovery, {calls} calls of 1 KiB")
        alternate(cases, self.rounds)
        per_call = [[(m.wall - o.wall) / (calls - 1) * 1e6 for m, o in
                     zip(cases[2 * i].samples, cases[2 * i + 1].samples)] for i in range(len(kinds))]
        rows = ["| call | µs per call (difference) | µs added by discovery |", "|---|---|---|"]
        for (label, _, _), values in zip(kinds, per_call):
            added = [v - g for v, g in zip(values, per_call[0])]
            rows.append(f"| {label} | {spread(values, lambda v: f'{v:.1f}')} | "
                        f"{spread(added, lambda v: f'{v:.1f}')} |")
        rows.append(f"\n{calls} sequential calls in one process against one; the added cost is "
                    "the difference to the GET without /PROX within each round.")
        self.section(f"Proxy discovery: {calls} sequential GETs of 1 KiB with /PROX alone", rows)

    # ---- report
    def section(self, title, rows):
        self.report.append(f"## {title}\n")
        self.report.extend(rows)
        self.report.append("")

    def goal(self, text, value, op, bound):
        met = value >= bound if op == ">=" else value <= bound
        verdict = "not judged: quick run" if self.args.quick else "met" if met else "SHORT"
        self.goals.append(f"| {text} | {value:.3f} | {verdict} |")

    def header(self):
        curl = subprocess.run(["curl", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
        thp = Path("/sys/kernel/mm/transparent_hugepage/enabled")
        return [
            "# Benchmark run\n",
            f"- date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC",
            f"- machine: {os.cpu_count()} cores, {platform.machine()}, Linux {platform.release()}, "
            f"{os.sysconf('SC_PAGE_SIZE') * os.sysconf('SC_PHYS_PAGES') // (1024 * MIB)} GiB memory",
            f"- load average at the start: {self.load:.1f} (other work shares the machine)",
            f"- transparent huge pages: {thp.read_text().strip() if thp.exists() else 'n/a'}",
            f"- {curl}",
            f"- rounds per comparison: {self.rounds}; figures are median (min..max)",
            "",
        ]

    def write(self, path):
        text = self.header() + self.report
        if self.goals:
            text += ["## Goals\n", "| goal | measured | |", "|---|---|---|"] + self.goals
        Path(path).write_text("\n".join(text) + "\n")
        print("\n".join(text))


def warm_page_cache(data, names):
    for name in names:
        with open(Path(data) / name, "rb") as f:
            while f.read(16 * MIB):
                pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", action="store_true",
                        help="print the data files the run needs (NAME BYTES per line) and stop")
    required = ("url", "data", "xophost", "plugins", "plain", "work", "report")
    parser.add_argument("--url")
    parser.add_argument("--data")
    parser.add_argument("--xophost")
    parser.add_argument("--plugins", help="the netfetch bundle for xophost")
    parser.add_argument("--plain")
    parser.add_argument("--work")
    parser.add_argument("--report")
    parser.add_argument("--tls-url", help="https://127.0.0.1:PORT serving the same files")
    parser.add_argument("--closing-url", help="the same over HTTPS, closing every connection")
    parser.add_argument("--h2-url", help="the same over HTTPS with HTTP/2")
    parser.add_argument("--runs", type=int, help="rounds per comparison (7; 3 with --quick)")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--only", default=",".join(SECTIONS),
                        help="comma-separated sections to run: " + ",".join(SECTIONS))
    args = parser.parse_args()
    args.only = set(args.only.split(","))
    if args.files:
        for name in data_files(args):
            print(name, SIZES[name])
        return 0
    missing = [f"--{name}" for name in required if getattr(args, name) is None]
    if missing:
        parser.error("these are needed: " + " ".join(missing))
    if args.runs is None:
        args.runs = 3 if args.quick else 7
    if args.runs < 5 and not args.quick:
        parser.error("--runs must be at least 5")
    args.calls, args.thread_calls, args.callgrind_calls = (50, 50, 3) if args.quick else (1000, 1000, 11)
    args.discovery_calls = 20 if args.quick else 200
    args.new_connection_calls = 20 if args.quick else 200
    (Path(args.work) / "config").mkdir(parents=True, exist_ok=True)

    warm_page_cache(args.data, data_files(args))
    bench = Bench(args)
    usable = bench.netfetch_works()
    only = args.only
    try:
        if "large" in only:
            for name in large_files(args.quick):
                bench.large_body(name, usable)
        if usable:
            for name, section in (("calls", bench.per_call), ("limits", bench.limits),
                                  ("first-call", bench.first_call),
                                  ("many", lambda: bench.many_calls("http")),
                                  ("many", lambda: bench.many_calls("https")),
                                  ("new-connections", bench.new_connections),
                                  ("instructions", bench.instructions),
                                  ("threads", bench.threads), ("discovery", bench.discovery)):
                if name in only:
                    section()
            if "file" in only and bench.file_download_works():
                bench.file_download()
            elif "file" in only:
                bench.section("Download to a file", ["netfetch/FILE is not available in this build."])
        else:
            bench.section("netfetch", ["xophost with the plug-in could not fetch a URL; only the "
                                       "baselines ran."])
    finally:
        bench.write(args.report)
    return 0 if usable else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BenchError as error:
        log(f"bench: {error}")
        sys.exit(1)
