// A neighbour in the same layer.
#include "protocols/printers/Printer.h"
#include "protocols/fiscal/Register.h"
