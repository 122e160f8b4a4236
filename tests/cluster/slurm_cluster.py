"""A single-node Slurm cluster of its own for a test: munged, slurmctld and slurmd started from a
generated slurm.conf in a temporary folder, on free ports, and stopped by their PIDs."""
import os
import shutil
import socket
import subprocess
import tempfile
import time

# Exit code that tells ctest the test was skipped (it says why on standard output).
SKIP = 77
START_TIMEOUT = 60.0
STOP_TIMEOUT = 30.0
COMMAND_TIMEOUT = 60
POLL_SECONDS = 0.05
DAEMONS = ("mungekey", "munged", "slurmctld", "slurmd", "sbatch", "squeue", "scontrol", "sinfo",
           "scancel")

SLURM_CONF = """\
ClusterName={cluster}
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort={ctlport}
SlurmdPort={dport}
SlurmUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={dir}/munge.sock
StateSaveLocation={dir}/state
SlurmdSpoolDir={dir}/spool
SlurmctldPidFile={dir}/slurmctld.pid
SlurmdPidFile={dir}/slurmd.pid
SlurmctldLogFile={dir}/slurmctld.log
SlurmdLogFile={dir}/slurmd.log
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MailProg=/bin/true
SchedulerParameters=batch_sched_delay=0
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc={dir}/jobcomp.txt
MinJobAge=3600
KillWait=2
ReturnToService=2
NodeName=localhost NodeAddr=127.0.0.1 CPUs={cpus} State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
"""


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def why_not_available():
    """The reason a cluster cannot start here, or None."""
    if os.geteuid() != 0:
        return "the daemons need root (munged's key and slurmd's job steps)"
    missing = [name for name in DAEMONS if not shutil.which(name)]
    if missing:
        return "not installed: %s (Debian packages slurm-wlm and munge)" % ", ".join(missing)
    return None


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(POLL_SECONDS)
    raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))


class SlurmCluster:
    """with SlurmCluster() as cluster: ... cluster.env has SLURM_CONF for the clients."""

    def __init__(self, cpus=None):
        self.cpus = cpus or os.cpu_count()
        self.dir = tempfile.mkdtemp(prefix="kv-slurm-")
        os.chmod(self.dir, 0o755)  # munged refuses a socket folder others cannot enter
        self.conf = os.path.join(self.dir, "slurm.conf")
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        self.processes = []

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *_exc):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def _start(self):
        for sub in ("state", "spool"):
            os.makedirs(os.path.join(self.dir, sub))
        with open(self.conf, "w", encoding="utf-8") as out:
            out.write(SLURM_CONF.format(cluster="kv%d" % os.getpid(), ctlport=free_port(),
                                        dport=free_port(), dir=self.dir, cpus=self.cpus))
        key = os.path.join(self.dir, "munge.key")
        subprocess.run(["mungekey", "-c", "-k", key], check=True, capture_output=True,
                       timeout=COMMAND_TIMEOUT)
        self._daemon("munged", ["munged", "-F", "-S", os.path.join(self.dir, "munge.sock"),
                                "--key-file=" + key,
                                "--pid-file=" + os.path.join(self.dir, "munged.pid"),
                                "--seed-file=" + os.path.join(self.dir, "munged.seed")])
        wait_until(lambda: os.path.exists(os.path.join(self.dir, "munge.sock")), START_TIMEOUT,
                   "munged's socket")
        self._daemon("slurmctld", ["slurmctld", "-D"])
        self._daemon("slurmd", ["slurmd", "-D"])
        wait_until(self._node_idle, START_TIMEOUT, "the node to become idle")

    def _daemon(self, name, command):
        log = open(os.path.join(self.dir, name + ".out"), "wb")
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=self.env,
                                   stdin=subprocess.DEVNULL)
        log.close()
        self.processes.append((name, process))

    def _node_idle(self):
        for name, process in self.processes:
            if process.poll() is not None:
                raise AssertionError("%s ended at start-up: %s" % (name, self.log(name)))
        return self.run("sinfo", "-h", "-o", "%T").stdout.strip() == "idle"

    def run(self, *command, check=False):
        return subprocess.run(list(command), capture_output=True, text=True, env=self.env,
                              timeout=COMMAND_TIMEOUT, check=check)

    def log(self, name):
        try:
            with open(os.path.join(self.dir, name + ".out"), encoding="utf-8",
                      errors="replace") as source:
                return source.read()[-2000:]
        except OSError:
            return ""

    def wait_for_jobs(self, job_ids, timeout):
        """Waits until Slurm lists none of the jobs as pending, running or completing."""
        ids = ",".join(job_ids)
        wait_until(lambda: not self.run("squeue", "-h", "-j", ids).stdout.strip(), timeout,
                   "jobs %s to end" % ids)

    def stop(self):
        """Cancels what is left, then ends slurmd and slurmctld, then munged."""
        names = dict(self.processes)
        if "slurmctld" in names and names["slurmctld"].poll() is None:
            self.run("scancel", "--full", "-u", "root")
            try:
                wait_until(lambda: not self.run("squeue", "-h").stdout.strip(), STOP_TIMEOUT,
                           "the cancelled jobs")
            except AssertionError:
                pass  # the daemons are ended below all the same
        for group in (("slurmd", "slurmctld"), ("munged",)):
            running = [names[n] for n in group if n in names and names[n].poll() is None]
            for process in running:
                process.terminate()
            for process in running:
                try:
                    process.wait(timeout=STOP_TIMEOUT)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes = []
