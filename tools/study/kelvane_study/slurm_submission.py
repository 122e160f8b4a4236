"""A study on a Slurm cluster through Slurm's own commands: a job array of the runs (task id =
run number) and a merge job that waits for the whole array (afterany)."""
import json
import os
import re
import shlex
import subprocess

from .study_plan import StudyError

JOBS_FILE = "jobs.json"
ARRAY_SCRIPT = "array.sh"
# Every run's record file, one a line (line N+1 for run N), read by the array's tasks.
RECORDS_FILE = "records.txt"
MERGE_SCRIPT = "merge.sh"
SLURM_TIMEOUT = 60
# What sbatch accepts for these, checked before they go into the script.
PARTITION_PATTERN = re.compile(r"^[A-Za-z0-9_.,-]+$")
TIME_PATTERN = re.compile(r"^[0-9][0-9:-]*$")
ACCOUNTING_NONE = "accounting_storage/none"


def slurm(*command):
    """Runs one Slurm command (an argv list, no shell); (exit code, output, error)."""
    try:
        done = subprocess.run(list(command), capture_output=True, text=True,
                              timeout=SLURM_TIMEOUT, check=False)
    except FileNotFoundError:
        raise StudyError("%s: not found; is Slurm installed here?" % command[0]) from None
    return done.returncode, done.stdout, done.stderr.strip()


def checked(value, pattern, option):
    if value is not None and not pattern.match(value):
        raise StudyError("%s: \"%s\" is not a valid value" % (option, value))
    return value


