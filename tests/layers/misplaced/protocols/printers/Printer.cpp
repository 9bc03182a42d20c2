// A neighbour in the same layer.
#include "protocols/printers/Printer.h"
#include "protocols/fiscal/Register.h"
#include <sys/ioctl.h>  // the system's own header outside platform
