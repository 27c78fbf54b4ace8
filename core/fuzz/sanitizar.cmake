# Flags of the sanitizer build: every target of the core (and the tests and fuzz targets that
# link it) runs under the sanitizers named below, and carries the coverage instrumentation
# libFuzzer needs; only the fuzz targets link libFuzzer's own main. ThreadSanitizer cannot join
# AddressSanitizer: `-DVANTORA_SANITIZADORES=thread` makes a separate build of it.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VANTORA_SANITIZAR needs clang (CC=clang CXX=clang++)")
endif()
set(VANTORA_SANITIZADORES "address,undefined" CACHE STRING "The sanitizers of the build")
set(VANTORA_FLAGS_SANITIZAR -fsanitize=${VANTORA_SANITIZADORES} -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
add_compile_options(${VANTORA_FLAGS_SANITIZAR})
add_link_options(${VANTORA_FLAGS_SANITIZAR})
# Coverage counters are plain racy writes by design: a ThreadSanitizer build has no fuzz targets.
set(VANTORA_ALVOS_FUZZ ON)
if(VANTORA_SANITIZADORES MATCHES "thread")
  set(VANTORA_ALVOS_FUZZ OFF)
else()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
