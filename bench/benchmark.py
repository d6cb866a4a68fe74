#!/usr/bin/env python3
"""Benchmarks the updater against the tools an administrator would script
instead: curl + bsdtar + rsync, on the same server, archive and installation.

    benchmark.py --build DIR [--runs N] [--workloads a,b,c] [--out FILE]

Run it through scripts/benchmark.sh, which builds the programs and starts this
script as root in a network namespace that has nothing but loopback, with a
hosts file that maps github.com (the update server's host) to 127.0.0.1: the
updater then reaches the benchmark's own HTTPS origin on 127.0.0.1:443
directly, under its real name, as it would reach the real server. The script
refuses to run anywhere else.

Workloads, made in a scratch folder under /tmp and deleted afterwards (random
data, so sizes are real; entries deflate-coded as a Git host's archive is,
which for random data means stored deflate blocks):

    a  a 200 MB release of a few large files
    b  a release of 20,000 small files (about 200 MB) over an installation of
       20,000 files, 2,000 of which the release no longer has
    c  a 1 GB release of a few large files

Each run starts from a fresh copy of the installation. Per workload and round,
in turn: the real updater binary end to end (wall time, peak RSS by GNU time);
bench/updater_bench (the program's own functions, phase by phase); and the
script (curl -o master.zip; bsdtar -xf; rsync -a --delete sparing updater.exe,
config.ini, token.txt and the updater's own folder; rm; start main.exe), each
tool timed on its own. Medians over the rounds. Then, once per workload, the
lag of the window's frame clock behind the download (updater_bench lag), and
for the download a breakdown: where the chunks go (stdio as the program does,
one write(2) per chunk, nowhere) against curl to a file and to /dev/null, and
the same download through the test server (tests/support/test_server.py and
its proxy) to show what that server costs.

Internal mode, started by the script itself: benchmark.py --serve ... runs
the HTTPS origin (and a forward proxy in front of it).
"""

import argparse
import json
import os
import platform
import shutil
import socket
import ssl
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))
import test_server  # noqa: E402  (certificates, the forward proxy)

HOST = "github.com"
UPDATE_PATH = test_server.UPDATE_PATH
UPDATE_URL = f"https://{HOST}{UPDATE_PATH}"
PROTECTED = ["updater.exe", "config.ini", "token.txt"]
WORK_DIR_NAME = "updater"
SEND_BLOCK = 1 << 20
MB = 1000 * 1000


# --- the server ------------------------------------------------------------

def serve(args):
    """HTTPS origin on 127.0.0.1:<port> serving the file named in
    <state>/current for UPDATE_PATH, in 1 MiB writes; a forward proxy (the
    test server's own code) that maps port 443 to it."""
    context = test_server.tls_context(args.serve, "server")
    origin = test_server.listen(args.port)
    proxy_listener = test_server.listen(0)
    log = test_server.Log(os.path.join(args.serve, "requests.log"))
    proxy = test_server.Proxy("proxy", log, {"https": args.port, "http": 80})

    def answer(conn):
        conn = context.wrap_socket(conn, server_side=True)
        head, _ = test_server.read_head(conn)
        if head is None:
            return
        _, target, _ = test_server.parse_head(head)
        if target.split("?")[0] != UPDATE_PATH:
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                         b"Connection: close\r\n\r\n")
            return
        with open(os.path.join(args.serve, "current"), encoding="utf-8") as f:
            path = f.read().strip()
        with open(path, "rb") as body:
            size = os.fstat(body.fileno()).st_size
            conn.sendall(f"HTTP/1.1 200 OK\r\nContent-Length: {size}\r\n"
                         "Content-Type: application/zip\r\nConnection: close\r\n\r\n"
                         .encode("ascii"))
            block = bytearray(SEND_BLOCK)
            view = memoryview(block)
            while True:
                count = body.readinto(block)
                if not count:
                    break
                conn.sendall(view[:count])
        test_server.close_cleanly(conn)

    for listener, handle in ((origin, answer), (proxy_listener, proxy.handle)):
        threading.Thread(target=test_server.serve_forever, args=(listener, handle),
                         daemon=True).start()
    print(f"ports https={args.port} proxy={proxy_listener.getsockname()[1]}", flush=True)
    while True:
        time.sleep(3600)


