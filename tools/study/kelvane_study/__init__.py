"""kelvane-study: runs the runs of a study as separate processes or as a Slurm job array, and
merges each finished run into one study database."""
