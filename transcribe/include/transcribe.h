/*
 * transcribe.h — C interface of the speech library (libtranscribe.so).
 *
 * Conventions
 * - Every function returns a 32-bit status (transcribe_status, 0 is success) unless noted.
 * - Every record handed to the library is a caller-owned block that its initialiser prepares first.
 *   Bytes 0-7 of every record belong to the initialiser: it writes the record's size (uint32 at +0)
 *   and a per-record magic number (uint32 at +4). A record whose size or magic is wrong (for example
 *   one that was only zero-filled and never initialised) is refused with TRANSCRIBE_ERR_BAD_STRUCT_SIZE
 *   (14). A null record pointer is TRANSCRIBE_ERR_INVALID_ARGUMENT (1). Initialisers ignore null.
 * - Texts are NUL-terminated UTF-8. Texts returned by the library stay valid until the next call that
 *   changes the object they belong to (the next run/feed/finalize on a session, the model's free).
 * - Audio is mono float32 at 16000 Hz.
 * - Models, sessions and devices are opaque handles.
 *
 * See transcribe/README.md for how this library chooses its engine from the model file.
 */
#ifndef TRANSCRIBE_H
#define TRANSCRIBE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TRANSCRIBE_BUILDING)
/* Defined only while the library itself is built, so its functions are exported with default
   visibility. For callers the macro expands to nothing. */
#define TRANSCRIBE_API __attribute__((visibility("default")))
#else
#define TRANSCRIBE_API
#endif

#define TRANSCRIBE_VERSION_TEXT "0.4.2"

/* ---- statuses ---------------------------------------------------------------------------------- */

typedef int32_t transcribe_status;

/* Every function that returns a status gives one of these codes as an int32_t.
   transcribe_status_string turns a code into text. */
enum {
  TRANSCRIBE_OK = 0,
  TRANSCRIBE_ERR_INVALID_ARGUMENT = 1,
  TRANSCRIBE_ERR_NOT_IMPLEMENTED = 2,
  TRANSCRIBE_ERR_FILE_NOT_FOUND = 3,
  TRANSCRIBE_ERR_NOT_A_MODEL = 4,       /* not a GGUF file, or a version this library cannot read */
  TRANSCRIBE_ERR_UNKNOWN_MODEL = 5,     /* a GGUF file this library has no engine for */
  TRANSCRIBE_ERR_MODEL_INVALID = 6,     /* truncated file or inconsistent engine metadata */
  TRANSCRIBE_ERR_OUT_OF_MEMORY = 7,
  TRANSCRIBE_ERR_BACKEND = 8,
  TRANSCRIBE_ERR_INVALID_STATE = 9,     /* e.g. a feed without a stream */
  TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE = 10,
  TRANSCRIBE_ERR_UNSUPPORTED_TASK = 11,
  TRANSCRIBE_ERR_UNSUPPORTED_OPTION = 12,
  TRANSCRIBE_ERR_ABORTED = 13,
  TRANSCRIBE_ERR_BAD_STRUCT_SIZE = 14,
  TRANSCRIBE_ERR_STREAMING_UNSUPPORTED = 15,
  TRANSCRIBE_ERR_FAMILY_MISMATCH = 16,
  TRANSCRIBE_ERR_INPUT_TOO_LONG = 17,
  TRANSCRIBE_ERR_OUTPUT_TRUNCATED = 18,
  TRANSCRIBE_ERR_OUTPUT_REPETITION = 19,
  TRANSCRIBE_ERR_UNSUPPORTED_ROLE = 20,
  TRANSCRIBE_ERR_INPUT_TOO_SHORT = 21
};

/* Backend codes (model-load record +8). */
enum {
  /* These codes go in transcribe_model_load_params.backend. transcribe_model_backend reports a
     loaded model's backend as text, not as one of these codes. */
  TRANSCRIBE_BACKEND_AUTO = 0,
  TRANSCRIBE_BACKEND_CPU = 1,
  TRANSCRIBE_BACKEND_METAL = 2,
  TRANSCRIBE_BACKEND_VULKAN = 3,
  TRANSCRIBE_BACKEND_CPU_ACCEL = 4,
  TRANSCRIBE_BACKEND_CUDA = 5,
  TRANSCRIBE_BACKEND_ROCM = 6
};

