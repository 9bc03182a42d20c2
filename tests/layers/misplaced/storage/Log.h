#pragma once
#include <vector>
#include "tasks/Packet.h"
