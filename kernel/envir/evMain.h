// The environment's main entry: start-up chain, command line, configuration, user interface.
#pragma once

// Runs the program with the unchanged command line; returns the process exit code (0: the run
// ended normally or by a signal, 1: an error during the run, 2: a bad command line,
// configuration or network file).
int evMain(int argc, char** argv);