/* Device types (device-information record +56). */
enum {
  /* Read from transcribe_device_info.device_type after transcribe_device_get_info has filled the
     record. */
  TRANSCRIBE_DEVICE_CPU = 0,
  TRANSCRIBE_DEVICE_GPU = 1,
  TRANSCRIBE_DEVICE_IGPU = 2,
  TRANSCRIBE_DEVICE_ACCEL = 3
};

/* Model features for transcribe_model_supports. */
enum {
  /* Passed to transcribe_model_supports, which answers with a uint8_t instead of a status. The
     values 0, 2 and 7 are not contiguous, so they cannot serve as indexes into a packed table. */
  TRANSCRIBE_FEATURE_INITIAL_PROMPT = 0,
  TRANSCRIBE_FEATURE_LONG_FORM = 2,
  TRANSCRIBE_FEATURE_VOCABULARY = 7
};

/* Stream states (transcribe_stream_get_state). */
enum {
  /* These are the answers of transcribe_stream_get_state. A feed while the state is NONE is the
     case TRANSCRIBE_ERR_INVALID_STATE describes. */
  TRANSCRIBE_STREAM_NONE = 0,     /* no stream begun, or reset */
  TRANSCRIBE_STREAM_RUNNING = 1,
  TRANSCRIBE_STREAM_FINALIZED = 2,
  TRANSCRIBE_STREAM_ENDED = 3     /* the stream ended by itself (input limit reached) */
};

/* Log levels handed to the log callback. */
enum {
  /* The first argument of transcribe_log_callback. DEBUG is 4, numerically above ERROR, so a
     filter that compares levels by value must treat it separately. */
  TRANSCRIBE_LOG_INFO = 1,
  TRANSCRIBE_LOG_WARN = 2,
  TRANSCRIBE_LOG_ERROR = 3,
  TRANSCRIBE_LOG_DEBUG = 4
};

/* ---- opaque handles ---------------------------------------------------------------------------- */

typedef struct transcribe_device transcribe_device;
/* Callers only hold pointers: transcribe_model_load_file makes one, and transcribe_model_free
   releases it. */
typedef struct transcribe_model transcribe_model;
/* Made from a model by transcribe_session_init. The benchmark frees its session before its model. */
typedef struct transcribe_session transcribe_session;
typedef struct transcribe_langid_session transcribe_langid_session;
typedef struct transcribe_vad_session transcribe_vad_session;

/* context is the pointer given to transcribe_log_set, handed back on every call. */
typedef void (*transcribe_log_callback)(int32_t level, const char* text, void* context);

/* ---- records ----------------------------------------------------------------------------------- */

/* 24 bytes. */
typedef struct transcribe_backend_init_params {
  /* The offsets in these comments hold for a 64-bit target with 8-byte pointers. Size and magic
     fill +0..+7, which is why module_dir starts at +8. */
  uint32_t struct_size;
  uint32_t magic;
  const char* module_dir; /* +8: directory of backend modules; null: none */
  uint32_t cpu_only;      /* +16: 1 registers the CPU backend only */
  /* Pads the record to 24 bytes: 16 + 4 + 4. */
  uint32_t reserved;      /* +20 */
} transcribe_backend_init_params;

/* 64 bytes. */
typedef struct transcribe_device_info {
  uint32_t struct_size;
  uint32_t magic;
  const char* name;         /* +8 */
  const char* description;  /* +16 */
  const char* kind;         /* +24 */
  /* device_id may be null, so it must be checked before use. The other texts carry no such note. */
  const char* device_id;    /* +32, may be null */
  uint64_t memory_total;    /* +40 */
  uint64_t memory_free;     /* +48 */
  int32_t device_type;      /* +56 */
  /* Pads the record to 64 bytes after the 4-byte device_type. */
  int32_t reserved;         /* +60 */
} transcribe_device_info;

