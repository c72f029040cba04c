#pragma once
// The browser room: what a scriptable browser offers (whichever program it is), how its failures
// are told apart, the factory that makes one, and how a load of its page ended.
#include "browser/Browser.h"
