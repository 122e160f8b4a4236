// Whether what was built in one event still holds, from the count of events since.
#include "model/UnchangedSince.h"

void UnchangedSince::built(int64_t event) {
    valid = true;
    builtIn = event;
    ownEvents = 0;
}
