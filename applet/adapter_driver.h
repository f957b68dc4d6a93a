// What the applet says to an adapter's driver over the node's own request-channel connection:
// the status read and the records that make a profile the driver's.
#pragma once

#include "adapter_node.h"

// Reads the driver's identity, the card's firmware, channels and address into the record. 0
// when the driver is not the applet's own version (or does not answer), else 1.
int ReadDriverStatus(AdapterNode* node);
// Sends the record to the driver as the 13 records and a reset. 0 when the driver could not
// be attached.
int WriteProfileToDriver(AdapterNode* node);
