#!/usr/bin/env python3
"""Requests per second for "/snapshot.kml" of 100 providers, beside nginx serving the same bytes."""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

NGINX_CONF = """worker_processes 1;
daemon off;
master_process on;
pid {tmp}/nginx.pid;
error_log {tmp}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    types {{ application/vnd.google-earth.kml+xml kml; }}
    server {{
        listen 127.0.0.1:{port};
        root {tmp}/www;
    }}
}}
"""


def fetch(port, path):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(f"GET {path} HTTP/1.0\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return head, body


def ab(port, requests):
    out = subprocess.run(["ab", "-q", "-n", str(requests), "-c", "1",
                          f"http://127.0.0.1:{port}/snapshot.kml"],
                         capture_output=True, text=True, check=True).stdout
    failed = int(re.search(r"Failed requests:\s+(\d+)", out).group(1))
    rate = float(re.search(r"Requests per second:\s+([\d.]+)", out).group(1))
    length = int(re.search(r"Document Length:\s+(\d+)", out).group(1))
    return rate, failed, length


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--server", required=True, help="the benchmark server program")
    parser.add_argument("-n", type=int, default=3000, help="requests per round")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    for tool in ("ab", "nginx"):
        if not shutil.which(tool) and not os.path.exists(f"/usr/sbin/{tool}"):
            sys.exit(f"{tool} is missing: apt-get install -y apache2-utils nginx")

    tmp = tempfile.mkdtemp(prefix="kv-bench-http-")
    os.chmod(tmp, 0o755)
    ours_port, nginx_port = e2e.free_port(), e2e.free_port()
    ours = subprocess.Popen([args.server, str(ours_port)], stdout=subprocess.PIPE, text=True)
    nginx = None
    try:
        e2e.wait_for_port(ours_port, ours)
        _, body = fetch(ours_port, "/snapshot.kml")
        os.makedirs(f"{tmp}/www", mode=0o755)
        with open(f"{tmp}/www/snapshot.kml", "wb") as f:
            f.write(body)
        os.chmod(f"{tmp}/www/snapshot.kml", 0o644)
        with open(f"{tmp}/nginx.conf", "w") as f:
            f.write(NGINX_CONF.format(tmp=tmp, port=nginx_port))
        nginx_exe = shutil.which("nginx") or "/usr/sbin/nginx"
        nginx = subprocess.Popen([nginx_exe, "-p", tmp, "-c", f"{tmp}/nginx.conf"],
                                 stderr=subprocess.DEVNULL)
        e2e.wait_for_port(nginx_port, nginx)
        _, nginx_body = fetch(nginx_port, "/snapshot.kml")
        if nginx_body != body:
            sys.exit("nginx does not serve the same bytes")

        ab(ours_port, 200)
        ab(nginx_port, 200)
        ours_rates, nginx_rates = [], []
        for _ in range(args.rounds):
            rate, failed, length = ab(ours_port, args.n)
            ours_rates.append(rate)
            if failed or length != len(body):
                sys.exit(f"our server: {failed} failed requests, length {length}")
            rate, failed, _ = ab(nginx_port, args.n)
            nginx_rates.append(rate)
        ours_best, nginx_best = max(ours_rates), max(nginx_rates)
        print(f"snapshot: {len(body)} bytes, 100 providers of 3072 bytes, "
              f"ab -n {args.n} -c 1, best of {args.rounds} rounds")
        print(f"KmlHttpServer: {ours_best:9.1f} requests/s  (rounds: "
              + ", ".join(f"{r:.1f}" for r in ours_rates) + ")")
        print(f"nginx:         {nginx_best:9.1f} requests/s  (rounds: "
              + ", ".join(f"{r:.1f}" for r in nginx_rates) + ")")
        print(f"ratio:         {ours_best / nginx_best:9.2f}  (target >= 0.80)")
    finally:
        ours.send_signal(signal.SIGTERM)
        try:
            out, _ = ours.communicate(timeout=20)
            print("model events while serving: " + out.strip())
        except subprocess.TimeoutExpired:
            ours.kill()
            ours.communicate()
            print("the benchmark server did not stop on SIGTERM")
        if nginx:
            nginx.send_signal(signal.SIGQUIT)
            nginx.wait(timeout=20)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
