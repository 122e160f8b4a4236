"""Runs the runs of a study as separate processes, N at a time, each with its own log file,
and merges each one into the study database as it finishes."""
import ctypes
import os
import select
import signal
import subprocess

from .progress_bar import ProgressBar
from .study_database import MERGED

# prctl(PR_SET_PDEATHSIG): a run ends when the runner dies, even by SIGKILL, so a resumed
# study never has two processes writing the same run.
PR_SET_PDEATHSIG = 1
# How often the progress bar is redrawn while no run ends.
POLL_SECONDS = 1.0
# Exit codes of the runner.
ALL_SUCCEEDED = 0
SOME_FAILED = 1


def end_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class LocalRunner:
    def __init__(self, plan, database, jobs):
        self.plan = plan
        self.database = database
        self.jobs = jobs
        self.running = {}  # pidfd: (run, process, log file)
        self.done = 0
        self.failed = 0
        self.stop_signal = None

    def run(self, numbers):
        """Runs the given runs; returns the exit code."""
        os.makedirs(self.plan.log_dir, exist_ok=True)
        pending = list(numbers)
        bar = ProgressBar(len(pending), self.jobs)
        previous = {sig: signal.signal(sig, self._on_signal)
                    for sig in (signal.SIGINT, signal.SIGTERM)}
        try:
            while (pending and not self.stop_signal) or self.running:
                while pending and len(self.running) < self.jobs and not self.stop_signal:
                    self._start(self.plan.run(pending.pop(0)))
                bar.draw(self.done, self.failed, len(self.running))
                self._wait_for_one(bar)
            bar.draw(self.done, self.failed, 0, force=True)
        finally:
            bar.finish()
            for sig, handler in previous.items():
                signal.signal(sig, handler)
        if self.stop_signal:
            return 128 + self.stop_signal
        return ALL_SUCCEEDED if self.failed == 0 else SOME_FAILED

    def _on_signal(self, signum, _frame):
        # The runs get the signal too (same process group on a terminal); tell them anyway,
        # for a runner stopped by kill.
        self.stop_signal = signum
        for _run, process, _log in self.running.values():
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)

    def _start(self, run):
        log = open(self.plan.log_file(run.number), "wb")
        process = subprocess.Popen(self.plan.command_of(run.number), stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT,
                                   preexec_fn=end_with_parent)
        self.running[os.pidfd_open(process.pid)] = (run, process, log)

    def _wait_for_one(self, bar):
        if not self.running:
            return
        try:
            ready, _, _ = select.select(list(self.running), [], [], POLL_SECONDS)
        except InterruptedError:
            return
        for fd in ready:
            run, process, log = self.running.pop(fd)
            os.close(fd)
            exit_code = process.wait()
            log.close()
            self._finished(run, exit_code, bar)

    def _finished(self, run, exit_code, bar):
        if self.stop_signal:
            return  # stopped by us: neither done nor failed, a later run does it again
        if self.database.merge(run, exit_code=exit_code) == MERGED:
            self.done += 1
            return
        self.failed += 1
        bar.message("run %d failed (exit code %d): %s"
                    % (run.number, exit_code, self.plan.log_file(run.number)))
