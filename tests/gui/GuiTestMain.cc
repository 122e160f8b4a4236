// The window's test program: the environment with both user interfaces, the model and the
// test-only module types.
#include "envir/evMain.h"

extern "C" int cmdenv_lib;
extern "C" int tkenv_lib;

namespace {
[[gnu::used]] const int* const userInterfaceMarkers[] = {&cmdenv_lib, &tkenv_lib};
}  // namespace

int main(int argc, char** argv) {
    return evMain(argc, argv);
}
