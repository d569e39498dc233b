// Record identities: every record carries its size at +0 and a magic number at +4, written by its
// initialiser. A record that does not carry both is refused with TRANSCRIBE_ERR_BAD_STRUCT_SIZE.
#pragma once

#include "transcribe.h"

#include <cstddef>
#include <cstring>

namespace standin {

// Only declared, so prepare, check or is_record on a type without an entry below fails to compile.
template <typename R>
struct RecordId;

// Each entry pins the record's size at compile time and gives it a magic whose high half is fixed
// and whose low half is the id, e.g. id 6 gives 0x54520006.
#define STANDIN_RECORD(type, id, size)                                  \
  static_assert(sizeof(type) == (size), #type " has the wrong size");   \
  template <>                                                           \
  struct RecordId<type> {                                               \
    static constexpr uint32_t magic = 0x54520000u | (id);               \
  };

// Ids must stay distinct, or one record kind would pass check as another.
STANDIN_RECORD(transcribe_backend_init_params, 1, 24)
STANDIN_RECORD(transcribe_device_info, 2, 64)
STANDIN_RECORD(transcribe_model_load_params, 3, 32)
STANDIN_RECORD(transcribe_capabilities, 4, 56)
STANDIN_RECORD(transcribe_session_params, 5, 24)
STANDIN_RECORD(transcribe_run_params, 6, 104)
STANDIN_RECORD(transcribe_whisper_run_ext, 7, 80)
STANDIN_RECORD(transcribe_segment, 8, 56)
STANDIN_RECORD(transcribe_word, 9, 48)
STANDIN_RECORD(transcribe_token, 10, 48)
STANDIN_RECORD(transcribe_speaker_segment, 11, 32)
STANDIN_RECORD(transcribe_timings, 12, 24)
STANDIN_RECORD(transcribe_stream_params, 13, 24)
STANDIN_RECORD(transcribe_parakeet_stream_ext, 14, 24)
STANDIN_RECORD(transcribe_parakeet_buffered_stream_ext, 15, 32)
STANDIN_RECORD(transcribe_moonshine_streaming_stream_ext, 16, 24)
STANDIN_RECORD(transcribe_voxtral_realtime_stream_ext, 17, 24)
STANDIN_RECORD(transcribe_stream_update, 18, 48)
STANDIN_RECORD(transcribe_stream_text, 19, 64)
STANDIN_RECORD(transcribe_langid_session_params, 20, 16)
STANDIN_RECORD(transcribe_langid_params, 21, 24)
STANDIN_RECORD(transcribe_langid_result, 22, 16)
STANDIN_RECORD(transcribe_langid_candidate, 23, 40)
STANDIN_RECORD(transcribe_vad_info, 24, 16)
STANDIN_RECORD(transcribe_vad_session_params, 25, 16)
STANDIN_RECORD(transcribe_vad_result, 26, 32)
STANDIN_RECORD(transcribe_vad_segment, 27, 24)

#undef STANDIN_RECORD

template <typename R>
void prepare(R* p) {
  if (!p) return;
  // The record is zeroed first, so every field not set by a specific initialiser reads as 0 or
  // null.
  std::memset(static_cast<void*>(p), 0, sizeof(R));
  p->struct_size = sizeof(R);
  p->magic = RecordId<R>::magic;
}

// A null record gives TRANSCRIBE_ERR_INVALID_ARGUMENT; a wrong size or magic gives
// TRANSCRIBE_ERR_BAD_STRUCT_SIZE.
template <typename R>
int32_t check(const R* p) {
  if (!p) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (p->struct_size != sizeof(R) || p->magic != RecordId<R>::magic) return TRANSCRIBE_ERR_BAD_STRUCT_SIZE;
  return TRANSCRIBE_OK;
}

// Reads the header of a record of unknown kind.
inline void header_of(const void* p, uint32_t& size, uint32_t& magic) {
  // memcpy reads the two header words without assuming the pointer's type or alignment; p must
  // point to at least 8 readable bytes.
  std::memcpy(&size, p, 4);
  std::memcpy(&magic, static_cast<const char*>(p) + 4, 4);
}

// Tests an untyped pointer, such as an extension record, against one record kind by its header
// alone.
template <typename R>
bool is_record(const void* p) {
  uint32_t size = 0, magic = 0;
  header_of(p, size, magic);
  return size == sizeof(R) && magic == RecordId<R>::magic;
}

}  // namespace standin