class Server:
    """The benchmark's origin and proxy, in a child process."""

    def __init__(self, scratch):
        self.folder = scratch / "server"
        self.folder.mkdir()
        test_server.make_certificates(str(self.folder), HOST)
        self.ca = self.folder / "ca.pem"
        self.process = subprocess.Popen(
            [sys.executable, __file__, "--serve", str(self.folder), "--port", "443"],
            stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if not line or line[0] != "ports":
            raise RuntimeError("the benchmark server did not start")
        ports = dict(part.split("=") for part in line[1:])
        self.proxy = f"http://127.0.0.1:{ports['proxy']}"

    def serve_file(self, path):
        staged = self.folder / "current.new"
        staged.write_text(str(path), encoding="utf-8")
        staged.rename(self.folder / "current")

    def stop(self):
        self.process.kill()
        self.process.wait()


class TestServerProcess:
    """tests/support/test_server.py, as the tests start it."""

    def __init__(self, scratch):
        self.folder = scratch / "test-server"
        self.folder.mkdir()
        self.process = subprocess.Popen(
            [sys.executable, str(ROOT / "tests" / "support" / "test_server.py"),
             "--state-dir", str(self.folder), "--host", HOST],
            stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if not line or line[0] != "ports":
            raise RuntimeError("the test server did not start")
        ports = dict(part.split("=") for part in line[1:])
        self.proxy = f"http://127.0.0.1:{ports['proxy']}"
        self.ca = self.folder / "ca.pem"

    def serve_file(self, path):
        from urllib.parse import quote
        (self.folder / "update_route").write_text("/body?file=" + quote(str(path), safe=""),
                                                  encoding="utf-8")

    def stop(self):
        self.process.kill()
        self.process.wait()


# --- archives --------------------------------------------------------------

def stored_deflate(data):
    """`data` as a raw deflate stream of stored blocks, not final: what zlib
    makes of data that does not compress, at no cost."""
    out = bytearray()
    for start in range(0, len(data), 65535):
        part = data[start:start + 65535]
        out += struct.pack("<BHH", 0, len(part), len(part) ^ 0xFFFF) + part
    return out


FINAL_EMPTY_BLOCK = struct.pack("<BHH", 1, 0, 0xFFFF)
DOS_TIME, DOS_DATE = 0, (2024 - 1980) << 9 | 1 << 5 | 1


class ZipWriter:
    """A plain ZIP writer (no ZIP64: archives stay below 4 GiB and 65,535
    entries), deflate entries, UTF-8 names, Unix modes."""

    def __init__(self, path):
        self.file = open(path, "wb")
        self.central = []

    def folder(self, name):
        self._entry(name.rstrip("/") + "/", 0o40755, 0, [])

    def file_entry(self, name, chunks, mode=0o644):
        self._entry(name, 0o100000 | mode, 8, chunks)

    def _entry(self, name, mode, method, chunks):
        encoded = name.encode("utf-8")
        offset = self.file.tell()
        self.file.write(b"\0" * (30 + len(encoded)))
        crc = size = packed = 0
        for chunk in chunks:
            crc = zlib.crc32(chunk, crc)
            size += len(chunk)
            coded = stored_deflate(chunk)
            packed += len(coded)
            self.file.write(coded)
        if method == 8:
            self.file.write(FINAL_EMPTY_BLOCK)
            packed += len(FINAL_EMPTY_BLOCK)
        end = self.file.tell()
        fields = (20, 0x0800, method, DOS_TIME, DOS_DATE, crc, packed, size, len(encoded))
        self.file.seek(offset)
        self.file.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, *fields, 0) + encoded)
        self.file.seek(end)
        self.central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 3 << 8 | 20, *fields,
                                        0, 0, 0, 0, mode << 16, offset) + encoded)

    def close(self):
        start = self.file.tell()
        for record in self.central:
            self.file.write(record)
        size = self.file.tell() - start
        count = len(self.central)
        self.file.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, start, 0))
        self.file.close()


def random_chunks(size, block=4 << 20):
    while size > 0:
        part = min(block, size)
        yield os.urandom(part)
        size -= part


MAIN_EXE = b"#!/bin/sh\n: > ../main_started\n"