/* 32 bytes. */
typedef struct transcribe_model_load_params {
  uint32_t struct_size;
  uint32_t magic;
  /* Holds one of TRANSCRIBE_BACKEND_*. */
  int32_t backend;                  /* +8: TRANSCRIBE_BACKEND_* */
  int32_t reserved0;                /* +12 */
  /* A handle from transcribe_device_get. After loading, transcribe_model_device reports the device
     the model is on. */
  const transcribe_device* device;  /* +16: null lets the library choose */
  uint8_t flags;                    /* +24: no flags are defined; must be 0 */
  /* Seven bytes after the one-byte flags bring the record to 32 bytes: 24 + 1 + 7. */
  uint8_t reserved1[7];             /* +25 */
} transcribe_model_load_params;

/* 56 bytes. */
typedef struct transcribe_capabilities {
  uint32_t struct_size;
  uint32_t magic;
  /* This is the model's own rate. Samples the caller passes are still mono float32 at 16000 Hz. */
  int32_t native_sample_rate;            /* +8 */
  int32_t n_languages;                   /* +12 */
  /* An array of n_languages texts. */
  const char* const* languages;          /* +16 */
  int32_t max_timestamp_kind;            /* +24 */
  uint8_t supports_language_detect;      /* +28 */
  uint8_t supports_translate;            /* +29 */
  uint8_t supports_streaming;            /* +30 */
  /* The four one-byte flags fill +28..+31, so max_audio_ms lands 8-aligned at +32. */
  uint8_t supports_spec_decode;          /* +31 */
  int64_t max_audio_ms;                  /* +32 */
  int32_t n_translate_targets;           /* +40 */
  /* Keeps translate_targets 8-aligned at +48, which gives the 56-byte total. */
  int32_t reserved;                      /* +44 */
  const char* const* translate_targets;  /* +48 */
} transcribe_capabilities;

/* 24 bytes. */
typedef struct transcribe_session_params {
  uint32_t struct_size;
  uint32_t magic;
  uint64_t max_memory_bytes; /* +8: 0 = no limit (the stand-in does not limit memory) */
  uint32_t n_threads;        /* +16: 0 = automatic */
  uint32_t reserved;         /* +20 */
} transcribe_session_params;

/* 80 bytes. The program writes only +16 and +44..+79. */
typedef struct transcribe_whisper_run_ext {
  uint32_t struct_size;
  uint32_t magic;
  /* This extension is itself a record with its own size and magic. It is attached through
     transcribe_run_params.family_ext, so it also needs transcribe_whisper_run_ext_init. */
  int32_t beam_size;                  /* +8 */
  int32_t best_of;                    /* +12 */
  const char* initial_prompt;         /* +16 */
  float length_penalty;               /* +24 */
  int32_t max_len;                    /* +28 */
  uint8_t split_on_word;              /* +32 */
  /* Seven bytes after split_on_word keep audio_ctx at +40. */
  uint8_t reserved0[7];               /* +33 */
  int32_t audio_ctx;                  /* +40 */
  uint8_t condition_on_prev_tokens;   /* +44 */
  uint8_t reserved1[3];               /* +45 */
  int32_t max_prev_context_tokens;    /* +48 */
  float temperature;                  /* +52 */
  float temperature_inc;              /* +56 */
  float compression_ratio_thold;      /* +60 */
  float logprob_thold;                /* +64 */
  float no_speech_thold;              /* +68 */
  uint32_t seed;                      /* +72 */
  /* A float at +76 ends the record at 80 bytes. */
  float max_initial_timestamp;        /* +76 */
} transcribe_whisper_run_ext;

