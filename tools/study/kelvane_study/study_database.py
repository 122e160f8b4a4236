"""The study database as the tool sees it: which runs it holds, and merging a finished run into
it through kelvane-study-merge, which owns the schema."""
import json
import os
import subprocess

from .study_plan import StudyError

DONE = "done"
FAILED = "failed"
# Exit codes of kelvane-study-merge.
MERGED = 0
RECORDED_FAILED = 1
NOT_FINISHED = 3
# Seconds a batch's merge may take, per run in it.
MERGE_TIMEOUT_PER_RUN = 600


def connect_read_only(path):
    """An SQLite connection that reads the file and never creates it."""
    import sqlite3
    import urllib.parse
    uri = "file:%s?mode=ro" % urllib.parse.quote(os.path.abspath(path))
    return sqlite3.connect(uri, uri=True, timeout=30)


class StudyDatabase:
    def __init__(self, merge_tool, plan):
        self.merge_tool = merge_tool
        self.plan = plan

    def _query(self, sql):
        if not os.path.exists(self.plan.db_path):
            return []
        import sqlite3  # only once there is a file to read: a lighter start for a new study
        try:
            db = connect_read_only(self.plan.db_path)
            try:
                return db.execute(sql).fetchall()
            finally:
                db.close()
        except sqlite3.DatabaseError as error:
            raise StudyError("%s: %s" % (self.plan.db_path, error)) from None

    def check_study(self):
        """Refuses a database that holds another study, naming both."""
        try:
            rows = self._query("SELECT name FROM study")
        except StudyError:
            if not self._query("SELECT name FROM sqlite_master WHERE name = 'study'"):
                raise StudyError("%s: not a study database" % self.plan.db_path) from None
            raise
        if rows and rows[0][0] != self.plan.study:
            raise StudyError("%s holds study '%s', not '%s'"
                             % (self.plan.db_path, rows[0][0], self.plan.study))

    def statuses(self):
        """{run number: "done" or "failed"} of the runs the database knows."""
        if not self._query("SELECT name FROM sqlite_master WHERE name = 'study_run'"):
            return {}
        return dict(self._query("SELECT run, status FROM study_run"))

    def notice(self, run, **fields):
        """A line of the merge tool's input for the run, with the given fields added."""
        line = {"run": run.number, "record": run.record_file,
                "log": self.plan.log_file(run.number),
                "params": [[name, str(value)] for name, value in run.params()]}
        line.update(fields)
        return json.dumps(line)

    def write_batch(self, items, final=False):
        """A batch file for the merge tool, of (run, exit code or None) pairs; the caller
        removes it."""
        import tempfile  # only here: a lighter start for `run`
        with tempfile.NamedTemporaryFile("w", encoding="utf-8", prefix="merge-", suffix=".jsonl",
                                         dir=self.plan.log_dir, delete=False) as out:
            for run, exit_code in items:
                fields = {} if exit_code is None else {"exit_code": exit_code}
                if final:
                    fields["final"] = True
                out.write(self.notice(run, **fields) + "\n")
            return out.name

    def follow_command(self):
        """The merge tool's command that merges each run as a line on its standard input
        reports its end."""
        return [self.merge_tool, "--db", self.plan.db_path, "--study", self.plan.study,
                "--follow"]

    @staticmethod
    def latest_attempt(record_file):
        """The id of the record's latest run, 0 when there is none; a file that is not a run
        database counts as none (the run itself says what is wrong with it)."""
        if not os.path.exists(record_file):
            return 0
        import sqlite3  # only for a record that exists: a lighter start for a new study
        try:
            db = connect_read_only(record_file)
            try:
                return db.execute("SELECT coalesce(max(id), 0) FROM run").fetchone()[0]
            finally:
                db.close()
        except sqlite3.DatabaseError:
            return 0

    def batch_command(self, batch_file):
        """The merge tool's command for every run of a batch file, in one process."""
        return [self.merge_tool, "--db", self.plan.db_path, "--study", self.plan.study,
                "--batch", batch_file]

    @staticmethod
    def batch_outcomes(runs, returncode, text):
        """{run number: the merge tool's exit code for it}, or StudyError when the batch
        could not be merged."""
        outcomes = {}
        messages = []
        for line in text.splitlines():
            words = line.split()
            if len(words) == 2 and all(word.isdigit() for word in words):
                outcomes[int(words[0])] = int(words[1])
            elif line.strip():
                messages.append(line.strip())
        if returncode != MERGED:
            raise StudyError("\n".join(messages) or "merging runs %s failed"
                             % ", ".join(str(run.number) for run in runs))
        missing = [run.number for run in runs if outcomes.get(run.number) not in
                   (MERGED, RECORDED_FAILED, NOT_FINISHED)]
        if missing:
            raise StudyError("the merge gave no outcome for runs %s: %s"
                             % (", ".join(map(str, missing)), "\n".join(messages)))
        return outcomes

    def merge_all(self, runs, final=False):
        """Merges the runs' records in one process, one transaction per run; returns
        {run number: the merge tool's exit code for it}."""
        if not runs:
            return {}
        batch_file = self.write_batch([(run, None) for run in runs], final)
        try:
            done = subprocess.run(self.batch_command(batch_file), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, check=False,
                                  timeout=MERGE_TIMEOUT_PER_RUN * len(runs))
        finally:
            os.remove(batch_file)
        return self.batch_outcomes(runs, done.returncode, done.stdout)
