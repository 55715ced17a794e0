/* libzs_raw: camera-RAW files to oriented, sRGB-encoded 8- or 16-bit RGB. */
#ifndef ZS_RAW_ZS_RAW_H
#define ZS_RAW_ZS_RAW_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define ZS_RAW_NOEXCEPT noexcept
#else
#define ZS_RAW_NOEXCEPT
#endif

/* Status: 0 success, 1 decode failure, 2 caught fault, -1 null argument, -2 path not UTF-8.
 * Out-parameters are written only on success; `err` receives a NUL-terminated message
 * cut to err_len - 1 bytes on failure. The buffer goes back through zs_raw_free. */
int32_t zs_raw_decode(const uint8_t* path_utf8, size_t path_len, uint32_t requested_bits, uint32_t* width,
                      uint32_t* height, uint32_t* bits, uint32_t* source_bits, uint8_t** data, size_t* len,
                      char* err, size_t err_len) ZS_RAW_NOEXCEPT;

void zs_raw_free(uint8_t* data, size_t len) ZS_RAW_NOEXCEPT;

/* Static, not NUL-terminated; its byte count goes to *out_len when out_len is not null. */
const uint8_t* zs_raw_version(size_t* out_len) ZS_RAW_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
