"""Prints how late the real-time scheduler delivers events of the demo network, with the window
and on the command line. A probe module added to the demo measures its own events:
  instant-start: period 0.2 s, first in the network, so its event opens every instant of the
                 demo's nodes: it is late by whatever ran in the gap before (a refresh, say);
  every-10ms:    period 0.01 s, a busier model with gaps of 10 ms.
Run: python3 tests/gui/bench_lateness.py [seconds per run]   (needs a build and Xvfb)."""
import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import guitest  # noqa: E402

PROBE = """
[[submodule]]
name = "latenessProbe"
type = "LatenessProbe"
[submodule.parameters]
period = {period}
warmup = 2.0
"""
PROBES = {"instant-start": (0.2, True), "every-10ms": (0.01, False)}


def demo_with_probe(folder, port, period, first):
    with open(os.path.join(guitest.SOURCE_DIR, "networks", "demo.toml")) as f:
        network = f.read()
    probe = PROBE.format(period=period)
    if first:
        head, tail = network.split("\n[[submodule]]", 1)
        network = head + probe + "\n[[submodule]]" + tail
    else:
        network += probe
    with open(os.path.join(folder, "demo_probe.toml"), "w") as f:
        f.write(network)
    ini = os.path.join(folder, "demo_probe.ini")
    with open(ini, "w") as f:
        f.write("[General]\nnetwork = demo_probe.toml\nscheduler-class = cSocketRTScheduler\n"
                f"socketrtscheduler-port = {port}\nseed-set = 1\ncmdline-log = false\n")
    return ini


def measure(display, interface, period, first, seconds):
    with tempfile.TemporaryDirectory() as folder:
        ini = demo_with_probe(folder, guitest.free_port(), period, first)
        report = os.path.join(folder, "report")
        run = guitest.GuiRun(display, ["-u", interface, "-f", ini], exe=guitest.TEST_EXE,
                             env={"KV_PROBE_REPORT": report, "KV_GUI_DUMP": ""})
        time.sleep(seconds)
        run.process.send_signal(signal.SIGTERM)
        run.wait_exit(30)
        run.kill()
        with open(report) as f:
            return f.read().strip()


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20
    xvfb = guitest.Xvfb()
    try:
        for probe, (period, first) in PROBES.items():
            for interface in ("cmdline", "gui"):
                result = measure(xvfb.display, interface, period, first, seconds)
                print(f"{probe:14s} {interface:8s} {result}", flush=True)
    finally:
        xvfb.stop()


if __name__ == "__main__":
    main()
