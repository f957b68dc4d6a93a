// The kernel services of wdm.h under the name older drivers include.
#pragma once
#include "wdm.h"
