// The codes of IMAP failures (RFC 3501, RFC 9051). They are the values the public header
// gives them once an export returns them; an identical definition there is no conflict.
#pragma once

#define ZEM_IMAP_REFUSED (-90)       /* the server answered NO */
#define ZEM_IMAP_BAD_COMMAND (-91)   /* the server answered BAD: it did not take the command */
#define ZEM_IMAP_BYE (-92)           /* the server said BYE where no log-out was asked */
#define ZEM_IMAP_SYNTAX (-93)        /* a response that breaks the formal syntax */
#define ZEM_IMAP_BAD_ARGUMENT (-94)  /* a command argument holds CR, LF or NUL */
#define ZEM_IMAP_BAD_NAME (-95)      /* a mailbox name that is no valid UTF-8 or modified UTF-7 */
#define ZEM_IMAP_LIMIT (-96)         /* beyond a bound: the reader's (nesting, literal size) or the room given */
#define ZEM_IMAP_NO_LOGIN (-97)      /* no log-in the server offers is allowed (LOGINDISABLED, no mechanism, clear text) */
#define ZEM_IMAP_ONLY (-98)          /* an IMAP export on a channel that zemImapConnect did not connect */
#define ZEM_IMAP_NO_BODY (-99)       /* the server answered a fetch without the whole message */
#define ZEM_IMAP_NOT_OFFERED (-106)  /* the server lacks what the command needs (UIDPLUS for UID EXPUNGE) */
// The lowest of the IMAP codes that run from -90 down without a gap (-100 to -105 are
// other subsystems').
#define ZEM_IMAP_LAST_CODE ZEM_IMAP_NO_BODY
