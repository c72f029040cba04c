#pragma once
// The async room, the ground every flow stands on: tasks (C++20 coroutines) that wait on the event
// loop's timers, a dialog's end or their turn at a gate, and the runner that holds the flows that
// nothing awaits.
#include "async/Async.h"
