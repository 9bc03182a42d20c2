// A folder with no layer.
#pragma once
