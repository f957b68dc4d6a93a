// The IP address renewal after a profile switch.
#include "command.h"

void RenewIpAddress() {}
