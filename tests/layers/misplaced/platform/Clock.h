// Included from above: allowed.
#pragma once
