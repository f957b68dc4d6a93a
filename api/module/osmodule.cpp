// OS type, registry access, adapter enumeration and the request channel client grow here.
#include <windows.h>
