"""A one-line progress bar on a terminal: runs done, failed, running, total and time left."""
import sys
import time

BAR_WIDTH = 30
# Redraw at most this often, so a fast study does not flood the terminal.
REDRAW_SECONDS = 0.2


def format_duration(seconds):
    seconds = int(round(seconds))
    hours, rest = divmod(seconds, 3600)
    minutes, seconds = divmod(rest, 60)
    return "%d:%02d:%02d" % (hours, minutes, seconds) if hours else "%d:%02d" % (minutes, seconds)


class ProgressBar:
    def __init__(self, total, jobs, stream=sys.stderr):
        self.total = total
        self.jobs = jobs
        self.stream = stream
        self.enabled = stream.isatty()
        self.started = time.monotonic()
        self.last_draw = 0.0

    def time_left(self, finished):
        if not finished:
            return None
        elapsed = time.monotonic() - self.started
        return elapsed / finished * (self.total - finished)

    def draw(self, done, failed, running, force=False):
        if not self.enabled:
            return
        now = time.monotonic()
        if not force and now - self.last_draw < REDRAW_SECONDS:
            return
        self.last_draw = now
        finished = done + failed
        filled = BAR_WIDTH * finished // self.total if self.total else BAR_WIDTH
        left = self.time_left(finished)
        text = "[%s%s] %d/%d done, %d failed, %d running, %s left" % (
            "#" * filled, "." * (BAR_WIDTH - filled), done, self.total, failed, running,
            format_duration(left) if left is not None else "?")
        self.stream.write("\r\x1b[K" + text)
        self.stream.flush()

    def message(self, text):
        """A line above the bar (the bar is redrawn by the next draw)."""
        if self.enabled:
            self.stream.write("\r\x1b[K")
        self.stream.write(text + "\n")
        self.stream.flush()

    def finish(self):
        if self.enabled:
            self.stream.write("\n")
            self.stream.flush()
