#pragma once
// The whole-file commit step (replace_file_with_bytes, write_new_file_synced)
// and read_file_bytes live in the platform layer, where the registry store
// uses them too.
#include "zs/win32/file_primitives.hpp"
