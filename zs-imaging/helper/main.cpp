// zs-decode-helper: decodes one file at a time for the program, on the socket
// it was started with (descriptor 3), under resource limits and a seccomp filter.
#include "wic/decoder_helper.hpp"

int main() { return zs::wic::decoder_helper_main(zs::wic::decode_jxr_memory); }
