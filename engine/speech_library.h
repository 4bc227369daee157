/* The speech library as the engine sees it: a small C interface of our own,
 * implemented over whisper.cpp (speech_library_whisper.cpp). Only C types cross
 * it, so on Windows it is the boundary of the DLL that holds the library and its
 * AVX code, loaded only once the processor check has passed.
 *
 * Calls that can fail return a status code: 0 for success, otherwise one of
 * QV_SPEECH_STATUS_*. Texts handed out are UTF-8 and stay valid as long as the
 * model (or, for run results, until the session's next run or its release). */
#ifndef QUELVORANT_ENGINE_SPEECH_LIBRARY_H
#define QUELVORANT_ENGINE_SPEECH_LIBRARY_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(QV_SPEECH_BUILD_DLL)
#define QV_SPEECH_EXPORT __declspec(dllexport)
#else
#define QV_SPEECH_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define QV_SPEECH_API_VERSION 1u

enum {
    QV_SPEECH_STATUS_OK = 0,
    QV_SPEECH_STATUS_INVALID_ARGUMENT = 1,
    QV_SPEECH_STATUS_NOT_IMPLEMENTED = 2,
    QV_SPEECH_STATUS_FILE_NOT_FOUND = 3,
    QV_SPEECH_STATUS_MODEL_LOAD_ERROR = 4,
    QV_SPEECH_STATUS_UNSUPPORTED_ARCHITECTURE = 5,
    QV_SPEECH_STATUS_UNSUPPORTED_VARIANT = 6,
    QV_SPEECH_STATUS_OUT_OF_MEMORY = 7,
    QV_SPEECH_STATUS_BACKEND_ERROR = 8,
    QV_SPEECH_STATUS_SAMPLE_RATE_MISMATCH = 9,
    QV_SPEECH_STATUS_UNSUPPORTED_LANGUAGE = 10,
    QV_SPEECH_STATUS_UNSUPPORTED_TASK = 11,
    QV_SPEECH_STATUS_UNSUPPORTED_TIMESTAMPS = 12,
    QV_SPEECH_STATUS_ABORTED = 13,
    QV_SPEECH_STATUS_STRUCT_SIZE_MISMATCH = 14,
    QV_SPEECH_STATUS_RESERVED_CONTROL_1 = 15,
    QV_SPEECH_STATUS_RESERVED_CONTROL_2 = 16,
    QV_SPEECH_STATUS_INPUT_TOO_LONG = 17,
    QV_SPEECH_STATUS_OUTPUT_TRUNCATED = 18,
    QV_SPEECH_STATUS_OUTPUT_REPETITION = 19,
    QV_SPEECH_STATUS_UNSUPPORTED_ROLE = 20,
    QV_SPEECH_STATUS_INPUT_TOO_SHORT = 21,
};

/* Role bits of a model. */
#define QV_SPEECH_ROLE_TRANSCRIPTION (1u << 0)
#define QV_SPEECH_ROLE_DIARIZATION (1u << 1)
#define QV_SPEECH_ROLE_LANGUAGE_ID (1u << 2)
#define QV_SPEECH_ROLE_VOICE_ACTIVITY (1u << 3)

/* Features a model may take. */
#define QV_SPEECH_FEATURE_VOCABULARY 1u

/* Device kinds. */
enum {
    QV_SPEECH_DEVICE_CPU = 0,
    QV_SPEECH_DEVICE_DISCRETE_GPU = 1,
    QV_SPEECH_DEVICE_INTEGRATED_GPU = 2,
    QV_SPEECH_DEVICE_ACCELERATOR = 3,
};

/* Log levels of the forwarding function (not ggml's numbering). */
enum {
    QV_SPEECH_LOG_INFO = 1,
    QV_SPEECH_LOG_WARN = 2,
    QV_SPEECH_LOG_ERROR = 3,
    QV_SPEECH_LOG_DEBUG = 4,
    QV_SPEECH_LOG_CONTINUATION = 5,
};

/* The whisper run extension's tag ("WHRN") and kind. */
#define QV_SPEECH_EXTENSION_WHISPER_RUN "WHRN"

/* The instruction sets, in the processor check's order (SSE3 ... AVX-512 BF16). */
#define QV_SPEECH_INSTRUCTION_SET_COUNT 12

typedef struct qv_speech_model qv_speech_model;
typedef struct qv_speech_session qv_speech_session;

