"""The study database as the tool sees it: which runs it holds, and merging a finished run into
it through kelvane-study-merge, which owns the schema."""
import os
import sqlite3
import subprocess

from .study_plan import StudyError

DONE = "done"
FAILED = "failed"
# Exit codes of kelvane-study-merge.
MERGED = 0
RECORDED_FAILED = 1
NOT_FINISHED = 3
MERGE_TIMEOUT = 600


class StudyDatabase:
    def __init__(self, merge_tool, plan):
        self.merge_tool = merge_tool
        self.plan = plan

    def _query(self, sql):
        if not os.path.exists(self.plan.db_path):
            return []
        try:
            db = sqlite3.connect("file:%s?mode=ro" % self.plan.db_path, uri=True, timeout=30)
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

    def merge_command(self, run, exit_code=None, final=False):
        """The merge tool's command for one run: its record, or that it failed."""
        command = [self.merge_tool, "--db", self.plan.db_path, "--study", self.plan.study,
                   "--run", str(run.number), "--record", run.record_file,
                   "--log", self.plan.log_file(run.number)]
        for name, value in run.params():
            command += ["--param", "%s=%s" % (name, value)]
        if exit_code is not None:
            command += ["--exit-code", str(exit_code)]
        if final:
            command.append("--final")
        return command

    @staticmethod
    def outcome(run, returncode, error_text):
        """The merge tool's exit code, or StudyError when it could not merge at all."""
        if returncode not in (MERGED, RECORDED_FAILED, NOT_FINISHED):
            raise StudyError(error_text.strip() or "merging run %d failed" % run.number)
        return returncode

    def merge(self, run, exit_code=None, final=False):
        """Merges one run's record (or records it failed); returns the merge tool's exit code."""
        done = subprocess.run(self.merge_command(run, exit_code, final), capture_output=True,
                              text=True, timeout=MERGE_TIMEOUT, check=False)
        return self.outcome(run, done.returncode, done.stderr)
