#pragma once
// The monitoring room: the snapshot file, the comparison of page texts, and the check cycle.
#include "monitor/ContentComparison.h"
#include "monitor/MonitorState.h"
#include "monitor/NewArticles.h"
#include "monitor/NewLines.h"
#include "monitor/UpdateCheck.h"
#include "monitor/fileModule.h"
#include "monitor/textfileManager.h"
