// The class library the package's windows are written on: the application object, window
// objects with message maps, dialogs, property sheets and pages. It sits on the Win32
// interface only, so the same code builds hosted and for Windows.
#pragma once
#include "qxui/msgmap.h"
#include "qxui/wnd.h"
#include "qxui/dialog.h"
#include "qxui/propsheet.h"
#include "qxui/app.h"
#include "qxui/runtime.h"