/* 104 bytes. */
typedef struct transcribe_run_params {
  /* 104 bytes in all, because the last field, prefix, is a pointer at +96. */
  uint32_t struct_size;
  uint32_t magic;
  uint32_t task;                      /* +8: 0 transcribe, 1 translate, 2 instruct */
  uint32_t timestamps;                /* +12: 0 none, 1 auto, 2 segment, 3 word, 4 token */
  uint32_t pnc;                       /* +16: 0 default, 1 off, 2 on */
  uint32_t itn;                       /* +20 */
  uint32_t diarize;                   /* +24 */
  uint32_t reserved0;                 /* +28 */
  const char* language;               /* +32 */
  const char* target_language;        /* +40 */
  uint8_t keep_special_tags;          /* +48 */
  uint8_t reserved1[7];               /* +49 */
  const void* family_ext;             /* +56: a family run extension (transcribe_whisper_run_ext) */
  int32_t spec_k_drafts;              /* +64 */
  uint32_t reserved2;                 /* +68 */
  const char* const* vocabulary;      /* +72 */
  /* Counts the texts in the vocabulary array at +72. The reserved3 after it keeps prompt 8-aligned
     at +88. */
  uint32_t n_vocabulary;              /* +80 */
  uint32_t reserved3;                 /* +84 */
  const char* prompt;                 /* +88 */
  const char* prefix;                 /* +96 */
} transcribe_run_params;

/* 24 bytes. */
typedef struct transcribe_stream_params {
  uint32_t struct_size;
  uint32_t magic;
  /* Each stream extension record below starts with its own size and magic and has its own
     initialiser. */
  const void* family_ext;             /* +8: a family stream extension, or null */
  uint32_t commit_policy;             /* +16: 0 auto, 1 on finalize, 2 stable prefix */
  int32_t stable_prefix_agreement_n;  /* +20 */
} transcribe_stream_params;

/* 24 bytes. */
typedef struct transcribe_parakeet_stream_ext {
  uint32_t struct_size;
  uint32_t magic;
  /* These 8 reserved bytes put the first setting at +16. Each stream extension follows the same
     pattern. */
  uint64_t reserved;         /* +8 */
  int32_t att_context_right; /* +16 */
  int32_t reserved1;         /* +20 */
} transcribe_parakeet_stream_ext;

/* 32 bytes. */
typedef struct transcribe_parakeet_buffered_stream_ext {
  uint32_t struct_size;
  uint32_t magic;
  uint64_t reserved;  /* +8 */
  int32_t left_ms;    /* +16 */
  int32_t chunk_ms;   /* +20 */
  int32_t right_ms;   /* +24 */
  int32_t reserved1;  /* +28 */
} transcribe_parakeet_buffered_stream_ext;

/* 24 bytes. */
typedef struct transcribe_moonshine_streaming_stream_ext {
  uint32_t struct_size;
  uint32_t magic;
  uint64_t reserved;               /* +8 */
  int32_t min_decode_interval_ms;  /* +16 */
  int32_t reserved1;               /* +20 */
} transcribe_moonshine_streaming_stream_ext;

/* 24 bytes. */
typedef struct transcribe_voxtral_realtime_stream_ext {
  uint32_t struct_size;
  uint32_t magic;
  uint64_t reserved;               /* +8 */
  int32_t num_delay_tokens;        /* +16 */
  int32_t min_decode_interval_ms;  /* +20 */
} transcribe_voxtral_realtime_stream_ext;

/* 48 bytes. */
typedef struct transcribe_stream_update {
  uint32_t struct_size;
  uint32_t magic;
  /* Filled by transcribe_stream_feed and transcribe_stream_finalize into a record the caller
     initialised with transcribe_stream_update_init. */
  uint8_t result_changed;     /* +8 */
  uint8_t is_final;           /* +9 */
  uint8_t reserved0[2];       /* +10 */
  int32_t revision;           /* +12 */
  int64_t input_received_ms;  /* +16 */
  int64_t audio_committed_ms; /* +24 */
  int64_t buffered_ms;        /* +32 */
  uint8_t committed_changed;  /* +40 */
  uint8_t tentative_changed;  /* +41 */
  /* Six bytes after the two change flags pad the record to 48 bytes. */
  uint8_t reserved1[6];       /* +42 */
} transcribe_stream_update;

/* 64 bytes. */
typedef struct transcribe_stream_text {
  uint32_t struct_size;
  uint32_t magic;
  /* Each text comes with its length, so a caller can copy it without scanning for the NUL. By the
     lifetime convention, these pointers must be copied before the next feed or finalize on the
     session. */
  const char* full;        /* +8 */
  uint64_t full_len;       /* +16 */
  const char* committed;   /* +24 */
  uint64_t committed_len;  /* +32 */
  const char* tentative;   /* +40 */
  uint64_t tentative_len;  /* +48 */
  /* Pads the record to 64 bytes. */
  uint64_t reserved;       /* +56 */
} transcribe_stream_text;

