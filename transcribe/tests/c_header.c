/* The interface compiled as C: the header is plain C and its records have the same layout there. */
#include "transcribe.h"

#include <stddef.h>
#include <string.h>

_Static_assert(sizeof(transcribe_run_params) == 104, "run record");
_Static_assert(offsetof(transcribe_run_params, prefix) == 96, "run record prefix");
_Static_assert(sizeof(transcribe_capabilities) == 56, "capabilities record");
_Static_assert(offsetof(transcribe_capabilities, translate_targets) == 48, "capabilities targets");
_Static_assert(sizeof(transcribe_device_info) == 64, "device record");
_Static_assert(offsetof(transcribe_device_info, device_type) == 56, "device type");
_Static_assert(sizeof(transcribe_langid_candidate) == 40, "candidate record");
_Static_assert(offsetof(transcribe_langid_candidate, p) == 32, "candidate p");
_Static_assert(sizeof(transcribe_stream_update) == 48, "update record");
_Static_assert(offsetof(transcribe_stream_update, tentative_changed) == 41, "update flags");

/* Returns 0 when a C caller gets the expected answers. */
int standin_c_header_check(void) {
  transcribe_run_params run;
  transcribe_session_params session;
  memset(&run, 0, sizeof run);
  transcribe_run_params_init(&run);
  if (run.struct_size != sizeof run) return 1;
  if (strcmp(transcribe_version(), "0.4.2") != 0) return 2;
  memset(&session, 0, sizeof session);
  /* Not initialised: refused. */
  if (transcribe_session_init(NULL, &session, NULL) != TRANSCRIBE_ERR_INVALID_ARGUMENT) return 3;
  {
    transcribe_backend_init_params backend;
    memset(&backend, 0, sizeof backend);
    if (transcribe_init_backends_ex(&backend) != TRANSCRIBE_ERR_BAD_STRUCT_SIZE) return 4;
  }
  return 0;
}