typedef void (*qv_speech_log_fn)(int32_t level, const char* text);

typedef struct qv_speech_load_params {
    uint32_t struct_size;
    int32_t backend_request; /* 0: the library's automatic choice */
    int32_t device;          /* -1: none */
    uint8_t disable_mmap;
} qv_speech_load_params;

typedef struct qv_speech_capabilities {
    uint32_t sample_rate;
    uint32_t max_audio_ms; /* 0: no limit */
    const char* const* languages;
    size_t language_count;
} qv_speech_capabilities;

typedef struct qv_speech_device_info {
    const char* description;
    const char* backend_name;
    int32_t kind;
} qv_speech_device_info;

typedef struct qv_speech_session_params {
    uint32_t struct_size;
    int32_t threads;
    uint8_t option; /* three-valued, 0 = first */
    int32_t n_ctx;  /* 0: the model's own */
} qv_speech_session_params;

/* Options of whisper runs beyond the common ones; every option not named here
 * keeps the library's default. */
typedef struct qv_speech_whisper_run_ext {
    uint32_t struct_size;
    float temperature_increment;
} qv_speech_whisper_run_ext;

/* Asked again and again during a run, from any of the library's threads; a
 * non-zero answer stops the run with QV_SPEECH_STATUS_ABORTED. */
typedef int32_t (*qv_speech_abort_fn)(void* user_data);

typedef struct qv_speech_run_params {
    uint32_t struct_size;
    const char* const* vocabulary;
    size_t vocabulary_count;
    const char* language; /* NULL: none (whisper then detects it) */
    const qv_speech_whisper_run_ext* whisper_ext; /* NULL: none */
    qv_speech_abort_fn abort_callback; /* NULL: none */
    void* abort_user_data;
    int32_t threads; /* 0: the session's */
} qv_speech_run_params;

typedef struct qv_speech_result {
    const char* text;
    const char* const* segments;
    size_t segment_count;
} qv_speech_result;

typedef struct qv_speech_api {
    uint32_t struct_size;
    uint32_t version;

    /* Once, before the first load; library and ggml lines arrive there. */
    void (*set_log_callback)(qv_speech_log_fn callback);

    int32_t (*model_load_file)(const char* utf8_path, const qv_speech_load_params* params, qv_speech_model** out);
    void (*model_free)(qv_speech_model* model);
    uint32_t (*model_roles)(const qv_speech_model* model);
    int32_t (*model_capabilities)(const qv_speech_model* model, qv_speech_capabilities* out);
    /* Status 0 and a device index, or a status when the model has none. */
    int32_t (*model_device)(const qv_speech_model* model, int32_t* out_device);
    int32_t (*device_get_info)(int32_t device, qv_speech_device_info* out);
    const char* (*model_backend_name)(const qv_speech_model* model);
    int32_t (*model_supports)(const qv_speech_model* model, uint32_t feature);
    int32_t (*model_supports_extension)(const qv_speech_model* model, uint32_t kind, const char* tag);
    const char* (*model_architecture)(const qv_speech_model* model);
    const char* (*model_variant)(const qv_speech_model* model);

    int32_t (*session_init)(qv_speech_model* model, const qv_speech_session_params* params, qv_speech_session** out);
    void (*session_free)(qv_speech_session* session);
    /* On QV_SPEECH_STATUS_OUTPUT_REPETITION `out` holds what was recognised before
     * the run was stopped. */
    int32_t (*run)(qv_speech_session* session, const float* samples, size_t sample_count,
                   const qv_speech_run_params* params, qv_speech_result* out);

    /* The library's name for a status, or NULL for a code it does not name. */
    const char* (*status_name)(int32_t status);

    /* After model_load_file failed on this thread because the file failed the
     * model check: what the check refused ("tensor \"x\" is missing"); NULL
     * after any other outcome. */
    const char* (*load_refusal)(void);
} qv_speech_api;

/* The interface of this build, or NULL when `version` is not the one it offers. */
QV_SPEECH_EXPORT const qv_speech_api* quelvorant_speech_api(uint32_t version);

/* One flag per instruction set: whether the library's CPU code was built for it
 * (ggml's own build queries). Runs no code of the library's set-up, so it may be
 * asked before the processor check. */
QV_SPEECH_EXPORT void quelvorant_speech_instruction_sets(uint8_t out[QV_SPEECH_INSTRUCTION_SET_COUNT]);

#ifdef __cplusplus
}
#endif

#endif
