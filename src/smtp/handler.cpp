// The SMTP handler record: how its replies end and are read, what may wait unread before
// a command, its QUIT and free-command states, the clean-up of its operations and what
// its failures add to their error texts.
#include "smtp/handler.h"

#include "codec/strings.h"
#include "engine/channel.h"
#include "engine/errors.h"
#include "smtp/files.h"
#include "smtp/send_job.h"
#include "smtp/state_numbers.h"
#include "zem.h"

namespace zem {

namespace {

// A send's failure names what failed: the file, the two sizes, or the line.
int32_t DetailBeforeReply(const Channel &record, int32_t code, char *buffer, int32_t length, int32_t room) {
    if (record.send->errorDetail[0] == '\0' || (code != ZEM_CANNOT_OPEN_FILE && code != ZEM_MESSAGE_TOO_LARGE && code != ZEM_LINE_TOO_LONG))
        return length;
    return AppendWithBlank(buffer, length, room, record.send->errorDetail);
}

// The reason the server gave for refusing an OAuth token follows its final reply.
int32_t DetailAfterReply(const Channel &record, int32_t code, char *buffer, int32_t length, int32_t room) {
    if (code != ZEM_SMTP_ERROR || record.send->errorDetail[0] == '\0' || length >= room) return length;
    return length + CopyString(buffer + length, record.send->errorDetail, room - length);
}

}  // namespace

const ReplyForm kSmtpReply{SmtpReplyComplete, ReadSmtpReply, false};
const ReplyForm kSmtpAcceptingReply{SmtpReplyComplete, ReadAcceptingReply, false};

const ProtocolHandler kSmtpHandler{
    "SMTP",           &kSmtpReply,      SmtpRefusalTail,   ZEM_WRITE_ERROR,  ZEM_SMTP_ERROR, ST_QUIT,
    ST_SMTP_COMMAND,  CloseAttachment,  DetailBeforeReply, DetailAfterReply,
};

}  // namespace zem
