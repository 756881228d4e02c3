#ifndef NIMBRA_KI_H
#define NIMBRA_KI_H
/* The on-device bridge: the operating system's own language model and PDF
 * text behind plain C functions.
 *
 * Text arguments are UTF-8 handed over with their length and borrowed for the
 * call. Every text result is a new string owned by the caller and released
 * with nimbra_ki_free_text: a compact JSON object {"ok": bool, "text"?: string,
 * "error"?: string}, "text" and "error" present only when they hold a value.
 *
 * This desktop offers no on-device model: availability is false and a
 * generation answers {"ok":false,"error":"Apple Intelligence is not available
 * on this device"}. PDF text comes from poppler. */

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the on-device model can be used now. */
bool nimbra_ki_apple_available(void);

/* One answer of the on-device model to `prompt`, `system` its instructions
 * when not empty. Blocks until the model has answered or failed. */
char* nimbra_ki_apple_generate(const char* prompt, size_t prompt_len, const char* system, size_t system_len);

/* The text of the PDF document at `path`, page after page; {"ok":false,
 * "error":"PDF konnte nicht geöffnet werden"} when it does not load or stays
 * locked. */
char* nimbra_ki_pdf_text(const char* path, size_t path_len);

/* Releases a result; NULL is ignored. */
void nimbra_ki_free_text(char* text);

#ifdef __cplusplus
}
#endif

#endif