/* 56 bytes. */
typedef struct transcribe_segment {
  uint32_t struct_size;
  uint32_t magic;
  int64_t t0_ms;        /* +8 */
  int64_t t1_ms;        /* +16 */
  int32_t first_word;   /* +24 */
  int32_t n_words;      /* +28 */
  int32_t first_token;  /* +32 */
  int32_t n_tokens;     /* +36 */
  const char* text;     /* +40 */
  int32_t speaker_id;   /* +48 */
  /* A float at +52 ends the record at 56 bytes. */
  float no_speech_p;    /* +52 */
} transcribe_segment;

/* 32 bytes. */
typedef struct transcribe_speaker_segment {
  uint32_t struct_size;
  uint32_t magic;
  int64_t t0_ms;       /* +8 */
  int64_t t1_ms;       /* +16 */
  int32_t speaker_id;  /* +24 */
  /* A float at +28 ends the record at 32 bytes. */
  float p;             /* +28 */
} transcribe_speaker_segment;

/* 48 bytes. */
typedef struct transcribe_word {
  uint32_t struct_size;
  uint32_t magic;
  int64_t t0_ms;        /* +8 */
  int64_t t1_ms;        /* +16 */
  int32_t seg_index;    /* +24 */
  int32_t first_token;  /* +28 */
  int32_t n_tokens;     /* +32 */
  float p;              /* +36 */
  /* A pointer at +40 ends the record at 48 bytes, the same size as transcribe_token. */
  const char* text;     /* +40 */
} transcribe_word;

/* 48 bytes. */
typedef struct transcribe_token {
  uint32_t struct_size;
  uint32_t magic;
  int32_t id;          /* +8 */
  float p;             /* +12 */
  int64_t t0_ms;       /* +16 */
  int64_t t1_ms;       /* +24 */
  int32_t seg_index;   /* +32 */
  int32_t word_index;  /* +36 */
  const char* text;    /* +40 */
} transcribe_token;

/* 24 bytes. */
typedef struct transcribe_timings {
  uint32_t struct_size;
  uint32_t magic;
  /* Four float times in milliseconds, read with transcribe_get_timings. */
  float load_ms;    /* +8 */
  float mel_ms;     /* +12 */
  float encode_ms;  /* +16 */
  float decode_ms;  /* +20 */
} transcribe_timings;

/* 16 bytes. The caller may zero-fill only the first 12; the initialiser writes all 16. */
typedef struct transcribe_langid_session_params {
  uint32_t struct_size;
  uint32_t magic;
  uint32_t max_candidates;  /* +8: 0 = every allowed label */
  uint32_t reserved;        /* +12 */
} transcribe_langid_session_params;

/* 24 bytes. */
typedef struct transcribe_langid_params {
  uint32_t struct_size;
  uint32_t magic;
  const char* const* labels;  /* +8: allowed labels; null = every label */
  uint32_t n_labels;          /* +16 */
  uint32_t reserved;          /* +20 */
} transcribe_langid_params;

/* 16 bytes. */
typedef struct transcribe_langid_result {
  uint32_t struct_size;
  uint32_t magic;
  int32_t n_candidates;  /* +8 */
  float result_value;    /* +12: probability mass on the allowed labels */
} transcribe_langid_result;

/* 40 bytes. */
typedef struct transcribe_langid_candidate {
  uint32_t struct_size;
  uint32_t magic;
  int32_t label_index;  /* +8: position in the model's label list */
  int32_t reserved;     /* +12 */
  const char* label;    /* +16 */
  const char* name;     /* +24 */
  /* p and log_p end the record at 40 bytes. */
  float p;              /* +32 */
  float log_p;          /* +36 */
} transcribe_langid_candidate;

