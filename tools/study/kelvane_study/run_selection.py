"""Lists of run numbers as people write them: 0-3,7,9."""
from .study_plan import StudyError


def parse_runs(text, run_count):
    """The run numbers of "0-3,7" in ascending order; a clear error for a bad list."""
    numbers = set()
    for item in text.split(","):
        item = item.strip()
        first, dash, last = item.partition("-")
        try:
            low = int(first)
            high = int(last) if dash else low
        except ValueError:
            raise StudyError("--runs: \"%s\" is not a run number or a range N-M" % item) from None
        if low > high:
            raise StudyError("--runs: range %s runs backwards" % item)
        if low < 0 or high >= run_count:
            raise StudyError("--runs: %s out of range: the study has %d runs (0..%d)"
                             % (item, run_count, run_count - 1))
        numbers.update(range(low, high + 1))
    return sorted(numbers)


def format_runs(numbers):
    """The shortest "0-3,7" text for sorted run numbers (Slurm's --array syntax)."""
    parts = []
    start = previous = None
    for number in numbers:
        if previous is not None and number == previous + 1:
            previous = number
            continue
        if start is not None:
            parts.append(str(start) if start == previous else "%d-%d" % (start, previous))
        start = previous = number
    if start is not None:
        parts.append(str(start) if start == previous else "%d-%d" % (start, previous))
    return ",".join(parts)
