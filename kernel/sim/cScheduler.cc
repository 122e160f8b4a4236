// The scheduler base class.
#include "sim/cScheduler.h"

cScheduler::cScheduler() = default;

cScheduler::~cScheduler() = default;