/* 16 bytes. */
typedef struct transcribe_vad_info {
  uint32_t struct_size;
  uint32_t magic;
  /* Read with transcribe_vad_get_info from a model, not from a session. */
  int32_t sample_rate;  /* +8 */
  int32_t frame_size;   /* +12 */
} transcribe_vad_info;

/* 16 bytes. The caller may zero-fill only the first 12; the initialiser writes all 16. */
typedef struct transcribe_vad_session_params {
  uint32_t struct_size;
  uint32_t magic;
  uint32_t streaming;  /* +8: 1 keeps a partial frame for the next feed; 0 drops it */
  uint32_t reserved;   /* +12 */
} transcribe_vad_session_params;

/* 32 bytes. */
typedef struct transcribe_vad_result {
  uint32_t struct_size;
  uint32_t magic;
  int32_t n_probs;        /* +8: probabilities of the last feed */
  float threshold;        /* +12: probability above which a frame counts as voiced */
  int64_t frames_total;   /* +16: frames since the session began or was reset */
  int32_t n_segments;     /* +24: voiced runs within the last feed */
  /* Pads the record to 32 bytes after n_segments. */
  int32_t reserved;       /* +28 */
} transcribe_vad_result;

/* 24 bytes. */
typedef struct transcribe_vad_segment {
  uint32_t struct_size;
  uint32_t magic;
  int64_t t0_ms;  /* +8: from the start of the session's stream */
  int64_t t1_ms;  /* +16 */
} transcribe_vad_segment;

/* ---- functions --------------------------------------------------------------------------------- */

/* Library-wide. */
TRANSCRIBE_API const char* transcribe_version(void);
/* The benchmark's fail() guards against a null answer before printing it. */
TRANSCRIBE_API const char* transcribe_status_string(int32_t status);
TRANSCRIBE_API void transcribe_log_set(transcribe_log_callback callback, void* context);
/* Takes no record, unlike the _ex form, which takes transcribe_backend_init_params. The benchmark
   calls it before loading any model. */
TRANSCRIBE_API int32_t transcribe_init_backends_default(void);
TRANSCRIBE_API int32_t transcribe_init_backends_ex(const transcribe_backend_init_params* params);
/* Answers a uint32_t, not a status. */
TRANSCRIBE_API uint32_t transcribe_allowed_backends(void);

/* Devices. */
TRANSCRIBE_API int32_t transcribe_device_count(void);
/* Returns a handle instead of a status. That handle can be set as
   transcribe_model_load_params.device. */
TRANSCRIBE_API transcribe_device* transcribe_device_get(int32_t index);
/* info must first be prepared by transcribe_device_info_init. */
TRANSCRIBE_API int32_t transcribe_device_get_info(const transcribe_device* device, transcribe_device_info* info);

/* Models. */
TRANSCRIBE_API int32_t transcribe_model_load_file(const char* path, const transcribe_model_load_params* params,
                                                  transcribe_model** out_model);
/* Returns no status. By the lifetime convention, texts the model returned end here. The benchmark
   frees its session first and the model last, the reverse of the order they were made in. */
TRANSCRIBE_API void transcribe_model_free(transcribe_model* model);
TRANSCRIBE_API transcribe_device* transcribe_model_device(const transcribe_model* model);
TRANSCRIBE_API const char* transcribe_model_backend(const transcribe_model* model);
TRANSCRIBE_API const char* transcribe_model_arch_string(const transcribe_model* model);
TRANSCRIBE_API const char* transcribe_model_variant_string(const transcribe_model* model);
/* Takes a TRANSCRIBE_FEATURE_* code and answers with a uint8_t, not a status. */
TRANSCRIBE_API uint8_t transcribe_model_supports(const transcribe_model* model, int32_t feature);
/* caps must first be prepared by transcribe_capabilities_init. */
TRANSCRIBE_API int32_t transcribe_model_get_capabilities(const transcribe_model* model, transcribe_capabilities* caps);

/* Sessions and runs. */
TRANSCRIBE_API int32_t transcribe_session_init(transcribe_model* model, const transcribe_session_params* params,
                                               transcribe_session** out_session);
