#!/usr/bin/env python3
"""The server's benchmarks: zelhost serve on loopback under wrk, each path beside its floor or peer
measured in the same run, written as Google Benchmark's JSON so that bench/report.py reads them
with the programs' results.

Run through build/release/bench/ZelServerBench (bench/run does), which names the programs of the
build tree; it takes the options bench/run gives every benchmark program (--benchmark_filter,
--benchmark_min_time, --benchmark_format=json; the others are accepted and ignored: each run of
bench/run is one repetition of every measure here, and bench/run's rounds give the repetitions).

Measures (time per request, or per whole call, as real_time in ns):
  server-get/100k       GET /v1/objects/ID, 64 keep-alive connections, random identifiers of
                        100,000 objects in SQLite through the fast-pass plugin; floor: the same
                        HTTP server with one route answering findObject's JSON (ZelBenchFloorServer);
                        peer: node:http with better-sqlite3 on the same file (bench/peer-node);
                        counter static_rps: nginx serving the same bytes as static files (ceiling)
  server-put/16         PUT /v1/objects/ID (JSON, replacing stored objects), 16 connections; floor:
                        the floor server parsing the JSON form and calling the store's putObject
  server-import/100k    POST /v1/import of 100,000 objects into a new database; floor: zelhost put
                        of the same file into a new database
  server-workers/N      GET as above at --workers N (1, 2, 4, 8); floor: 1 worker's time / N
  server-latency/80pct  GET at 80% of server-get's measured rate, fixed schedule; counters p50_us,
                        p99_us, p999_us, p99_over_p50, rate_rps
  server-export/1m      GET /v1/export of 1,000,000 objects (XML) into a file; floor: zelhost get
                        into a file; counter peak_rss_mb: the server's VmHWM after the export
"""

import argparse
import hashlib
import json
import os
import re
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

# The objects of every measure: routers with their four usual attributes, in ASCII, so that the
# JSON form is the same bytes whichever JSON writer makes it.
ATTRIBUTES = ("name", "vendor", "model", "location")
CONNECTIONS_GET = 64
CONNECTIONS_PUT = 16
WRK_THREADS = 4
WORKER_COUNTS = (1, 2, 4, 8)
START_TIMEOUT = 60.0


def attributes_of(i):
    return (f"core-{i}", "acme", f"r-{i % 97}", f"rack {i % 40} row {i % 7}")


def json_form(i):
    """The object's JSON form as the server writes it (ASCII, no spaces)."""
    return json.dumps({"class": "Router", "id": f"router-{i}",
                       "attributes": [{"name": n, "value": v}
                                      for n, v in zip(ATTRIBUTES, attributes_of(i))]},
                      separators=(",", ":"), ensure_ascii=True)


def write_document(path, count):
    """The XML document put and imported: count routers, as zelhost get writes them."""
    with open(path, "w", encoding="ascii") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<objects>\n')
        names = ",".join(ATTRIBUTES)
        for i in range(count):
            fields = "".join(f'<field name="{n}">{v}</field>'
                             for n, v in zip(ATTRIBUTES, attributes_of(i)))
            f.write(f'<object class="Router"><meta name="class">Router</meta>'
                    f'<meta name="id">router-{i}</meta><meta name="attributes">{names}</meta>'
                    f'{fields}</object>\n')
        f.write("</objects>\n")


class Skip(Exception):
    """A measure that cannot be taken on this machine; its text says why."""


