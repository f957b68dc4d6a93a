// The program's one application object; the class library's entry runs it.
#include "client_manager_app.h"

CClientManagerApp theApp;