/* Returns no status. */
TRANSCRIBE_API void transcribe_session_free(transcribe_session* session);
/* n_samples is int32_t, so one run takes at most 2147483647 samples, about 37 hours at 16000 Hz.
   The benchmark casts its vector size to this type. */
TRANSCRIBE_API int32_t transcribe_run(transcribe_session* session, const float* samples, int32_t n_samples,
                                      const transcribe_run_params* params);
TRANSCRIBE_API int32_t transcribe_n_segments(const transcribe_session* session);
TRANSCRIBE_API int32_t transcribe_n_words(const transcribe_session* session);
TRANSCRIBE_API int32_t transcribe_n_tokens(const transcribe_session* session);
TRANSCRIBE_API int32_t transcribe_n_speaker_segments(const transcribe_session* session);
/* The text belongs to the session and stays valid until the next run on it. */
TRANSCRIBE_API const char* transcribe_full_text(const transcribe_session* session);
TRANSCRIBE_API const char* transcribe_raw_text(const transcribe_session* session);
TRANSCRIBE_API const char* transcribe_detected_language(const transcribe_session* session);
TRANSCRIBE_API int32_t transcribe_returned_timestamp_kind(const transcribe_session* session);
/* out must come from transcribe_segment_init. Words, tokens and speaker segments follow the same
   pattern, each with its own initialiser. */
TRANSCRIBE_API int32_t transcribe_get_segment(const transcribe_session* session, int32_t index, transcribe_segment* out);
TRANSCRIBE_API int32_t transcribe_get_word(const transcribe_session* session, int32_t index, transcribe_word* out);
TRANSCRIBE_API int32_t transcribe_get_token(const transcribe_session* session, int32_t index, transcribe_token* out);
TRANSCRIBE_API int32_t transcribe_get_speaker_segment(const transcribe_session* session, int32_t index,
                                                      transcribe_speaker_segment* out);
/* out must come from transcribe_timings_init. */
TRANSCRIBE_API int32_t transcribe_get_timings(const transcribe_session* session, transcribe_timings* out);

/* Streams. */
TRANSCRIBE_API int32_t transcribe_stream_begin(transcribe_session* session, const transcribe_run_params* run,
                                               const transcribe_stream_params* stream);
/* A stream is begun by transcribe_stream_begin with a run record and a stream record. A feed with
   no stream begun is TRANSCRIBE_ERR_INVALID_STATE. */
TRANSCRIBE_API int32_t transcribe_stream_feed(transcribe_session* session, const float* samples, int32_t n_samples,
                                              transcribe_stream_update* update);
/* Answers a TRANSCRIBE_STREAM_* value, not a status. */
TRANSCRIBE_API int32_t transcribe_stream_get_state(const transcribe_session* session);
TRANSCRIBE_API int32_t transcribe_stream_finalize(transcribe_session* session, transcribe_stream_update* update);
/* After a reset, the state reads TRANSCRIBE_STREAM_NONE. */
TRANSCRIBE_API int32_t transcribe_stream_reset(transcribe_session* session);
/* out must come from transcribe_stream_text_init. */
TRANSCRIBE_API int32_t transcribe_stream_get_text(const transcribe_session* session, transcribe_stream_text* out);

/* Language identification. */
TRANSCRIBE_API int32_t transcribe_langid_session_init(transcribe_model* model,
                                                      const transcribe_langid_session_params* params,
                                                      transcribe_langid_session** out_session);
TRANSCRIBE_API void transcribe_langid_session_free(transcribe_langid_session* session);
/* n_samples is uint32_t here, but int32_t in transcribe_run and the feeds. */
TRANSCRIBE_API int32_t transcribe_langid_run(transcribe_langid_session* session, const float* samples,
                                             uint32_t n_samples, const transcribe_langid_params* params);
TRANSCRIBE_API int32_t transcribe_langid_get_result(const transcribe_langid_session* session,
                                                    transcribe_langid_result* out);
/* out must come from transcribe_langid_candidate_init. */
TRANSCRIBE_API int32_t transcribe_langid_get_candidate(const transcribe_langid_session* session, int32_t index,
                                                       transcribe_langid_candidate* out);