class Workload:
    """A release archive, the installation it is laid over, and what the
    installation must hold afterwards."""

    def __init__(self, key, title, scratch):
        self.key = key
        self.title = title
        self.folder = scratch / f"workload-{key}"
        self.folder.mkdir()
        self.archive = self.folder / "master.zip"
        self.template = self.folder / "installation"
        self.expected = set()
        self.unpacked_bytes = 0
        self.archive_bytes = 0

    def write(self, release_files, installed_files, make_release_file):
        """release_files: [(relative path, size)]; installed_files: [(path,
        size)] of the installation before the update, besides main.exe,
        config.ini and the updater's folder."""
        zip_file = ZipWriter(self.archive)
        zip_file.folder("velmora_release")
        folders = sorted({str(Path(p).parent) for p, _ in release_files} - {"."})
        for folder in folders:
            zip_file.folder(f"velmora_release/{folder}")
        zip_file.file_entry("velmora_release/main.exe", [MAIN_EXE], 0o755)
        for path, size in release_files:
            zip_file.file_entry(f"velmora_release/{path}", make_release_file(size))
            self.unpacked_bytes += size
        zip_file.close()
        self.archive_bytes = self.archive.stat().st_size

        self.template.mkdir()
        (self.template / "main.exe").write_bytes(b"#!/bin/sh\nexit 0\n")
        (self.template / "main.exe").chmod(0o755)
        (self.template / "config.ini").write_text("[PROXY]\nhttp = \nhttps = \n")
        for path, size in installed_files:
            target = self.template / path
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(b"o" * size)
        self.expected = {"main.exe", "config.ini"} | {p for p, _ in release_files}

    def install(self, where, build, ca):
        """A fresh copy of the installation at `where`, with the updater's
        folder in it; returns that folder."""
        if where.exists():
            shutil.rmtree(where)
        subprocess.run(["cp", "-a", str(self.template), str(where)], check=True)
        work = where / WORK_DIR_NAME
        work.mkdir()
        shutil.copy2(build / "updater", work / "updater")
        shutil.copy2(ca, work / "cacert.pem")
        return work

    def check(self, where):
        """Raises unless `where` holds exactly what the update should leave."""
        found = set()
        for folder, folders, files in os.walk(where):
            relative = Path(folder).relative_to(where)
            if relative.parts[:1] == (WORK_DIR_NAME,):
                continue
            for name in files:
                found.add(str(relative / name) if relative.parts else name)
        found.discard("main_started")
        if found != self.expected:
            missing = sorted(self.expected - found)[:3]
            extra = sorted(found - self.expected)[:3]
            raise RuntimeError(f"workload {self.key}: installation wrong after the update "
                               f"(missing {missing}, left over {extra})")
        if (where / WORK_DIR_NAME / "update_temp").exists() or \
                (where / WORK_DIR_NAME / "master.zip").exists():
            raise RuntimeError(f"workload {self.key}: master.zip or update_temp left behind")


def large_files(total, count):
    size = total // count
    names = ["bin/velmora.dll", "data/assets.pak", "data/media.pak", "data/maps.pak",
             "data/voices.pak", "lib/engine.dll", "lib/physics.dll", "data/textures.pak"]
    return [(names[i], size) for i in range(count)]


def make_workload(key, scratch):
    if key in ("a", "c"):
        total = 200 * MB if key == "a" else 1000 * MB
        files = large_files(total, 4 if key == "a" else 8)
        work = Workload(key, f"({key}) {total // MB} MB release of {len(files)} large files", scratch)
        # The installation holds an older, smaller version of each file.
        work.write(files, [(p, 1000) for p, _ in files], lambda size: random_chunks(size))
        return work
    # (b): 20,000 files of 5 to 15 KB in 100 folders; the installation has
    # 18,000 of them (older, 1 KB) and 2,000 files the release dropped.
    count, stale = 20000, 2000
    release = [(f"data/d{i // 200:03d}/f{i:05d}.bin", 5000 + (i * 7919) % 10001)
               for i in range(count)]
    installed = [(p, 1000) for p, _ in release[:count - stale]]
    installed += [(f"old/d{i // 200:03d}/g{i:05d}.bin", 1000) for i in range(stale)]
    pool = os.urandom(16 << 20)

    def small_file(size, offset=[0]):
        start = offset[0] % (len(pool) - size)
        offset[0] += 7 * size + 1
        return [pool[start:start + size]]

    work = Workload(key, "(b) 20,000 small files over 20,000 installed, 2,000 stale", scratch)
    work.write(release, installed, small_file)
    return work


# --- running the contenders ------------------------------------------------

