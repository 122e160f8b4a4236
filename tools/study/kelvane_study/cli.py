"""The command line of kelvane-study: run, submit --slurm, status, merge."""
import argparse
import os
import sys

from .local_runner import LocalRunner
from .run_selection import format_runs, parse_runs
from .study_database import DONE, FAILED, MERGED, NOT_FINISHED, StudyDatabase
from .study_plan import StudyError, StudyPlan

EXIT_SUCCESS = 0
EXIT_SOME_FAILED = 1
EXIT_BAD_INPUT = 2


def available_cores():
    return len(os.sched_getaffinity(0))


def positive_int(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("\"%s\" is not a whole number" % text) from None
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1, not %d" % value)
    return value


def study_arguments(parser):
    parser.add_argument("-f", dest="config_file", required=True, metavar="FILE",
                        help="the configuration file (INI) that holds the study")
    parser.add_argument("-s", dest="study", required=True, metavar="NAME",
                        help="the section [Study NAME]")
    parser.add_argument("--db", metavar="PATH",
                        help="the study database (default runs/NAME.db); its logs go beside"
                             " it in NAME.logs/")


def build_parser():
    parser = argparse.ArgumentParser(
        prog="kelvane-study",
        description="Runs the runs of a study of kelvane-earth and merges them into one study"
                    " database: locally on every core, or as a Slurm job array.")
    verbs = parser.add_subparsers(dest="verb", required=True, metavar="VERB")
    run = verbs.add_parser("run", help="run the runs here, N at a time")
    study_arguments(run)
    run.add_argument("-j", dest="jobs", type=positive_int, default=available_cores(),
                     metavar="N", help="runs at once (default: the cores, %(default)s here)")
    run.add_argument("--runs", metavar="LIST", help="only these runs, e.g. 0-3,7")
    run.add_argument("--rerun-failed", action="store_true",
                     help="also run again the runs that failed before")
    submit = verbs.add_parser("submit", help="submit the runs to a cluster")
    submit.add_argument("--slurm", action="store_true", required=True,
                        help="as a Slurm job array and a merge job that waits for it")
    study_arguments(submit)
    submit.add_argument("--max-parallel", type=positive_int, metavar="K",
                        help="at most K runs at once (the array's %%K)")
    submit.add_argument("--partition", metavar="P", help="the Slurm partition")
    submit.add_argument("--time", dest="time_limit", metavar="T",
                        help="the time limit of each run, in Slurm's format")
    submit.add_argument("--rerun-failed", action="store_true",
                        help="also submit the runs that failed before")
    status = verbs.add_parser("status", help="the runs in the study database, and the jobs")
    study_arguments(status)
    merge = verbs.add_parser("merge", help="merge every finished run into the study database")
    study_arguments(merge)
    merge.add_argument("--final", action="store_true",
                       help="every run has ended: a run without a finished record failed")
    return parser


def runs_to_do(statuses, selection, rerun_failed):
    todo = [n for n in selection
            if statuses.get(n) != DONE and (rerun_failed or statuses.get(n) != FAILED)]
    failed_before = [n for n in selection if statuses.get(n) == FAILED and n not in todo]
    return todo, failed_before


def report(plan, statuses, selection, failed_before):
    done = sum(1 for n in selection if statuses.get(n) == DONE)
    failed = sum(1 for n in selection if statuses.get(n) == FAILED)
    print("study %s: %d of %d runs done, %d failed; %s"
          % (plan.study, done, len(selection), failed, plan.db_path), file=sys.stderr)
    if failed_before:
        print("runs %s failed before and were not run again (--rerun-failed retries them)"
              % format_runs(failed_before), file=sys.stderr)
    return EXIT_SUCCESS if done == len(selection) else EXIT_SOME_FAILED


def verb_run(args, tools):
    plan, database = open_study(args, tools)
    selection = (parse_runs(args.runs, len(plan.runs)) if args.runs is not None
                 else list(range(len(plan.runs))))
    statuses = database.statuses()
    todo, failed_before = runs_to_do(statuses, selection, args.rerun_failed)
    runner = LocalRunner(plan, database, args.jobs)
    code = runner.run(todo)
    # The runner saw every merge it made: the database need not be read again.
    statuses.update(runner.statuses)
    summary = report(plan, statuses, selection, failed_before)
    return code if code > EXIT_SOME_FAILED else summary


def verb_submit(args, tools):
    plan, database = open_study(args, tools)
    statuses = database.statuses()
    todo, failed_before = runs_to_do(statuses, range(len(plan.runs)), args.rerun_failed)
    if not todo:
        return report(plan, statuses, list(range(len(plan.runs))), failed_before)
    array = format_runs(todo) + ("%%%d" % args.max_parallel if args.max_parallel else "")
    from .slurm_submission import SlurmSubmission  # only here: a lighter start for `run`
    array_id, merge_id = SlurmSubmission(plan, tools["study"]).submit(array, args.partition,
                                                                      args.time_limit)
    print("submitted array job %s (runs %s) and merge job %s" % (array_id, array, merge_id))
    return EXIT_SUCCESS


def verb_status(args, tools):
    plan, database = open_study(args, tools)
    statuses = database.statuses()
    done = [n for n, state in statuses.items() if state == DONE]
    failed = sorted(n for n, state in statuses.items() if state == FAILED)
    print("study %s: %d runs, %d done, %d failed%s; %s"
          % (plan.study, len(plan.runs), len(done), len(failed),
             " (%s)" % format_runs(failed) if failed else "", plan.db_path))
    from .slurm_submission import SlurmSubmission  # only here: a lighter start for `run`
    submission = SlurmSubmission(plan, tools["study"])
    if os.path.exists(submission.jobs_file):
        print("\n".join(submission.status_lines()))
    return EXIT_SUCCESS


def verb_merge(args, tools):
    plan, database = open_study(args, tools)
    statuses = database.statuses()
    pending = 0
    os.makedirs(plan.log_dir, exist_ok=True)
    outcomes = database.merge_all([run for run in plan.runs if statuses.get(run.number) != DONE],
                                  final=args.final)
    for number, code in sorted(outcomes.items()):
        if code == NOT_FINISHED:
            pending += 1
        elif code != MERGED:
            print("run %d failed: %s" % (number, plan.log_file(number)), file=sys.stderr)
    if pending:
        print("%d runs have not finished yet" % pending, file=sys.stderr)
    return report(plan, database.statuses(), list(range(len(plan.runs))), [])


def open_study(args, tools):
    plan = StudyPlan(tools["earth"], args.config_file, args.study, args.db)
    database = StudyDatabase(tools["merge"], plan)
    database.check_study()
    return plan, database


VERBS = {"run": verb_run, "submit": verb_submit, "status": verb_status, "merge": verb_merge}


def main(tools, argv=None):
    """tools: paths of "earth" (the simulation), "merge" (the merge tool), "study" (this)."""
    args = build_parser().parse_args(argv)
    try:
        return VERBS[args.verb](args, tools)
    except StudyError as error:
        print("Error: %s" % error, file=sys.stderr)
        return EXIT_BAD_INPUT
    except KeyboardInterrupt:
        return 130