class Failure(Exception):
    """A measure whose work failed: a wrong answer, a process that did not start."""


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = args.work
        os.makedirs(self.work, exist_ok=True)
        self.duration = 1 if args.quick else 3
        self.results = []
        self.token_file = os.path.join(self.work, "token")
        if not os.path.exists(self.token_file):
            with open(os.open(self.token_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
                      "w") as f:
                f.write(secrets.token_urlsafe(32) + "\n")
        os.chmod(self.token_file, 0o600)
        with open(self.token_file, encoding="ascii") as f:
            self.token = f.read().strip()
        self.filter = re.compile(args.filter) if args.filter else None

    # -- what to run ---------------------------------------------------------------------------

    def wanted(self, slug, roles=("path", "floor", "peer")):
        return not self.filter or any(self.filter.search(f"{slug}:{r}") for r in roles)

    def record(self, slug, role, ns, counters=None, error=None):
        name = f"{slug}:{role}/real_time"
        entry = {"name": name, "run_name": name, "run_type": "iteration", "repetitions": 1,
                 "repetition_index": 0, "threads": 1, "iterations": 1, "time_unit": "ns"}
        if error:
            entry.update({"error_occurred": True, "error_message": error,
                          "real_time": 0, "cpu_time": 0})
            print(f"ZelServerBench: {slug}:{role}: {error}", file=sys.stderr)
        else:
            entry.update({"real_time": ns, "cpu_time": ns})
            entry.update(counters or {})
            shown = " ".join(f"{k}={v:.4g}" for k, v in (counters or {}).items())
            print(f"ZelServerBench: {slug}:{role}: {ns:.4g} ns {shown}", file=sys.stderr)
        self.results.append(entry)

    def measure(self, slug, role, work):
        """Runs work() -> (ns, counters) and records it, or its skip or failure."""
        try:
            ns, counters = work()
            self.record(slug, role, ns, counters)
            return ns, counters
        except Skip as e:
            self.record(slug, role, 0, error="skipped: " + str(e))
        except Failure as e:
            self.record(slug, role, 0, error=str(e))
        return None, None

    # -- data ----------------------------------------------------------------------------------

    def programs_mtime(self):
        return max(os.path.getmtime(p) for p in (self.args.zelhost, self.args.module))

    def stored_database(self, count):
        """A database of count routers put by zelhost, kept between runs while the programs are
        older than it."""
        db = os.path.join(self.work, f"routers-{count}.db")
        if os.path.exists(db) and os.path.getmtime(db) > self.programs_mtime():
            return db
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(db + suffix):
                os.remove(db + suffix)
        document = self.document(count)
        print(f"ZelServerBench: storing {count} objects in {db}", file=sys.stderr)
        self.zelhost(["--db", db + ".new", "put", document], stdout=subprocess.DEVNULL)
        os.replace(db + ".new", db)
        return db

    def document(self, count):
        path = os.path.join(self.work, f"routers-{count}.xml")
        if not os.path.exists(path):
            write_document(path + ".new", count)
            os.replace(path + ".new", path)
        return path

    def static_folder(self, count):
        """The objects' JSON forms as files, one per identifier, for nginx."""
        folder = os.path.join(self.work, f"static-{count}")
        done = os.path.join(folder, ".complete")
        if not os.path.exists(done):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            for i in range(count):
                with open(os.path.join(folder, f"router-{i}"), "w", encoding="ascii") as f:
                    f.write(json_form(i))
            open(done, "w").close()
        return folder

    def zelhost(self, arguments, stdout):
        command = [self.args.zelhost, "--module", self.args.module] + arguments
        result = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE, text=True,
                                timeout=600)
        if result.returncode != 0:
            raise Failure(f"{' '.join(command)} failed: {result.stderr.strip()[-500:]}")

    # -- servers -------------------------------------------------------------------------------

    def start(self, command, name, env=None):
        """Starts a server that prints "listening on http://127.0.0.1:PORT" first; its process
        and base URL. Its standard error goes to a log file (the access log of zelhost's)."""
        log = open(os.path.join(self.work, name + ".log"), "wb")
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=log,
                                   stdin=subprocess.DEVNULL, env=env)
        log.close()
        deadline = time.monotonic() + START_TIMEOUT
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or process.poll() is not None:
                self.stop(process)
                raise Failure(f"{name} did not start: see {self.work}/{name}.log")
            ready, _, _ = select.select([process.stdout], [], [], min(left, 0.5))
            if ready:
                chunk = os.read(process.stdout.fileno(), 1)
                if not chunk:
                    continue
                line += chunk
        match = re.search(rb"http://(127\.0\.0\.1:\d+)", line)
        if not match:
            self.stop(process)
            raise Failure(f"{name} named no loopback door: {line!r}")
        # The rest of standard output is not read: nothing more is written there.
        return process, "http://" + match.group(1).decode()

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def zelhost_server(self, db, workers=None, name="zelhost-serve"):
        command = [self.args.zelhost, "--db", db, "--module", self.args.module, "serve",
                   "--listen", "127.0.0.1:0", "--token-file", self.token_file,
                   "--request-timeout", "120"]
        if workers:
            command += ["--workers", str(workers)]
        return self.start(command, name)

    def floor_server(self, db, workers=None):
        command = [self.args.floor_server, "--db", db, "--listen", "127.0.0.1:0",
                   "--token-file", self.token_file]
        if workers:
            command += ["--workers", str(workers)]
        return self.start(command, "floor-server")

    def peer_server(self, db):
        folder = self.args.peer_folder
        node = shutil.which("node")
        if not node:
            raise Skip("node is not installed")
        probe = [node, "-e", "require('better-sqlite3')"]
        if subprocess.run(probe, cwd=folder, capture_output=True).returncode != 0:
            npm = shutil.which("npm")
            if not npm:
                raise Skip("npm is not installed, so better-sqlite3 cannot be")
            print("ZelServerBench: npm ci in " + folder, file=sys.stderr)
            result = subprocess.run([npm, "ci", "--no-audit", "--no-fund"], cwd=folder,
                                    capture_output=True, text=True, timeout=900)
            if result.returncode != 0 or subprocess.run(probe, cwd=folder,
                                                        capture_output=True).returncode != 0:
                raise Skip("better-sqlite3 could not be installed with npm ci: " +
                           (result.stdout + result.stderr).strip()[-300:])
        return self.start([node, os.path.join(folder, "server.js"), db, self.token_file],
                          "peer-node")

    def nginx_server(self, folder):
        nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx")
                                          else None)
        if not nginx:
            raise Skip("nginx is not installed")
        prefix = os.path.join(self.work, "nginx")
        os.makedirs(prefix, exist_ok=True)
        port = free_port()
        user = "user root root;" if os.geteuid() == 0 else ""
        config = os.path.join(prefix, "nginx.conf")
        with open(config, "w", encoding="ascii") as f:
            f.write(f"""{user}
worker_processes auto;
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    keepalive_requests 1000000;
    server {{
        listen 127.0.0.1:{port};
        location /v1/objects/ {{
            alias {folder}/;
            default_type application/json;
            add_header Cache-Control no-store;
        }}
    }}
}}
""")
        process = subprocess.Popen([nginx, "-p", prefix, "-c", config],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=open(os.path.join(prefix, "stderr.log"), "wb"))
        url = f"http://127.0.0.1:{port}"
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            if process.poll() is not None:
                raise Failure(f"nginx did not start: see {prefix}/error.log")
            try:
                http_get(url, "/v1/objects/router-0", None)
                return process, url
            except OSError:
                if time.monotonic() > deadline:
                    self.stop(process)
                    raise Failure("nginx did not answer")
                time.sleep(0.05)

    def same_bytes(self, url, token, ids):
        """Checks that the server answers each identifier with its JSON form."""
        for i in ids:
            status, body = http_get(url, f"/v1/objects/router-{i}", token)
            if status != 200 or body != json_form(i).encode():
                raise Failure(f"{url} answered router-{i} with {status} {body[:200]!r}, not "
                              f"{json_form(i)[:200]!r}")

    # -- load ----------------------------------------------------------------------------------

    def wrk(self, url, script, connections, duration=None, token=True, env=None):
        """Runs wrk with a Lua script of bench/server; its summary as a dict."""
        wrk = shutil.which("wrk")
        if not wrk:
            raise Skip("wrk is not installed")
        duration = duration or self.duration
        command = [wrk, "-t", str(min(WRK_THREADS, connections)), "-c", str(connections),
                   "-d", f"{duration}s", "--timeout", "10s", "-s",
                   os.path.join(os.path.dirname(os.path.abspath(__file__)), script)]
        if token:
            command += ["-H", f"Authorization: Bearer {self.token}"]
        command.append(url)
        full_env = dict(os.environ, **(env or {}))
        result = subprocess.run(command, capture_output=True, text=True, env=full_env,
                                timeout=duration + 60)
        summary = None
        for line in result.stdout.splitlines():
            if line.startswith("ZELWRK "):
                summary = json.loads(line[len("ZELWRK "):])
        if result.returncode != 0 or summary is None:
            raise Failure(f"wrk failed: {result.stdout.strip()[-300:]} {result.stderr.strip()}")
        errors = {k: v for k, v in summary["errors"].items() if v}
        if errors or summary["requests"] == 0:
            raise Failure(f"wrk met failed requests at {url}: {errors} of "
                          f"{summary['requests']}")
        summary["rps"] = summary["requests"] / (summary["duration_us"] / 1e6)
        return summary

    def get_load(self, url, token=True, connections=CONNECTIONS_GET):
        env = {"ZEL_OBJECTS": str(self.objects_get)}
        # A second unmeasured first: caches, JIT and connection set-up warmed.
        self.wrk(url, "get.lua", connections, duration=1, token=token, env=env)
        summary = self.wrk(url, "get.lua", connections, token=token, env=env)
        return 1e9 / summary["rps"], {"rps": summary["rps"]}

    # -- the measures --------------------------------------------------------------------------

    objects_get = 100000

    def run_get(self):
        slug = f"server-get/{self.objects_get // 1000}k"
        want_latency = self.wanted("server-latency/80pct")
        want_workers = any(self.wanted(f"server-workers/{n}") for n in WORKER_COUNTS)
        if not (self.wanted(slug) or want_latency or want_workers):
            return None
        db = self.stored_database(self.objects_get)
        samples = list(range(0, self.objects_get, self.objects_get // 7)) + [self.objects_get - 1]
        rate = None

        def path():
            process, url = self.zelhost_server(db)
            try:
                self.same_bytes(url, self.token, samples)
                ns, counters = self.get_load(url)
                if want_latency:
                    counters.update(self.latency(url, counters["rps"]))
                return ns, counters
            finally:
                self.stop(process)

        def floor():
            process, url = self.floor_server(db)
            try:
                self.same_bytes(url, self.token, samples)
                return self.get_load(url)
            finally:
                self.stop(process)

        def peer():
            process, url = self.peer_server(db)
            try:
                self.same_bytes(url, self.token, samples)
                return self.get_load(url)
            finally:
                self.stop(process)

        def static():
            folder = self.static_folder(self.objects_get)
            process, url = self.nginx_server(folder)
            try:
                self.same_bytes(url, None, samples)
                return self.get_load(url, token=False)
            finally:
                self.stop(process)

        if self.wanted(slug) or want_latency:
            _, counters = self.measure_quiet(path)
            if counters is not None:
                rate = counters["rps"]
                if self.wanted(slug):
                    ceiling = None
                    try:
                        _, static_counters = static()
                        ceiling = static_counters["rps"]
                    except (Skip, Failure) as e:
                        print(f"ZelServerBench: the static ceiling: {e}", file=sys.stderr)
                    get_counters = {"rps": counters["rps"]}
                    if ceiling:
                        get_counters["static_rps"] = ceiling
                    self.record(slug, "path", 1e9 / counters["rps"], get_counters)
                if want_latency:
                    self.record_latency(counters)
            else:
                self.record(slug, "path", 0, error=self.last_error)
                if want_latency:
                    self.record("server-latency/80pct", "path", 0, error=self.last_error)
        if self.wanted(slug):
            self.measure(slug, "floor", floor)
            self.measure(slug, "peer", peer)
        if want_workers:
            self.run_workers(db)
        return rate

    last_error = ""

    def measure_quiet(self, work):
        try:
            return work()
        except Skip as e:
            self.last_error = "skipped: " + str(e)
        except Failure as e:
            self.last_error = str(e)
        return None, None

    def latency(self, url, max_rps):
        """GET on a fixed schedule at 80% of max_rps: wrk's latency distribution."""
        target = 0.8 * max_rps
        summary = self.wrk(url, "get-rate.lua", CONNECTIONS_GET,
                           env={"ZEL_OBJECTS": str(self.objects_get),
                                "ZEL_RATE": f"{target:.1f}",
                                "ZEL_THREADS": str(WRK_THREADS)})
        p50, p99, p999 = (summary["latency_us"][k] for k in ("50", "99", "99.9"))
        return {"latency_p50_us": p50, "latency_p99_us": p99, "latency_p999_us": p999,
                "latency_rate_rps": summary["rps"], "latency_target_rps": target}

    def record_latency(self, counters):
        p50 = counters["latency_p50_us"]
        self.record("server-latency/80pct", "path", p50 * 1e3, {
            "p50_us": p50, "p99_us": counters["latency_p99_us"],
            "p999_us": counters["latency_p999_us"],
            "p99_over_p50": counters["latency_p99_us"] / max(p50, 1e-3),
            "rate_rps": counters["latency_rate_rps"],
            "target_rps": counters["latency_target_rps"]})

    def run_workers(self, db):
        cores = os.cpu_count() or 1
        one = None
        for n in WORKER_COUNTS:
            slug = f"server-workers/{n}"
            if n + WRK_THREADS > cores:
                reason = (f"skipped: {n} workers and {WRK_THREADS} wrk threads need "
                          f"{n + WRK_THREADS} cores, the machine has {cores}")
                self.record(slug, "path", 0, error=reason)
                self.record(slug, "floor", 0, error=reason)
                continue

            def path(workers=n):
                process, url = self.zelhost_server(db, workers=workers)
                try:
                    return self.get_load(url)
                finally:
                    self.stop(process)

            ns, counters = self.measure(slug, "path", path) if (
                n == 1 or self.wanted(slug)) else (None, None)
            if n == 1:
                one = ns
            if ns is None or not self.wanted(slug):
                continue
            if one is None:
                self.record(slug, "floor", 0, error="the 1-worker measure failed")
            else:
                # Linear scaling: one worker's time per request shared by n.
                self.record(slug, "floor", one / n, {"linear_rps": n * 1e9 / one})

    def run_put(self):
        slug = f"server-put/{CONNECTIONS_PUT}"
        if not self.wanted(slug):
            return
        source = self.stored_database(self.objects_get)

        def fresh_copy(name):
            copy = os.path.join(self.work, name)
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(copy + suffix):
                    os.remove(copy + suffix)
            shutil.copyfile(source, copy)
            return copy

        def load(start):
            db = fresh_copy("put.db")
            process, url = start(db)
            try:
                summary = self.wrk(url, "put.lua", CONNECTIONS_PUT,
                                   env={"ZEL_OBJECTS": str(self.objects_get)})
                status, body = http_get(url, "/v1/objects/router-0", self.token)
                if status != 200 or b"put-" not in body:
                    raise Failure(f"a put object was not stored: {status} {body[:200]!r}")
                return 1e9 / summary["rps"], {"rps": summary["rps"]}
            finally:
                self.stop(process)

        self.measure(slug, "path", lambda: load(lambda db: self.zelhost_server(db)))
        self.measure(slug, "floor", lambda: load(lambda db: self.floor_server(db)))

    def run_import(self):
        count = self.objects_get
        slug = f"server-import/{count // 1000}k"
        if not self.wanted(slug):
            return
        document = self.document(count)

        def new_db(name):
            db = os.path.join(self.work, name)
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(db + suffix):
                    os.remove(db + suffix)
            return db

        def path():
            db = new_db("import.db")
            process, url = self.zelhost_server(db)
            try:
                with open(document, "rb") as f:
                    body = f.read()
                started = time.perf_counter()
                status, answer = http_request(url, "POST", "/v1/import", self.token, body,
                                              "application/xml")
                elapsed = time.perf_counter() - started
                if status != 200 or json.loads(answer).get("stored") != count:
                    raise Failure(f"POST /v1/import answered {status} {answer[:300]!r}")
                return elapsed * 1e9, {}
            finally:
                self.stop(process)

        def floor():
            db = new_db("put.db")
            started = time.perf_counter()
            self.zelhost(["--db", db, "put", document], stdout=subprocess.DEVNULL)
            return (time.perf_counter() - started) * 1e9, {}

        self.measure(slug, "path", path)
        self.measure(slug, "floor", floor)

    def run_export(self):
        count = 1000000
        slug = "server-export/1m"
        if not self.wanted(slug):
            return
        try:
            db = self.stored_database(count)
        except Failure as e:
            self.record(slug, "path", 0, error=str(e))
            return
        out = os.path.join(self.work, "export.xml")

        def path():
            process, url = self.zelhost_server(db, name="zelhost-export")
            try:
                peak = [0]
                done = threading.Event()

                def sample():
                    while not done.wait(0.02):
                        peak[0] = max(peak[0], status_kb(process.pid, "VmRSS"))

                sampler = threading.Thread(target=sample)
                sampler.start()
                started = time.perf_counter()
                try:
                    status = http_download(url, "/v1/export", self.token, out)
                finally:
                    elapsed = time.perf_counter() - started
                    done.set()
                    sampler.join()
                if status != 200:
                    raise Failure(f"GET /v1/export answered {status}")
                hwm = status_kb(process.pid, "VmHWM")
                return elapsed * 1e9, {"peak_rss_mb": max(hwm, peak[0]) / 1024,
                                       "bytes": os.path.getsize(out)}
            finally:
                self.stop(process)

        def floor():
            started = time.perf_counter()
            with open(out + ".get", "wb") as f:
                self.zelhost(["--db", db, "get"], stdout=f)
            elapsed = time.perf_counter() - started
            # The same work: the server's export is what zelhost get writes.
            if os.path.exists(out) and file_digest(out) != file_digest(out + ".get"):
                raise Failure("GET /v1/export is not the bytes zelhost get writes")
            return elapsed * 1e9, {"bytes": os.path.getsize(out + ".get")}

        self.measure(slug, "path", path)
        self.measure(slug, "floor", floor)
        for name in (out, out + ".get"):
            if os.path.exists(name):
                os.remove(name)

    def run(self):
        self.run_get()
        self.run_put()
        self.run_import()
        self.run_export()


# -- small HTTP helpers (loopback, bounded by timeouts) ----------------------------------------

def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_request(url, method, target, token, body=None, content_type=None, timeout=600):
    import http.client
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=timeout)
    try:
        headers = {}
        if token:
            headers["Authorization"] = "Bearer " + token
        if content_type:
            headers["Content-Type"] = content_type
        connection.request(method, target, body=body, headers=headers)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def http_get(url, target, token):
    return http_request(url, "GET", target, token, timeout=30)


def http_download(url, target, token, path):
    import http.client
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=600)
    try:
        connection.request("GET", target, headers={"Authorization": "Bearer " + token})
        response = connection.getresponse()
        with open(path, "wb") as f:
            while True:
                chunk = response.read(1 << 20)
                if not chunk:
                    break
                f.write(chunk)
        return response.status
    finally:
        connection.close()


def status_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zelhost", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--floor-server", required=True)
    parser.add_argument("--peer-folder", required=True)
    parser.add_argument("--work", required=True, help="folder of the data kept between runs")
    parser.add_argument("--benchmark_filter", dest="filter", default="")
    parser.add_argument("--benchmark_min_time", default="")
    parser.add_argument("--benchmark_format", default="json")
    args, _ignored = parser.parse_known_args()
    # --quick gives a short minimum time: shorter loads then.
    args.quick = bool(args.benchmark_min_time) and float(
        args.benchmark_min_time.rstrip("sx") or 0) < 0.5
    bench = Bench(args)
    started = time.strftime("%Y-%m-%dT%H:%M:%S%z")
    bench.run()
    json.dump({"context": {"date": started, "num_cpus": os.cpu_count(),
                           "load_avg": list(os.getloadavg()), "executable": sys.argv[0]},
               "benchmarks": bench.results}, sys.stdout, indent=1)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
