// Placeholder until this subsystem lands: answers honestly that it cannot work yet.
#include "driver/driver.h"
namespace zem { const StateGroup kAuthStateGroup{nullptr, 0}; }