class SlurmSubmission:
    def __init__(self, plan, study_tool):
        self.plan = plan
        self.study_tool = os.path.abspath(study_tool)
        self.jobs_file = os.path.join(plan.slurm_dir, JOBS_FILE)

    def write_array_script(self, array, partition, time_limit):
        lines = ["#!/bin/sh",
                 "# One run of a study per task; written by kelvane-study submit.",
                 "#SBATCH --job-name=%s" % self.job_name(),
                 "#SBATCH --array=%s" % array,
                 "#SBATCH --output=%s" % os.path.join(self.plan.log_dir, "run-%a.log")]
        if partition:
            lines.append("#SBATCH --partition=%s" % partition)
        if time_limit:
            lines.append("#SBATCH --time=%s" % time_limit)
        # A task whose record does not exist yet records under its run number, so that the
        # merge job copies its tables whole; a record left by an earlier attempt (a retried
        # or requeued task) gets the new attempt as its next run, as locally.
        records = shlex.quote(self.write_records())
        lines += ['record=$(sed -n "$((SLURM_ARRAY_TASK_ID + 1))p" %s)' % records,
                  'if [ -e "$record" ]; then set --; '
                  'else set -- "--record-run-id=$SLURM_ARRAY_TASK_ID"; fi']
        command = " ".join(shlex.quote(part) for part in self.plan.run_command("--run"))
        lines.append("exec %s \"$SLURM_ARRAY_TASK_ID\" -u cmdline \"$@\"" % command)
        return self._write(ARRAY_SCRIPT, lines)

    def write_records(self):
        # The names come from the run listing, a line each: none holds a line break.
        return self._write(RECORDS_FILE, [run.record_file for run in self.plan.runs], mode=0o644)

    def write_merge_script(self, partition):
        lines = ["#!/bin/sh",
                 "# Merges every finished run of the study; written by kelvane-study submit.",
                 "#SBATCH --job-name=%s-merge" % self.job_name(),
                 "#SBATCH --output=%s" % os.path.join(self.plan.log_dir, "merge.log")]
        if partition:
            lines.append("#SBATCH --partition=%s" % partition)
        command = [self.study_tool, "merge", "-f", self.plan.config_file,
                   "-s", self.plan.study, "--db", self.plan.db_path, "--final"]
        lines.append("exec " + " ".join(shlex.quote(part) for part in command))
        return self._write(MERGE_SCRIPT, lines)

    def job_name(self):
        return "kelvane-" + re.sub(r"[^A-Za-z0-9_.-]", "_", self.plan.study)

    def _write(self, name, lines, mode=0o755):
        os.makedirs(self.plan.slurm_dir, exist_ok=True)
        path = os.path.join(self.plan.slurm_dir, name)
        with open(path, "w", encoding="utf-8") as script:
            script.write("\n".join(lines) + "\n")
        os.chmod(path, mode)
        return path

    def submit(self, array, partition=None, time_limit=None):
        """Submits the array and the merge job; returns their job ids."""
        checked(partition, PARTITION_PATTERN, "--partition")
        checked(time_limit, TIME_PATTERN, "--time")
        os.makedirs(self.plan.log_dir, exist_ok=True)
        array_script = self.write_array_script(array, partition, time_limit)
        merge_script = self.write_merge_script(partition)
        array_id = self._sbatch(array_script)
        merge_id = self._sbatch("--dependency=afterany:" + array_id, merge_script)
        with open(self.jobs_file, "w", encoding="utf-8") as out:
            json.dump({"array": array_id, "merge": merge_id, "tasks": array}, out)
        return array_id, merge_id

    def _sbatch(self, *arguments):
        code, out, err = slurm("sbatch", "--parsable", "--chdir=" + os.getcwd(), *arguments)
        if code != 0:
            raise StudyError("sbatch failed: " + (err or "exit code %d" % code))
        return out.strip().split(";")[0]

    def jobs(self):
        try:
            with open(self.jobs_file, encoding="utf-8") as source:
                return json.load(source)
        except FileNotFoundError:
            raise StudyError("%s: study '%s' was not submitted from here (no %s)"
                             % (self.plan.slurm_dir, self.plan.study, JOBS_FILE)) from None
        except (ValueError, OSError) as error:
            raise StudyError("%s: %s" % (self.jobs_file, error)) from None

    def status_lines(self):
        """The array's progress and the merge job's state, as Slurm reports them."""
        jobs = self.jobs()
        lines = ["array job %s (runs %s):" % (jobs["array"], jobs["tasks"])]
        states = self.task_states(jobs["array"])
        if states is None:
            lines.append("  no longer known to Slurm (ended and purged)")
        else:
            lines.append("  " + ", ".join("%d %s" % (count, state)
                                          for state, count in sorted(states.items())))
        merge = self.task_states(jobs["merge"])
        lines.append("merge job %s: %s" % (jobs["merge"], ", ".join(sorted(merge))
                                            if merge else "no longer known to Slurm"))
        code, out, _err = slurm("squeue", "-h", "-j", "%s,%s" % (jobs["array"], jobs["merge"]),
                                "-o", "%i %T %r")
        if code == 0 and out.strip():
            lines.append("in the queue (job, state, reason):")
            lines += ["  " + row for row in out.strip().splitlines()]
        if self.has_accounting():
            code, out, _err = slurm("sacct", "-n", "-P", "-X", "-j", jobs["array"],
                                    "--format=JobID,State,ExitCode")
            if code == 0 and out.strip():
                lines.append("accounting:")
                lines += ["  " + row.replace("|", " ") for row in out.strip().splitlines()]
        return lines

    @staticmethod
    def task_states(job_id):
        """{JobState: number of tasks} from scontrol; None once Slurm has forgotten the job."""
        code, out, _err = slurm("scontrol", "-o", "show", "job", job_id)
        if code != 0:
            return None
        states = {}
        for line in out.splitlines():
            fields = dict(re.findall(r"(\w+)=(\S*)", line))
            state = fields.get("JobState", "UNKNOWN")
            states[state] = states.get(state, 0) + task_count(fields.get("ArrayTaskId", ""))
        return states

    @staticmethod
    def has_accounting():
        code, out, _err = slurm("scontrol", "show", "config")
        match = re.search(r"^AccountingStorageType\s*=\s*(\S+)", out, re.MULTILINE)
        return code == 0 and bool(match) and match.group(1) != ACCOUNTING_NONE


def task_count(array_task_id):
    """Tasks in scontrol's ArrayTaskId: "3", "3-5%3", "1,4-6"; a plain job counts 1."""
    text = array_task_id.split("%")[0]
    if not text:
        return 1
    count = 0
    for part in text.split(","):
        low, dash, high = part.partition("-")
        count += int(high) - int(low) + 1 if dash else 1
    return count
