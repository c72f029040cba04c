#pragma once

// While the program runs its memory holds the mail address and the password in clear; a crash
// must not write that memory to a core file, nor may another process of the user read it through
// /proc or a debugger. Called first in main, before anything is read. The browsers the program
// starts inherit only the core limit.
void KeepMemoryOutOfCoreFiles();
