#pragma once
// The application shell: start-up and the hidden host window that owns the tray icon.
#include "app/CoreFiles.h"
#include "app/FavoritePage.h"
#include "app/Main.h"
#include "app/frmMain.h"