/* Voice activity. */
TRANSCRIBE_API int32_t transcribe_vad_get_info(const transcribe_model* model, transcribe_vad_info* out);
TRANSCRIBE_API int32_t transcribe_vad_session_init(transcribe_model* model, const transcribe_vad_session_params* params,
                                                   transcribe_vad_session** out_session);
TRANSCRIBE_API void transcribe_vad_session_free(transcribe_vad_session* session);
TRANSCRIBE_API int32_t transcribe_vad_stream_feed(transcribe_vad_session* session, const float* samples,
                                                  int32_t n_samples);
TRANSCRIBE_API int32_t transcribe_vad_get_result(const transcribe_vad_session* session, transcribe_vad_result* out);
/* Returns a float array, not a status. Its length is n_probs in transcribe_vad_result, for the
   last feed. */
TRANSCRIBE_API const float* transcribe_vad_probs(const transcribe_vad_session* session);
TRANSCRIBE_API int32_t transcribe_vad_get_segment(const transcribe_vad_session* session, int32_t index,
                                                  transcribe_vad_segment* out);
/* Resets the count that transcribe_vad_result.frames_total reports. */
TRANSCRIBE_API int32_t transcribe_vad_stream_reset(transcribe_vad_session* session);

/* Initialisers (27). */
TRANSCRIBE_API void transcribe_backend_init_params_init(transcribe_backend_init_params* p);
/* Each initialiser writes size and magic into its record, returns nothing and ignores a null
   pointer. */
TRANSCRIBE_API void transcribe_device_info_init(transcribe_device_info* p);
TRANSCRIBE_API void transcribe_model_load_params_init(transcribe_model_load_params* p);
TRANSCRIBE_API void transcribe_capabilities_init(transcribe_capabilities* p);
TRANSCRIBE_API void transcribe_session_params_init(transcribe_session_params* p);
TRANSCRIBE_API void transcribe_run_params_init(transcribe_run_params* p);
TRANSCRIBE_API void transcribe_whisper_run_ext_init(transcribe_whisper_run_ext* p);
TRANSCRIBE_API void transcribe_segment_init(transcribe_segment* p);
TRANSCRIBE_API void transcribe_word_init(transcribe_word* p);
TRANSCRIBE_API void transcribe_token_init(transcribe_token* p);
TRANSCRIBE_API void transcribe_speaker_segment_init(transcribe_speaker_segment* p);
TRANSCRIBE_API void transcribe_timings_init(transcribe_timings* p);
TRANSCRIBE_API void transcribe_stream_params_init(transcribe_stream_params* p);
TRANSCRIBE_API void transcribe_parakeet_stream_ext_init(transcribe_parakeet_stream_ext* p);
TRANSCRIBE_API void transcribe_parakeet_buffered_stream_ext_init(transcribe_parakeet_buffered_stream_ext* p);
TRANSCRIBE_API void transcribe_moonshine_streaming_stream_ext_init(transcribe_moonshine_streaming_stream_ext* p);
TRANSCRIBE_API void transcribe_voxtral_realtime_stream_ext_init(transcribe_voxtral_realtime_stream_ext* p);
TRANSCRIBE_API void transcribe_stream_update_init(transcribe_stream_update* p);
TRANSCRIBE_API void transcribe_stream_text_init(transcribe_stream_text* p);
TRANSCRIBE_API void transcribe_langid_session_params_init(transcribe_langid_session_params* p);
TRANSCRIBE_API void transcribe_langid_params_init(transcribe_langid_params* p);
TRANSCRIBE_API void transcribe_langid_result_init(transcribe_langid_result* p);
TRANSCRIBE_API void transcribe_langid_candidate_init(transcribe_langid_candidate* p);
TRANSCRIBE_API void transcribe_vad_info_init(transcribe_vad_info* p);
TRANSCRIBE_API void transcribe_vad_session_params_init(transcribe_vad_session_params* p);
TRANSCRIBE_API void transcribe_vad_result_init(transcribe_vad_result* p);
TRANSCRIBE_API void transcribe_vad_segment_init(transcribe_vad_segment* p);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TRANSCRIBE_H */
