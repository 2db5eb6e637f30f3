// The raw sink: a download kept as received (ZEM_DECODER_STATE 1). Every line goes into the
// message file unchanged, through the download's write buffer; it has no parts.
#pragma once

#include <cstdint>

#include "mime/decode/download.h"
#include "mime/decode/sink.h"

namespace zem {

class RawSink final : public DecodeSink {
public:
    explicit RawSink(Download &download) : download(download) {}

    // The bytes written, or the write buffer's failure.
    int32_t MessageText(const char *text, int32_t length) override;
    int32_t HeaderLine(HeaderOf, const char *, int32_t) override { return 0; }
    int32_t PartStart(const struct PartStart &) override { return 0; }
    int32_t PartBody(const char *, int32_t) override { return 0; }
    int32_t PartEnd(bool) override { return 0; }
    int32_t StoreHandle() const override { return 0; }

    Download &download;
};

}  // namespace zem
