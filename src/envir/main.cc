// The program's entry point: hands the unchanged command line to the environment.
#include "envir/evMain.h"

int main(int argc, char** argv) {
    return evMain(argc, argv);
}
