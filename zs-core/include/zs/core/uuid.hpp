#pragma once
// UUIDs are drawn in the platform layer, where the exchange files use them too.
#include "zs/win32/uuid.hpp"
