#!/usr/bin/python3
"""Study benchmark: 16 batch runs of the 88-node demo by kelvane-study at -j 1 and at -j N,
beside the same runs started bare by xargs and the host's own ceiling (a CPU-bound loop of
about one run's length, 16 copies one at a time and N at a time), and the same 16 runs as a
Slurm job array on a single-node cluster started here (skipped with the reason when none can
start). Prints one figure per line for bench/run-all.sh."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

RUNS = 16
# Coarser than the default 0.2 s, so a run is mostly simulation and the merges (one at a time)
# stay a small part of the wall time.
RECORD_INTERVAL = 2
SIM_SECONDS = 1800
COMMAND_TIMEOUT = 1800
# Work of one copy of the host's ceiling loop: about one run's wall time alone (0.2-0.35 s).
SPIN_ITERATIONS = 400_000_000
JOBS_TIMEOUT = 1800.0

STUDY_INI = """\
[General]
network = {network}
scheduler-class = cFastScheduler
sim-time-limit = {seconds}
record-interval = {interval}

[Study Bench]
repeat = {runs}
record-file = runs/{{study}}-{{run}}.db
"""


def parallel_jobs(cores):
    """The most runs at once, not above the cores, that split 16 runs into equal waves, so the
    ideal speed-up is exactly N."""
    return max(n for n in (1, 2, 4, 8, 16) if n <= cores)


def write_study(folder, source):
    with open(os.path.join(folder, "bench.ini"), "w", encoding="utf-8") as out:
        out.write(STUDY_INI.format(network=os.path.join(source, "networks", "demo.toml"),
                                   seconds=SIM_SECONDS, runs=RUNS, interval=RECORD_INTERVAL))
    return os.path.join(folder, "bench.ini")


def timed(command, cwd, env=None):
    start = time.monotonic()
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=COMMAND_TIMEOUT)
    if done.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(command), done.stderr))
    return time.monotonic() - start, done.stdout


def local_run(tool, source, jobs):
    with tempfile.TemporaryDirectory() as folder:
        ini = write_study(folder, source)
        seconds, _out = timed([tool, "run", "-f", ini, "-s", "Bench", "-j", str(jobs)], folder)
        return seconds


def xargs_timed(command, lines, cwd, jobs):
    """Wall time of `command` started once per line by xargs -P `jobs`, the line's word as its
    last argument, its output dropped."""
    start = time.monotonic()
    subprocess.run(["xargs", "-P", str(jobs), "-n", "1", *command], input="\n".join(lines),
                   text=True, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=COMMAND_TIMEOUT)
    return time.monotonic() - start


def xargs_run(build, source, jobs):
    """The same runs started by xargs -P, without the runner's bookkeeping or merges: what the
    machine itself gives at that parallelism right now."""
    with tempfile.TemporaryDirectory() as folder:
        ini = write_study(folder, source)
        command = [os.path.join(build, "kelvane-earth"), "-f", ini, "-s", "Bench", "-u",
                   "cmdline", "--run"]
        return xargs_timed(command, [str(n) for n in range(RUNS)], folder, jobs)


def spin_run(build, jobs):
    """16 copies of the CPU-bound loop, `jobs` at a time: the host's ceiling, without our code."""
    return xargs_timed([os.path.join(build, "bench_cpu_spin")], [str(SPIN_ITERATIONS)] * RUNS,
                       build, jobs)


def slurm_run(tool, source, jobs):
    sys.path.insert(0, os.path.join(source, "tests", "cluster"))
    from slurm_cluster import SlurmCluster, why_not_available
    reason = why_not_available()
    if reason:
        print("slurm: skipped (%s)" % reason)
        return None
    with SlurmCluster() as cluster, tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o755)
        # The controller starts nothing in its first seconds: a first job waits that out.
        warm = cluster.run("sbatch", "--parsable", "--chdir", folder, "--output", "/dev/null",
                           "--wrap", "true", check=True).stdout.strip()
        cluster.wait_for_jobs([warm], JOBS_TIMEOUT)
        ini = write_study(folder, source)
        start = time.monotonic()
        _seconds, out = timed([tool, "submit", "--slurm", "-f", ini, "-s", "Bench",
                               "--max-parallel", str(jobs)], folder, cluster.env)
        words = out.split()
        cluster.wait_for_jobs([words[3], words[-1]], JOBS_TIMEOUT)
        return time.monotonic() - start


def main():
    build, source = (os.path.abspath(path) for path in sys.argv[1:3])
    tool = os.path.join(build, "kelvane-study")
    cores = len(os.sched_getaffinity(0))
    jobs = parallel_jobs(cores)
    one = local_run(tool, source, 1)
    many = local_run(tool, source, jobs)
    bare = xargs_run(build, source, jobs)
    bare_one = xargs_run(build, source, 1)
    spin_one = spin_run(build, 1)
    spin_many = spin_run(build, jobs)
    print("cores: %d" % cores)
    print("runs: %d of %d simulated seconds, 88-node demo, batch, recording every %g s"
          % (RUNS, SIM_SECONDS, RECORD_INTERVAL))
    print("jobs: %d" % jobs)
    print("wall -j 1: %.2f s" % one)
    print("wall -j %d: %.2f s" % (jobs, many))
    print("wall xargs -P %d, no merges: %.2f s" % (jobs, bare))
    print("wall xargs -P 1, no merges: %.2f s" % bare_one)
    print("wall cpu spin x %d, -P 1: %.2f s" % (RUNS, spin_one))
    print("wall cpu spin x %d, -P %d: %.2f s" % (RUNS, jobs, spin_many))
    print("speed-up: %.2f (goal >= %.1f)" % (one / many, 0.8 * jobs))
    print("bare runs' speed-up, xargs -P 1 over -P %d: %.2f" % (jobs, bare_one / bare))
    print("host ceiling, cpu spin -P 1 over -P %d: %.2f" % (jobs, spin_one / spin_many))
    print("load average: %.2f" % os.getloadavg()[0])
    if shutil.which("sbatch"):
        slurm = slurm_run(tool, source, jobs)
        if slurm is not None:
            print("wall slurm array %%%d + merge job: %.2f s" % (jobs, slurm))
            print("slurm overhead per run: %.3f s" % ((slurm - many) / RUNS))


if __name__ == "__main__":
    main()
