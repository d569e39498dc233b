# libtranscribe.so: the stand-in speech library with the C interface of include/transcribe.h.
pkg_check_modules(POCKETSPHINX REQUIRED pocketsphinx sphinxbase)
# Debian's pkg-config file names /usr/include/sphinxbase, which the package does not install.
set(_sphinx_includes)
foreach(dir IN LISTS POCKETSPHINX_INCLUDE_DIRS)
  if(EXISTS ${dir})
    list(APPEND _sphinx_includes ${dir})
  endif()
endforeach()

add_library(transcribe SHARED
  src/library.cpp src/sessions.cpp src/engines.cpp src/sphinx.cpp src/gguf_read.cpp)
add_library(korva::transcribe ALIAS transcribe)
set_target_properties(transcribe PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  VERSION 0.4.2 SOVERSION 0)
target_compile_definitions(transcribe PRIVATE TRANSCRIBE_BUILDING)
target_include_directories(transcribe
  PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/testing)
target_include_directories(transcribe SYSTEM PRIVATE ${_sphinx_includes})
target_link_libraries(transcribe PRIVATE ${POCKETSPHINX_LINK_LIBRARIES} Threads::Threads)
# Every symbol resolved when the library is linked; not in the fuzz build, where
# clang keeps the sanitizer runtimes in the executable.
if(NOT KORVA_FUZZ)
  target_link_options(transcribe PRIVATE -Wl,--no-undefined)
endif()
korva_warnings(transcribe)

# Helpers for other subsystems' tests: tone synthesis ("testing/tones.h") and model files
# ("testing/standin_models.h").
if(KORVA_BUILD_TESTS)
  add_library(transcribe_testing STATIC testing/standin_models.cpp)
  target_include_directories(transcribe_testing PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(transcribe_testing PUBLIC gguf_write)
  korva_warnings(transcribe_testing)
endif()

# The stand-in models the system ships or fetches, generated with gguf-write.
set(KORVA_RESOURCE_MODELS_DIR ${CMAKE_BINARY_DIR}/resources/models CACHE INTERNAL "")
set(KORVA_STANDIN_VAD_MODEL ${KORVA_RESOURCE_MODELS_DIR}/silero-vad-v6.2-F32.gguf CACHE INTERNAL "")
set(KORVA_STANDIN_LANGID_MODEL ${KORVA_RESOURCE_MODELS_DIR}/lang-id-voxlingua107-ecapa-F16.gguf CACHE INTERNAL "")

add_custom_command(OUTPUT ${KORVA_STANDIN_VAD_MODEL}
  COMMAND gguf-write ${KORVA_STANDIN_VAD_MODEL}
    --kv general.architecture=str:silero_vad
    --kv "general.name=str:Silero VAD v6.2"
    --kv standin.engine=str:vad
    --kv standin.role=str:vad
    --kv standin.vad.frame_size=i32:512
    --tensor vad.encoder.weight:f32:64x128
    --tensor vad.decoder.weight:f32:128
  DEPENDS gguf-write
  COMMENT "Generating the stand-in voice-activity model"
  VERBATIM)

set(_langid_labels ab af am ar as az ba be bg bn bo br bs ca ceb cs cy da de el en eo es et eu fa fi fo fr
  gl gn gu gv ha haw hi hr ht hu hy ia id is it iw ja jw ka kk km kn ko la lb ln lo lt lv mg mi mk ml mn
  mr ms mt my ne nl nn no oc pa pl ps pt ro ru sa sco sd si sk sl sn so sq sr su sv sw ta te tg th tk tl
  tr tt uk ur uz vi war yi yo zh)
list(TRANSFORM _langid_labels PREPEND "\"")
list(TRANSFORM _langid_labels APPEND "\"")
list(JOIN _langid_labels "," _langid_json)
set(_langid_json "[${_langid_json}]")

add_custom_command(OUTPUT ${KORVA_STANDIN_LANGID_MODEL}
  COMMAND gguf-write ${KORVA_STANDIN_LANGID_MODEL}
    --kv general.architecture=str:ecapa_tdnn
    --kv "general.name=str:VoxLingua107 Language ID"
    --kv "general.languages=arr:str:${_langid_json}"
    --kv standin.engine=str:tones
    --kv standin.role=str:langid
    --kv "standin.tones.vocab=arr:str:${_langid_json}"
    --kv "standin.langid.labels=arr:str:${_langid_json}"
    --kv standin.langid.default=str:en
    --tensor langid.embedding.weight:f16:192x256
  DEPENDS gguf-write
  COMMENT "Generating the stand-in language detector"
  VERBATIM)

add_custom_target(standin_models ALL DEPENDS ${KORVA_STANDIN_VAD_MODEL} ${KORVA_STANDIN_LANGID_MODEL})

# Installed beside korva: the library under its run-time name, and the models
# in the folder's resources.
install(TARGETS transcribe LIBRARY DESTINATION . NAMELINK_SKIP)
install(FILES ${KORVA_STANDIN_VAD_MODEL} ${KORVA_STANDIN_LANGID_MODEL} DESTINATION resources/models)

if(KORVA_BUILD_TESTS)
  # The header compiled as C (the project's warning set is for C++).
  add_library(transcribe_c_check STATIC tests/c_header.c)
  set_target_properties(transcribe_c_check PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
  target_compile_options(transcribe_c_check PRIVATE -Wall -Wextra -Wpedantic)
  target_link_libraries(transcribe_c_check PRIVATE transcribe)

  korva_test(transcribe LABEL transcribe
    SOURCES tests/records_test.cpp tests/library_test.cpp tests/tones_test.cpp tests/sphinx_test.cpp
            tests/faults_test.cpp tests/gguf_write_test.cpp
    LINKS transcribe transcribe_testing gguf_write transcribe_c_check)
  target_compile_definitions(transcribe_tests PRIVATE
    STANDIN_VAD_MODEL="${KORVA_STANDIN_VAD_MODEL}"
    STANDIN_LANGID_MODEL="${KORVA_STANDIN_LANGID_MODEL}"
    GGUF_WRITE_TOOL="$<TARGET_FILE:gguf-write>")
  add_dependencies(transcribe_tests standin_models)
endif()
