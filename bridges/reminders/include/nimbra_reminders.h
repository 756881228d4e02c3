#ifndef NIMBRA_REMINDERS_H
#define NIMBRA_REMINDERS_H
/* The reminders bridge: the desktop's task store (task lists and their to-do
 * items) behind plain C functions that take UTF-8 texts and answer one text.
 *
 * A reply is a JSON record or array (compact, keys sorted, absent optional
 * members left out), a plain word ("OK", "null", an authorisation word), or an
 * error text that begins with "ERROR:". Every reply is a new string owned by
 * the caller, released with nimbra_reminders_free. Arguments are borrowed for
 * the call. Each function may be called from any thread and returns when the
 * store has answered or the call's time is up; the store's work runs on one
 * thread of the module, and the status read answers beside it.
 *
 * Identifiers are opaque: a list's id is its source UID; a reminder's id is
 * "<list UID>/<item UID>" (a source UID never holds a '/'). The block id of a
 * reminder lives in the last line of its notes, "[nimbra-id:<block id>]".
 *
 * nimbra_reminders_get answers "null" when the item's list is there and the
 * item is not (deleted), the plain word "listRemoved" when the list itself was
 * deleted from the store, and "listGone" when it is still known but no longer
 * among the enabled task lists (switched off, or its account switched off):
 * then nothing is known of the item.
 *
 * nimbra_reminders_upsert takes the desired reminder ("list", "title", "due",
 * "remindOn", "priority", "completed", "blockId") and answers {"created",
 * "id"}. Without a "seen" member the item is looked up by its block id in
 * every list. A caller that read the store names what it saw there under the
 * block id: "seen" null makes a new item without a look-up; "seen" a record
 * as nimbra_reminders_fetch gives it writes over that item only while its
 * fields still read as in the record, and otherwise writes nothing and
 * answers {"created": false, "id", "stale": true}.
 *
 * nimbra_reminders_delete removes the item; given such a record of it, only
 * while its fields still read as there, and otherwise answers the plain word
 * "stale" and removes nothing. NULL removes it as it stands. */

#include <stdbool.h>
#include <stdint.h>

/* The last year of which the store keeps a day: a due or remind-on day after
 * it is not written. */
#define NIMBRA_REMINDERS_LAST_YEAR 3000

#ifdef __cplusplus
extern "C" {
#endif

char* nimbra_reminders_auth_status(void);
char* nimbra_reminders_request_access(void);
char* nimbra_reminders_lists(void);
char* nimbra_reminders_fetch(const char* list_id);
char* nimbra_reminders_get(const char* reminder_id);
char* nimbra_reminders_upsert(const char* spec_json);
char* nimbra_reminders_delete(const char* reminder_id, const char* seen_json);
char* nimbra_reminders_set_block_id(const char* reminder_id, const char* block_id);
char* nimbra_reminders_complete(const char* reminder_id, bool completed);
/* How often the task lists changed since the first call of this function in
 * the process (0 at that call). */
int64_t nimbra_reminders_change_token(void);

/* How long a call waits for the store (60 s unless set): a call it does not
 * answer in time replies "ERROR:the task store did not answer within <n> s",
 * and what the store does after that is thrown away. */
void nimbra_reminders_set_timeout_ms(int64_t ms);

/* Releases a reply; NULL is ignored. */
void nimbra_reminders_free(char* reply);

#ifdef __cplusplus
}
#endif

#endif
