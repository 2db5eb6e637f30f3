// The libFuzzer entry point of one target; the build names its body (ZEM_FUZZ_BODY).
#include "support/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return zem::fuzz::ZEM_FUZZ_BODY(data, size);
}
