// The raw sink: a download kept as received, line by line into the message file.
#include "mime/decode/raw_sink.h"

#include "mime/decode/file_sink.h"
#include "mime/decode/file_writes.h"

namespace zem {

int32_t RawSink::MessageText(const char *text, int32_t length) {
    if (int32_t rc = CheckFileBound(download, nullptr, false, length); rc < 0) return rc;
    return BufferedFileWrite(download, download.downloadHandle, text, length);
}

}  // namespace zem