def environment(scratch):
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    runtime = scratch / "runtime"
    runtime.mkdir(mode=0o700, exist_ok=True)
    env.update(QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software",
               XDG_RUNTIME_DIR=str(runtime), XDG_DATA_HOME=str(scratch / "xdg-data"))
    return env


def timed(command, cwd, env, check=True):
    """(wall seconds, peak RSS in KiB, stdout) of `command`, under GNU time."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.perf_counter()
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *command],
                                cwd=cwd, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        wall = time.perf_counter() - start
        if check and result.returncode != 0:
            raise RuntimeError(f"{' '.join(map(str, command))} exited {result.returncode}: "
                               f"{result.stderr.strip()[-2000:]}")
        lines = [line for line in report.read().splitlines() if line.strip()]
        return wall, int(lines[-1]) if lines else 0, result.stdout


def wait_for_main_started(installation):
    for _ in range(200):
        if (installation / "main_started").exists():
            return
        time.sleep(0.01)
    raise RuntimeError("main.exe was not started")


def run_updater(work_dir, env):
    wall, rss, _ = timed(["./updater"], work_dir, env)
    wait_for_main_started(work_dir.parent)
    return {"whole": wall, "rss_kib": rss}


def run_script(work_dir, env, ca, proxy=None):
    curl = ["curl", "-sS", "--fail", "--cacert", str(ca), "-o", "master.zip"]
    curl += ["--proxy", proxy] if proxy else ["--noproxy", "*"]
    steps = [
        ("download", curl + [UPDATE_URL]),
        ("extract", ["sh", "-c", "mkdir update_temp && bsdtar -xf master.zip -C update_temp"]),
        ("install", ["rsync", "-a", "--delete", *[f"--exclude={n}" for n in PROTECTED],
                     f"--exclude=/{WORK_DIR_NAME}/", "update_temp/velmora_release/", "../"]),
        ("cleanup", ["rm", "-rf", "master.zip", "update_temp"]),
        ("start", ["sh", "-c", "../main.exe &"]),
    ]
    result, start, peaks = {}, time.perf_counter(), {}
    for name, command in steps:
        result[name], peaks[name], _ = timed(command, work_dir, env)
    result["whole"] = time.perf_counter() - start
    result["rss_kib"] = max(peaks.values())
    result["rss_by_step"] = peaks
    wait_for_main_started(work_dir.parent)
    return result


def parse_fields(line, expected):
    words = line.split()
    if not words or words[0] != expected:
        raise RuntimeError(f"unexpected output of updater_bench: {line!r}")
    return {k: float(v) for k, v in (w.split("=", 1) for w in words[1:])}


def run_phases(bench, work_dir, env, ca):
    _, rss, out = timed([str(bench), "phases", "--url", UPDATE_URL, "--ca", str(ca)],
                        work_dir, env)
    fields = parse_fields(out.strip().splitlines()[-1], "phases")
    fields["rss_kib"] = rss
    return fields


def run_download(bench, work_dir, env, ca, sink, proxy=None, buffer=None):
    command = [str(bench), "download", "--url", UPDATE_URL, "--ca", str(ca), "--sink", sink]
    if buffer:
        command += ["--buffer", str(buffer)]
    if proxy:
        command += ["--proxy", proxy]
    _, _, out = timed(command, work_dir, env)
    return parse_fields(out.strip().splitlines()[-1], "download")["seconds"]


def run_curl(work_dir, env, ca, target, proxy=None):
    command = ["curl", "-sS", "--fail", "--cacert", str(ca), "-o", target]
    command += ["--proxy", proxy] if proxy else ["--noproxy", "*"]
    wall, _, _ = timed(command + [UPDATE_URL], work_dir, env)
    return wall


def run_lag(bench, work_dir, env, ca):
    _, _, out = timed([str(bench), "lag", "--url", UPDATE_URL, "--ca", str(ca)], work_dir, env)
    line = [l for l in out.splitlines() if l.startswith("lag ")][-1]
    return parse_fields(line, "lag")


def sync():
    subprocess.run(["sync"], check=True)


def fresh_start(archive):
    """No archive of an earlier run (truncating one costs time) and no dirty
    pages of it being written back meanwhile."""
    archive.unlink(missing_ok=True)
    sync()


# --- the benchmark ---------------------------------------------------------

def median(values):
    return statistics.median(values) if values else float("nan")


def benchmark_workload(work, args, server, bench, env, scratch, log):
    server.serve_file(work.archive)
    where = scratch / "run" / "installation"
    where.parent.mkdir(exist_ok=True)
    runs = {"updater": [], "phases": [], "script": []}
    contenders = ["updater", "phases", "script"]
    for round_number in range(args.runs):
        order = contenders[round_number % 3:] + contenders[:round_number % 3]
        for name in order:
            work_dir = work.install(where, args.build, server.ca)
            sync()
            if name == "updater":
                result = run_updater(work_dir, env)
            elif name == "phases":
                result = run_phases(bench, work_dir, env, server.ca)
            else:
                result = run_script(work_dir, env, server.ca)
            work.check(where)
            runs[name].append(result)
            log(f"  {work.key} round {round_number + 1} {name}: " +
                " ".join(f"{k}={v:.3f}" for k, v in result.items() if isinstance(v, float)) +
                f" rss={result['rss_kib'] / 1024:.0f}MiB")

    # The frame clock under the download, in the real window.
    work_dir = work.install(where, args.build, server.ca)
    sync()
    lag = run_lag(bench, work_dir, env, server.ca)
    log(f"  {work.key} lag: " + " ".join(f"{k}={v:.3f}" for k, v in lag.items()))
    (work_dir / "master.zip").unlink()

    # Where the download's time goes: the chunks' destination, and curl
    # writing to a file or to nowhere. Alternating, the same rounds.
    sinks = {"program": ("program", None), "buffered_64k": ("buffered", 64 << 10),
             "buffered_1m": ("buffered", 1 << 20), "write": ("write", None), "null": ("null", None)}
    detail = {k: [] for k in [*sinks, "curl_file", "curl_null"]}
    archive = work_dir / "master.zip"
    for _ in range(args.runs):
        for name, (sink, buffer) in sinks.items():
            fresh_start(archive)
            detail[name].append(run_download(bench, work_dir, env, server.ca, sink, buffer=buffer))
        fresh_start(archive)
        detail["curl_file"].append(run_curl(work_dir, env, server.ca, "master.zip"))
        fresh_start(archive)
        detail["curl_null"].append(run_curl(work_dir, env, server.ca, "/dev/null"))
    archive.unlink(missing_ok=True)
    log(f"  {work.key} download detail: " +
        " ".join(f"{k}={median(v):.3f}" for k, v in detail.items()))
    shutil.rmtree(where)
    return {"runs": runs, "lag": lag, "detail": {k: median(v) for k, v in detail.items()}}


def proxied_downloads(work, args, servers, bench, env, scratch, log):
    """The same download through a forward proxy: the benchmark's (the test
    server's proxy code before the 1 MiB-write origin) and the test server
    itself (tests/support/test_server.py: origin and proxy)."""
    where = scratch / "run" / "proxied"
    where.mkdir(parents=True)
    results = {}
    for label, server in servers:
        server.serve_file(work.archive)
        updater, curl = [], []
        archive = where / "master.zip"
        for _ in range(args.runs):
            fresh_start(archive)
            updater.append(run_download(bench, where, env, server.ca, "program", server.proxy))
            fresh_start(archive)
            curl.append(run_curl(where, env, server.ca, "master.zip", server.proxy))
        results[label] = {"updater": median(updater), "curl": median(curl)}
        log(f"  {work.key} via {label}: updater={median(updater):.3f} curl={median(curl):.3f}")
    shutil.rmtree(where)
    return results


def machine_description():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    with open("/proc/meminfo", encoding="utf-8") as f:
        memory = int(f.readline().split()[1]) // (1024 * 1024)
    versions = {}
    for tool, command in (("curl", ["curl", "--version"]), ("bsdtar", ["bsdtar", "--version"]),
                          ("rsync", ["rsync", "--version"])):
        versions[tool] = subprocess.run(command, stdout=subprocess.PIPE, text=True).stdout \
            .splitlines()[0]
    filesystem = subprocess.run(["df", "-T", "/tmp"], stdout=subprocess.PIPE,
                                text=True).stdout.splitlines()[-1].split()[1]
    return {"nproc": os.cpu_count(), "cpu": model, "memory_gib": memory,
            "kernel": platform.release(), "filesystem": filesystem,
            "python": platform.python_version(), **versions}


# --- the report ------------------------------------------------------------

def ratio(a, b):
    return a / b if b else float("nan")


def verdict(ok):
    return "met" if ok else "**missed**"


# The frame clock keeps up when a step runs within two frames (60 Hz) of its
# posting, and the last one within two frames of the download's end.
FRAME_BUDGET_MS = 2 * 1000 / 60


def targets(results):
    """One line per target: what it asks, the measured value, met or not."""
    by_key = {key: (title, work, result) for key, title, work, result in results}
    med = lambda result, who, what: median([r[what] for r in result["runs"][who]])
    lines = ["Targets:", ""]
    for key, (title, work, result) in by_key.items():
        speed = med(result, "script", "download") / med(result, "phases", "download")
        detail = result["detail"]["curl_file"] / result["detail"]["program"]
        # The rounds and the breakdown measure the same loop; on a noisy
        # machine they differ, and the target must hold in both.
        lines.append(f"- download {title}: updater at {speed:.2f} × curl's speed in the rounds, "
                     f"{detail:.2f} × in the download breakdown (target ≥ 0.9 in both): "
                     f"{verdict(min(speed, detail) >= 0.9)}")
    for key, (title, work, result) in by_key.items():
        speed = med(result, "script", "extract") / med(result, "phases", "extract")
        lines.append(f"- extraction {title}: {speed:.2f} × bsdtar's speed (target ≥ 0.8): "
                     f"{verdict(speed >= 0.8)}")
    if "b" in by_key:
        title, work, result = by_key["b"]
        share = med(result, "phases", "install") / med(result, "script", "install")
        lines.append(f"- install + sweep {title}: {share:.2f} × rsync's time (target ≤ 1.5): "
                     f"{verdict(share <= 1.5)}")
    if "a" in by_key and "c" in by_key:
        peak = {k: med(by_key[k][2], "updater", "rss_kib") for k in ("a", "c")}
        growth = peak["c"] / peak["a"] - 1
        lines.append(f"- peak memory: (c) {peak['c'] / 1024:.1f} MiB against (a) "
                     f"{peak['a'] / 1024:.1f} MiB, {growth * 100:+.1f} % (target within 10 %): "
                     f"{verdict(abs(growth) <= 0.10)}")
    for key in ("c",) if "c" in by_key else by_key:
        title, work, result = by_key[key]
        lag = result["lag"]
        ok = lag["p99_ms"] <= FRAME_BUDGET_MS and \
            lag["last_step_after_download_ms"] <= FRAME_BUDGET_MS
        lines.append(f"- window during the download {title}: {lag['steps']:.0f} steps, lag p99 "
                     f"{lag['p99_ms']:.1f} ms, max {lag['max_ms']:.1f} ms, last step "
                     f"{lag['last_step_after_download_ms']:.1f} ms after the download's end "
                     f"(target: the clock keeps up, p99 and the last step within two frames, "
                     f"{FRAME_BUDGET_MS:.0f} ms): {verdict(ok)}")
    lines.append("")
    return lines


def report(results, machine, args):
    lines = targets(results)
    add = lines.append
    add("| workload | phase | updater (s) | script (s) | updater ÷ script | target | result |")
    add("|---|---|---:|---:|---:|---|---|")
    rss = {}
    for key, title, work, result in results:
        runs = result["runs"]
        phases = {p: median([r[p] for r in runs["phases"]])
                  for p in ("download", "extract", "install", "cleanup")}
        script = {p: median([r[p] for r in runs["script"]])
                  for p in ("download", "extract", "install", "cleanup", "whole")}
        whole = median([r["whole"] for r in runs["updater"]])
        rss[key] = median([r["rss_kib"] for r in runs["updater"]]) / 1024
        size = work.archive_bytes
        download_ratio = ratio(phases["download"], script["download"])
        rows = [
            ("download", phases["download"], script["download"],
             "speed ≥ 0.9 × curl (time ratio ≤ 1.11)", download_ratio <= 1 / 0.9),
            ("extraction", phases["extract"], script["extract"],
             "speed ≥ 0.8 × bsdtar (time ratio ≤ 1.25)",
             ratio(phases["extract"], script["extract"]) <= 1 / 0.8),
            ("install + sweep", phases["install"], script["install"],
             "≤ 1.5 × rsync" if key == "b" else "",
             ratio(phases["install"], script["install"]) <= 1.5 if key == "b" else None),
            ("clean-up (rm)", phases["cleanup"], script["cleanup"], "", None),
            ("whole (updater binary, end to end)", whole, script["whole"], "", None),
        ]
        first = True
        for phase, ours, theirs, target, ok in rows:
            extra = ""
            if phase == "download":
                extra = f" ({size / MB / ours:.0f} vs {size / MB / theirs:.0f} MB/s)"
            add(f"| {title if first else ''} | {phase}{extra} | {ours:.3f} | {theirs:.3f} | "
                f"{ratio(ours, theirs):.2f} | {target} | "
                f"{'' if ok is None else verdict(ok)} |")
            first = False
    lines.append("")

    add("Peak memory (RSS, GNU time, median) of the updater binary, end to end, and of the "
        "largest script tool:")
    add("")
    add("| workload | archive (MB) | updater (MiB) | script's largest tool (MiB) |")
    add("|---|---:|---:|---:|")
    for key, title, work, result in results:
        script_peak = median([r["rss_kib"] for r in result["runs"]["script"]]) / 1024
        add(f"| {title} | {work.archive_bytes / MB:.0f} | {rss[key]:.1f} | "
            f"{script_peak:.1f} |")
    if "a" in rss and "c" in rss:
        growth = rss["c"] / rss["a"] - 1
        add("")
        add(f"Memory flat in archive size, (c) within 10 % of (a): {growth * 100:+.1f} % — "
            f"{verdict(abs(growth) <= 0.10)}.")
    lines.append("")

    add("Window responsiveness during the download (`updater_bench lag`: the real screen, one "
        "status step posted per 4096-byte chunk as the program's worker does, lag = posting → "
        "running; the frame clock runs every 16 ms):")
    add("")
    add("| workload | steps | download (s) | lag p50 (ms) | lag p99 (ms) | lag max (ms) | "
        "last step after download end (ms) |")
    add("|---|---:|---:|---:|---:|---:|---:|")
    for key, title, work, result in results:
        lag = result["lag"]
        add(f"| {title} | {lag['steps']:.0f} | {lag['seconds']:.3f} | {lag['p50_ms']:.1f} | "
            f"{lag['p99_ms']:.1f} | {lag['max_ms']:.1f} | "
            f"{lag['last_step_after_download_ms']:.1f} |")
    lines.append("")

    add("Where the download's time goes (`updater_bench download`, median seconds): the "
        "program's read loop with the chunks going to `master.zip` through stdio set up as "
        "the program does (a 64 KiB buffer of its own handed to `setvbuf`), through stdio with a "
        "buffer of its own of 64 KiB or 1 MiB, by one `write(2)` per 4096-byte chunk, or "
        "nowhere; curl to a file and to /dev/null:")
    add("")
    add("| workload | program | own 64 KiB buffer | own 1 MiB buffer | write(2) per chunk | "
        "nowhere | curl -o file | curl -o /dev/null |")
    add("|---|---:|---:|---:|---:|---:|---:|---:|")
    for key, title, work, result in results:
        d = result["detail"]
        add(f"| {title} | {d['program']:.3f} | {d['buffered_64k']:.3f} | "
            f"{d['buffered_1m']:.3f} | {d['write']:.3f} | {d['null']:.3f} | "
            f"{d['curl_file']:.3f} | {d['curl_null']:.3f} |")
    lines.append("")
    return "\n".join(lines)


def proxy_report(proxied):
    lines = ["Through a forward proxy (the (a) archive, median seconds). "
             "tests/support/test_server.py reads the whole archive into memory for each "
             "request before it sends a byte, then sends it with one `sendall`: with it "
             "the server, not the client, sets the pace for both tools (the same proxy code in "
             "front of the benchmark's origin costs little), which is why the rows above use "
             "the benchmark's own origin (1 MiB writes), reached directly.", "",
             "| server | updater download | curl | updater ÷ curl |", "|---|---:|---:|---:|"]
    for label, values in proxied.items():
        lines.append(f"| {label} | {values['updater']:.3f} | {values['curl']:.3f} | "
                     f"{ratio(values['updater'], values['curl']):.2f} |")
    lines.append("")
    return "\n".join(lines)


def check_isolated():
    if os.geteuid() != 0:
        sys.exit("benchmark: run as root, through scripts/benchmark.sh")
    names = [name for _, name in socket.if_nameindex()]
    if names != ["lo"]:
        sys.exit("benchmark: this network namespace has more than loopback "
                 f"({', '.join(names)}): run through scripts/benchmark.sh")
    if socket.gethostbyname(HOST) != "127.0.0.1":
        sys.exit(f"benchmark: {HOST} must resolve to 127.0.0.1: run through scripts/benchmark.sh")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, help="build folder with updater and bench/updater_bench")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--workloads", default="a,b,c")
    parser.add_argument("--out", type=Path, help="Markdown file for the results")
    parser.add_argument("--scratch-parent", type=Path, default=Path("/tmp"))
    parser.add_argument("--serve", help=argparse.SUPPRESS)
    parser.add_argument("--port", type=int, default=443, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve:
        serve(args)
        return
    if not args.build:
        parser.error("--build is required")
    check_isolated()
    args.build = args.build.resolve()
    bench = args.build / "bench" / "updater_bench"
    for program in (args.build / "updater", bench):
        if not program.exists():
            sys.exit(f"benchmark: {program} is missing: build it first")
    free = shutil.disk_usage(args.scratch_parent).free
    if free < 6 * 1000 * MB:
        sys.exit(f"benchmark: {args.scratch_parent} has {free / 1e9:.1f} GB free; 6 GB are needed")

    started = time.perf_counter()
    log = lambda text: print(f"[{time.perf_counter() - started:6.1f} s] {text}", flush=True)
    scratch = Path(tempfile.mkdtemp(prefix="updater-bench-", dir=args.scratch_parent))
    servers = []
    try:
        env = environment(scratch)
        server = Server(scratch)
        servers.append(server)
        results = []
        proxied = None
        for key in args.workloads.split(","):
            log(f"making workload {key}")
            work = make_workload(key, scratch)
            log(f"workload {key}: archive {work.archive_bytes / MB:.0f} MB, "
                f"{work.unpacked_bytes / MB:.0f} MB unpacked")
            result = benchmark_workload(work, args, server, bench, env, scratch, log)
            results.append((key, work.title, work, result))
            if key == "a":
                test = TestServerProcess(scratch)
                servers.append(test)
                proxied = proxied_downloads(
                    work, args, [("benchmark origin + test server's proxy code", server),
                                 ("tests/support/test_server.py (origin + proxy)", test)],
                    bench, env, scratch, log)
                test.stop()
                servers.remove(test)
            shutil.rmtree(work.folder)  # disk space for the next workload
        machine = machine_description()
        text = report_text(results, machine, args, proxied, time.perf_counter() - started)
        print(text)
        if args.out:
            args.out.write_text(text, encoding="utf-8")
            log(f"written to {args.out}")
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(scratch, ignore_errors=True)


def report_text(results, machine, args, proxied, seconds):
    head = [
        "# Benchmark results",
        "",
        f"Made by `scripts/benchmark.sh` ({args.runs} alternating rounds per workload, medians; "
        f"{seconds / 60:.1f} minutes in all).",
        "",
        f"Machine: {machine['nproc']} CPUs ({machine['cpu']}), {machine['memory_gib']} GiB, "
        f"Linux {machine['kernel']}, /tmp on {machine['filesystem']}; {machine['curl']}; "
        f"{machine['bsdtar']}; {machine['rsync']}; server: Python {machine['python']} ssl, "
        "1 MiB writes, HTTPS on 127.0.0.1:443, reached directly as github.com.",
        "",
        "The updater's phases are timed by `bench/updater_bench phases`, which runs the "
        "program's own functions (`platform::http_get` read in 4096-byte chunks written to "
        "`master.zip` by `fwrite` on a stream set up as `src/updater/download.cpp` does, "
        "`platform::extract_zip`, "
        "`replace_installation_files`, then deleting `master.zip` and `update_temp`); "
        "\"whole\" is the real `updater` binary end to end (window, worker, progress steps, "
        "start of `main.exe`). The script: `curl -o master.zip`, `bsdtar -xf`, "
        "`rsync -a --delete` sparing updater.exe, config.ini, token.txt and the updater's own "
        "folder, `rm -rf`, start `main.exe`.",
        "",
    ]
    body = report(results, machine, args)
    head.append("")
    tail = []
    if proxied:
        tail.append(proxy_report(proxied))
    return "\n".join(head) + body + "\n" + "\n".join(tail)


if __name__ == "__main__":
    main()
