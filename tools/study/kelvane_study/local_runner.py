"""Runs the runs of a study as separate processes, N at a time, each with its own log file,
and merges them into the study database while the others run: one merge process (the database
has one writer) merges each run as it ends."""
import os
import select
import signal
import subprocess
from collections import deque

from .live_merge import LiveMerge
from .progress_bar import ProgressBar
from .study_database import DONE, FAILED, MERGED

# How often the progress bar is redrawn while no process ends.
POLL_SECONDS = 1.0
# Exit codes of the runner.
ALL_SUCCEEDED = 0
SOME_FAILED = 1


def find_program(name):
    """The program's path on PATH, looked up once rather than by every start (each start would
    try every folder of PATH in turn); the bare name when it is not found, so that the start
    reports it."""
    for folder in os.environ.get("PATH", os.defpath).split(os.pathsep):
        path = os.path.join(folder or os.curdir, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return name


SETPRIV = find_program("setpriv")


def ending_with_runner(command):
    """The command, started so that it ends when the runner dies, even by SIGKILL: a resumed
    study never has two processes writing the same run. setpriv (util-linux) sets
    PR_SET_PDEATHSIG and runs the command in its place; done by a preexec function instead,
    Python would fork itself for each start rather than vfork, some milliseconds a run."""
    return [SETPRIV, "--pdeathsig", "TERM", "--", *command]


class Child:
    """A process of the runner, watched through a pidfd; `attempt` says which of its record's
    runs it records (the merge's "record_run" or "started_after")."""

    def __init__(self, command, run, output, attempt):
        self.run = run
        self.output = output
        self.attempt = attempt
        self.process = subprocess.Popen(ending_with_runner(command), stdin=subprocess.DEVNULL,
                                        stdout=output, stderr=subprocess.STDOUT)
        self.fd = os.pidfd_open(self.process.pid)

    def reap(self):
        """The exit code and the output file, read from the start."""
        os.close(self.fd)
        code = self.process.wait()
        self.output.seek(0)
        return code


class LocalRunner:
    def __init__(self, plan, database, jobs):
        self.plan = plan
        self.database = database
        self.jobs = jobs
        self.running = {}  # pidfd: Child of a run
        self.merge = None  # the LiveMerge
        self.done = 0
        self.failed = 0
        self.statuses = {}  # run number: DONE or FAILED, of the runs merged here
        self.stop_signal = None

    def run(self, numbers):
        """Runs the given runs; returns the exit code."""
        os.makedirs(self.plan.log_dir, exist_ok=True)
        pending = deque(numbers)
        bar = ProgressBar(len(pending), self.jobs)
        previous = {sig: signal.signal(sig, self._on_signal)
                    for sig in (signal.SIGINT, signal.SIGTERM)}
        try:
            if pending:
                self._start_runs(pending)
                # Started after the first runs, so that its start overlaps theirs.
                self.merge = LiveMerge(self.database, ending_with_runner)
            while (pending and not self.stop_signal) or self.running or self.busy_merging():
                self._start_runs(pending)
                if self.merge and not self.running:
                    # No run is left to report: the merge closes the study database as soon as
                    # it has merged the last one, not once the runner has read its outcome.
                    self.merge.no_more_runs()
                bar.draw(self.done, self.failed, len(self.running))
                self._wait(bar)
            if self.merge:
                self.merge.close()
            bar.draw(self.done, self.failed, 0, force=True)
        finally:
            bar.finish()
            for sig, handler in previous.items():
                signal.signal(sig, handler)
        if self.stop_signal:
            return 128 + self.stop_signal
        return ALL_SUCCEEDED if self.failed == 0 else SOME_FAILED

    def busy_merging(self):
        return self.merge is not None and bool(self.merge.waiting)

    def _on_signal(self, signum, _frame):
        # The runs get the signal too (same process group on a terminal); tell them anyway,
        # for a runner stopped by kill. Merges of finished runs are let finish.
        self.stop_signal = signum
        for child in self.running.values():
            if child.process.poll() is None:
                child.process.send_signal(signal.SIGTERM)

    def _start_runs(self, pending):
        while pending and len(self.running) < self.jobs and not self.stop_signal:
            self._start(self.plan.run(pending.popleft()))

    def _start(self, run):
        # A new record gets the run under its study number, so that the merge can copy its
        # tables whole; a record that holds earlier attempts gets it as its next run.
        if os.path.exists(run.record_file):
            attempt = {"started_after": self.database.latest_attempt(run.record_file)}
            options = []
        else:
            attempt = {"record_run": run.number}
            options = ["--record-run-id=%d" % run.number]
        log = open(self.plan.log_file(run.number), "wb")
        child = Child(self.plan.command_of(run.number, *options), run, log, attempt)
        self.running[child.fd] = child

    def _wait(self, bar):
        fds = list(self.running) + ([self.merge.fd] if self.merge else [])
        if not fds:
            return
        ready, _, _ = select.select(fds, [], [], POLL_SECONDS)
        for fd in ready:
            if self.merge is not None and fd == self.merge.fd:
                self._merged(bar)
            else:
                child = self.running.pop(fd)
                exit_code = child.reap()
                child.output.close()
                # Stopped by us: neither done nor failed, a later run does it again.
                if not self.stop_signal:
                    self.merge.ended(child.run, exit_code, child.attempt)

    def _merged(self, bar):
        for run, exit_code, outcome in self.merge.outcomes():
            self.statuses[run.number] = DONE if outcome == MERGED else FAILED
            if outcome == MERGED:
                self.done += 1
                continue
            self.failed += 1
            bar.message("run %d failed (exit code %d): %s"
                        % (run.number, exit_code, self.plan.log_file(run.number)))
