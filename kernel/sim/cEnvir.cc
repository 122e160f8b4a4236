// The environment interface's out-of-line parts.
#include "sim/cEnvir.h"

cEnvir::~cEnvir() = default;
