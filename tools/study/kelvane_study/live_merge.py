"""The merge process that follows the runner (kelvane-study-merge --follow): told when each
run has ended, it merges the run while the others run and reports its outcome once its merge
is committed."""
import os
import subprocess

from .study_plan import StudyError

# The merge's own messages, beside the runs' logs (merge.log is the Slurm merge job's).
LOG_NAME = "live-merge.log"

READ_CHUNK = 1 << 16


class LiveMerge:
    def __init__(self, database, ending_with_runner):
        self.database = database
        self.errors = open(os.path.join(database.plan.log_dir, LOG_NAME), "w+b")
        self.process = subprocess.Popen(ending_with_runner(database.follow_command()),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.errors)
        self.fd = self.process.stdout.fileno()
        self.waiting = {}  # run number: (run, exit code) of the runs ended, not yet merged
        self.partial = b""

    def ended(self, run, exit_code, attempt):
        """`attempt`: which of the record's runs is the run's ({"record_run": ID} or
        {"started_after": ID})."""
        self.waiting[run.number] = (run, exit_code)
        self._send(self.database.notice(run, exit_code=exit_code, **attempt))

    def outcomes(self):
        """[(run, exit code, the merge tool's exit code for it)] of the merges committed since
        the last call; call when its output is readable."""
        data = os.read(self.fd, READ_CHUNK)
        if not data:
            self._failed()
        self.partial += data
        *lines, self.partial = self.partial.split(b"\n")
        merged = []
        for line in lines:
            words = line.split()
            if len(words) != 2 or not all(word.isdigit() for word in words):
                continue
            run, exit_code = self.waiting.pop(int(words[0]), (None, None))
            if run is not None:
                merged.append((run, exit_code, int(words[1])))
        return merged

    def no_more_runs(self):
        """Ends the merge's input: it merges the runs it was told of, then closes the study
        database and ends."""
        if not self.process.stdin.closed:
            self.process.stdin.close()

    def close(self):
        """No more runs: waits until the merge process has ended."""
        self.no_more_runs()
        while self.process.stdout.read(READ_CHUNK):
            pass
        if self.process.wait() != 0:
            self._failed()
        self.errors.close()

    def _send(self, line):
        try:
            self.process.stdin.write(line.encode("utf-8") + b"\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            self._failed()

    def _failed(self):
        self.process.wait()
        self.errors.seek(0)
        text = self.errors.read().decode("utf-8", "replace").strip()
        raise StudyError(text or "the merge process ended with %d" % self.process.returncode)
