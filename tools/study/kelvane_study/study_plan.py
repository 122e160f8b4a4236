"""The runs of a study as the simulation program lists them, and where their files go."""
import os
import subprocess

RECORD_FILE = "record-file"
REPETITION = "repetition"
SEED = "seed-set"
LIST_TIMEOUT = 120
# Where the study database goes by default, in the current folder; the sources keep a folder
# named results/ of their own (the results library), so data stays out of it.
RESULTS_FOLDER = "runs"


class StudyError(Exception):
    """Bad input to the tool: the message says what and where; the tool exits 2."""


class StudyRun:
    # A plain class: dataclasses would cost the tool's start some milliseconds of imports.
    def __init__(self, number):
        self.number = number
        self.values = []  # [(name, value)] of the variables
        self.repetition = 0
        self.seed = 0
        self.record_file = ""

    def params(self):
        """(name, value) rows of the study database's param table."""
        return self.values + [(REPETITION, str(self.repetition))]


def parse_listing_line(line):
    """One line of --list-runs: the number, then NAME=VALUE fields separated by tabs."""
    number, *fields = line.split("\t")
    run = StudyRun(int(number))
    for text in fields:
        name, _, value = text.partition("=")
        if name == REPETITION:
            run.repetition = int(value)
        elif name == SEED:
            run.seed = int(value)
        elif name == RECORD_FILE:
            run.record_file = value
        else:
            run.values.append((name, value))
    return run


class StudyPlan:
    """A study of a configuration file: its runs and the paths of its results."""

    def __init__(self, earth, config_file, study, db_path=None):
        self.earth = os.path.abspath(earth)
        self.config_file = os.path.abspath(config_file)
        self.study = study
        self.db_path = os.path.abspath(db_path or os.path.join(RESULTS_FOLDER, study + ".db"))
        base = self.db_path[:-3] if self.db_path.endswith(".db") else self.db_path
        self.log_dir = base + ".logs"
        self.slurm_dir = base + ".slurm"
        self.runs = self._list_runs()

    def _list_runs(self):
        if not os.path.isfile(self.config_file):
            raise StudyError("%s: no such configuration file" % self.config_file)
        done = subprocess.run(self.run_command("--list-runs"), capture_output=True, text=True,
                              timeout=LIST_TIMEOUT, check=False)
        if done.returncode != 0:
            raise StudyError(done.stderr.strip() or "listing the runs failed")
        runs = [parse_listing_line(line) for line in done.stdout.splitlines() if line]
        self._check_record_files(runs)
        return runs

    def _check_record_files(self, runs):
        seen = {}
        for run in runs:
            if not run.record_file:
                raise StudyError("%s: study '%s' records nothing: set record-file in [Study %s],"
                                 " for example runs/{study}-{run}.db"
                                 % (self.config_file, self.study, self.study))
            if run.record_file in seen:
                raise StudyError("%s: runs %d and %d of study '%s' record into the same file %s:"
                                 " put {run} in record-file" % (self.config_file,
                                                                seen[run.record_file],
                                                                run.number, self.study,
                                                                run.record_file))
            seen[run.record_file] = run.number

    def run_command(self, *selection):
        """The command line of the simulation program for this study."""
        return [self.earth, "-f", self.config_file, "-s", self.study, *selection]

    def command_of(self, run_number, *options):
        """The command that runs one run, the same locally and on a cluster, with the given
        options added."""
        return self.run_command("--run", str(run_number), "-u", "cmdline", *options)

    def log_file(self, run_number):
        return os.path.join(self.log_dir, "run-%d.log" % run_number)

    def run(self, number):
        return self.runs[number]
