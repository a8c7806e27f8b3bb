# Helpers shared by every directory of the tree.

# A static library of the card firmware (netfw/ and the RTOS support layer it links).
# Its objects pass through tools/ezv-cc: static initialisers go to the firmware's own
# constructor list, and names the firmware shares with the C library are renamed so the
# firmware's definitions never meet the host's (tools/firmware-symbols.txt).
# Firmware code throws no exceptions; without them a task's end (which unwinds its thread)
# passes every firmware frame. A new that finds no memory yields null (-fcheck-new).
function(zvk_firmware_library name)
  add_library(${name} STATIC ${ARGN})
  # The objects change with the names to rename.
  set_source_files_properties(${ARGN} PROPERTIES OBJECT_DEPENDS "${ZVK_TOP}/tools/firmware-symbols.txt")
  target_compile_options(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fcheck-new>")
  set_target_properties(${name} PROPERTIES
    C_COMPILER_LAUNCHER "${ZVK_TOP}/tools/ezv-cc"
    CXX_COMPILER_LAUNCHER "${ZVK_TOP}/tools/ezv-cc")
endfunction()

# Compile sources of another target (tests that sit on the firmware side) the same way.
function(zvk_firmware_sources target)
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fcheck-new>")
  set_target_properties(${target} PROPERTIES
    C_COMPILER_LAUNCHER "${ZVK_TOP}/tools/ezv-cc"
    CXX_COMPILER_LAUNCHER "${ZVK_TOP}/tools/ezv-cc")
endfunction()

# zvk_host_library(name SOURCES s... [LIBS l...]): sources of this folder's firmware library
# built again as ordinary host code (no tools/ezv-cc), for its fuzz targets: their fuzzer
# builds compile the sources so, and the corpus replays (zvk_fuzz) link this. The folder's
# include/ comes with it (ZVK_ROLE host: tools/check-layers lets a folder have such builds
# beside its library). LIBS: the host builds it calls and the header sets (zvk_headers) of
# the headers it includes, never a firmware library (whose objects would come along).
function(zvk_host_library name)
  cmake_parse_arguments(H "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${H_SOURCES})
  set_target_properties(${name} PROPERTIES ZVK_ROLE host)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${H_LIBS})
endfunction()

# zvk_headers(library [header sets...]): <library>_headers, the include/ of this folder's
# library alone (no code), for host builds of other folders that include its headers; it
# links the header sets its own headers include.
function(zvk_headers library)
  add_library(${library}_headers INTERFACE)
  set_target_properties(${library}_headers PROPERTIES ZVK_ROLE host)
  target_include_directories(${library}_headers INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${library}_headers INTERFACE ${ARGN})
endfunction()

# Fill __EZV_CTOR_LIST__ of a linked binary from its firmware constructor section.
function(zvk_ctor_list target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${ZVK_TOP}/tools/ezv-ctor-list $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# The symbol table of a linked binary that holds the debug consoles (tools/ezv-symbol-table).
function(zvk_symbol_table target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${ZVK_TOP}/tools/ezv-symbol-table $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# Every test ends as tools/testmain/include/testOutcome.h says: 77 is a skip.
# A test that runs the card's firmware on host threads (HOSTMAIN, or SCHEDULING for a command)
# is registered twice, as its behaviour depends on the host's scheduling: NAME under real-time
# scheduling (skipped where the host refuses it) and NAME_ordinary (label "ordinary") under the
# host's ordinary scheduling (tools/sched-run checks each mode as the test starts). Each such
# test takes a processor that ctest hands out (resource "cpus", the resource file that ./run
# test writes, ZVK_CPU_SLOTS slots a processor), or, run without it, one of the lock files of
# the build folder.
set(ZVK_SCHED_RUN ${ZVK_TOP}/tools/sched-run)
set(ZVK_NETNS_RUN ${ZVK_TOP}/tools/netns-run)

# Slots of a processor in that resource file: a real-time test takes them all (its threads at
# real-time priorities would starve another test's), an ordinary one takes one, so that the
# ordinary tests, which wait more than they compute, share a processor two by two.
set(ZVK_CPU_SLOTS 2)
file(WRITE ${CMAKE_BINARY_DIR}/cpu-slots "${ZVK_CPU_SLOTS}\n")
function(zvk_cpu_resource test mode)
  if(mode STREQUAL "ordinary")
    set(slots 1)
  else()
    set(slots ${ZVK_CPU_SLOTS})
  endif()
  set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "cpus:${slots}")
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "ZVKHOST_CPU_LOCKS=${CMAKE_BINARY_DIR}/cpu-locks")
endfunction()

# A test that runs net-snmp's tools (SNMP_TOOLS: snmpget, snmpwalk, snmpset, snmptrapd, snmpd)
# gives them a persistent folder of its own in the build folder (SNMP_PERSISTENT_DIR), made at
# configure time with the certificate index folder in it: their first run would create that in
# /var/lib/snmp and say so in their output.
function(zvk_snmp_tools_folder test)
  set(folder ${CMAKE_BINARY_DIR}/snmp-persistent/${test})
  file(MAKE_DIRECTORY ${folder}/cert_indexes)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "SNMP_PERSISTENT_DIR=${folder}")
endfunction()

# The folders of the Python modules that tests share: the printer driver and the run folders
# (zvkPrinter.py), the telnet console and its test, the IPP tests' card and its objects, the
# images' decoders, the network tests' printer. Every test registered here (and every
# benchmark) finds them on its PYTHONPATH, wherever its own script lies.
set(ZVK_PYTHON_PATH
  ${ZVK_TOP}/sim/zvkhost/tests
  ${ZVK_TOP}/netfw/ui/tests
  ${ZVK_TOP}/netfw/ipp/tests
  ${ZVK_TOP}/netfw/config/dm/tests
  ${ZVK_TOP}/netfw/security/tests
  ${ZVK_TOP}/netfw/netcfg/tests
  ${ZVK_TOP}/netfw/webui/tests)

function(zvk_python_path test)
  foreach(dir ${ZVK_PYTHON_PATH})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION "PYTHONPATH=path_list_prepend:${dir}")
  endforeach()
endfunction()


# zvk_register_test(NAME n COMMAND c... [NETNS] [HOSTS file] [SCHEDULING] [SNMP_TOOLS] [LABELS l...]
#                   [TIMEOUT s] [ENVIRONMENT e...])
# HOSTS: a network namespace of its own whose /etc/hosts is the file (tools/netns-run --hosts).
function(zvk_register_test)
  cmake_parse_arguments(R "NETNS;SCHEDULING;SNMP_TOOLS" "NAME;TIMEOUT;HOSTS" "COMMAND;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT R_TIMEOUT)
    set(R_TIMEOUT 600)
  endif()
  set(prefix)
  if(R_NETNS)
    set(prefix ${ZVK_NETNS_RUN})
  endif()
  if(R_HOSTS)
    set(prefix ${ZVK_NETNS_RUN} --hosts ${R_HOSTS})
  endif()
  if(R_SCHEDULING)
    set(modes realtime ordinary)
  else()
    set(modes none)
  endif()
  foreach(mode ${modes})
    set(name ${R_NAME})
    set(labels ${R_LABELS})
    set(command ${prefix} ${R_COMMAND})
    if(mode STREQUAL "ordinary")
      set(name ${R_NAME}_ordinary)
      list(APPEND labels ordinary)
    endif()
    if(NOT mode STREQUAL "none")
      set(command ${prefix} ${ZVK_SCHED_RUN} ${mode} ${R_COMMAND})
    endif()
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${R_TIMEOUT} SKIP_RETURN_CODE 77)
    zvk_python_path(${name})
    if(R_ENVIRONMENT)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${R_ENVIRONMENT}")
    endif()
    if(R_SCHEDULING)
      zvk_cpu_resource(${name} ${mode})
    endif()
    if(R_SNMP_TOOLS)
      zvk_snmp_tools_folder(${name})
    endif()
  endforeach()
endfunction()

# zvk_test(NAME n SOURCES s... [FIRMWARE_SOURCES f...] [LIBS l...] [LABELS l...] [NETNS] [HOSTS file]
#          [HOSTMAIN] [SNMP_TOOLS])
#   FIRMWARE_SOURCES: sources compiled as card firmware (tools/ezv-cc); the binary's
#     constructor list is filled from them. Test sources themselves stay ordinary code
#     (their registrations are static initialisers that must run at load).
#   HOSTMAIN: use the host harness main (a run folder and a processor of the test's own); the
#     test runs in both scheduling modes.
#   NETNS: run in a network namespace of its own (tools/netns-run).
#   HOSTS: as NETNS, with the file as the namespace's /etc/hosts (tools/netns-run --hosts).
#   SNMP_TOOLS: it runs net-snmp's tools, which get a persistent folder of its own.
function(zvk_test)
  cmake_parse_arguments(T "NETNS;HOSTMAIN;FIRMWARE;SNMP_TOOLS" "NAME;HOSTS" "SOURCES;FIRMWARE_SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_FIRMWARE_SOURCES)
    add_library(${T_NAME}_fw OBJECT ${T_FIRMWARE_SOURCES})
    set_source_files_properties(${T_FIRMWARE_SOURCES} PROPERTIES OBJECT_DEPENDS "${ZVK_TOP}/tools/firmware-symbols.txt")
    zvk_firmware_sources(${T_NAME}_fw)
    target_link_libraries(${T_NAME}_fw PRIVATE ${T_LIBS})
    target_link_libraries(${T_NAME} PRIVATE ${T_NAME}_fw)
  endif()
  if(T_HOSTMAIN)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zvkhost_testmain GTest::gtest GTest::gmock Threads::Threads)
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock zvk_gtest_main Threads::Threads)
  endif()
  if(T_HOSTMAIN OR T_FIRMWARE OR T_FIRMWARE_SOURCES)
    zvk_ctor_list(${T_NAME})
  endif()
  set(options)
  if(T_NETNS)
    list(APPEND options NETNS)
  endif()
  if(T_HOSTS)
    list(APPEND options HOSTS ${T_HOSTS})
  endif()
  if(T_HOSTMAIN)
    list(APPEND options SCHEDULING)
  endif()
  if(T_SNMP_TOOLS)
    list(APPEND options SNMP_TOOLS)
  endif()
  zvk_register_test(NAME ${T_NAME} COMMAND $<TARGET_FILE:${T_NAME}> LABELS ${T_LABELS} ${options})
endfunction()

# zvk_test_command(NAME n COMMAND c... [NETNS] [SCHEDULING] [SNMP_TOOLS] [LABELS l...] [TIMEOUT s]
#                  [ENVIRONMENT e...])
# A test that a script or program drives (e.g. Python with zvkhost or a probe); a Python script
# imports the shared modules by name (ZVK_PYTHON_PATH).
# SCHEDULING: it runs the card's firmware, so it runs in both scheduling modes.
function(zvk_test_command)
  zvk_register_test(${ARGN})
endfunction()

# zvk_fuzz(NAME n SOURCES s... [LIBS l...] CORPUS dir [HOSTCALLS] [HOSTMAIN] [LABELS l...])
# A fuzz target as an ordinary test: SOURCES hold its LLVMFuzzerTestOneInput (fuzz/run*.sh runs
# it under libFuzzer) and the binary n, with the replay main of the test kit
# (netfw/testkit/fuzzReplay.cpp), feeds it every input of the saved corpus CORPUS once (test n,
# 300 s). The code under test comes through LIBS: the host build of the folder that owns it, or
# its firmware library.
#   HOSTCALLS: the target makes host calls: the replay runs on a run folder of its own.
#   HOSTMAIN: the target runs the card's firmware on host threads: a run folder and a processor
#     of its own, and both scheduling modes, as for zvk_test (600 s); its constructor list is
#     filled.
function(zvk_fuzz)
  cmake_parse_arguments(F "HOSTCALLS;HOSTMAIN" "NAME;CORPUS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT F_CORPUS)
    message(FATAL_ERROR "zvk_fuzz(${F_NAME}): CORPUS names the saved corpus")
  endif()
  get_filename_component(corpus ${F_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  add_executable(${F_NAME} ${F_SOURCES})
  set(main netfw_testkit_fuzz)
  set(args)
  set(options TIMEOUT 300)
  if(F_HOSTMAIN)
    set(main netfw_testkit_fuzz_host)
    set(args --processor)
    set(options TIMEOUT 600 SCHEDULING)
    zvk_ctor_list(${F_NAME})
  elseif(F_HOSTCALLS)
    set(main netfw_testkit_fuzz_host)
  endif()
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} ${main})
  zvk_register_test(NAME ${F_NAME} COMMAND $<TARGET_FILE:${F_NAME}> ${args} ${corpus} LABELS ${F_LABELS} ${options})
endfunction()

# zvk_benchmark(NAME n SOURCES s... [LIBS l...] [LABELS l...] [FIRMWARE] [HOSTMAIN] [SNMP_TOOLS]
#               [SCHEDULING] [ENVIRONMENT e...] [HOSTS file])
# HOSTMAIN: the host harness main (as for tests).
# HOSTS: a network namespace of its own whose /etc/hosts is the file (tools/netns-run --hosts).
# SCHEDULING: it starts the printer (zvkhost): a processor of its own from ctest, and both
#   scheduling modes (bench_n and bench_n_ordinary), as for the card's tests.
# ENVIRONMENT: the variables of the brief run ctest makes.
# Builds bench_<n>; CTest runs it once briefly so that it keeps working (label "bench"): a
# benchmark that cannot measure, or whose data arrive wrong, fails it.
function(zvk_benchmark)
  cmake_parse_arguments(B "FIRMWARE;HOSTMAIN;SNMP_TOOLS;SCHEDULING" "NAME;HOSTS" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  set(t bench_${B_NAME})
  add_executable(${t} ${B_SOURCES})
  target_link_libraries(${t} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  if(NOT B_HOSTMAIN)
    target_link_libraries(${t} PRIVATE zvk_bench_main)
  endif()
  if(B_HOSTMAIN)
    target_link_libraries(${t} PRIVATE zvkhost_benchmain)
    set_target_properties(${t} PROPERTIES ENABLE_EXPORTS ON)
  endif()
  if(B_FIRMWARE OR B_HOSTMAIN)
    zvk_ctor_list(${t})
  endif()
  if(B_SCHEDULING)
    set(modes realtime ordinary)
  else()
    set(modes none)
  endif()
  foreach(mode ${modes})
    set(name ${t})
    set(labels bench ${B_LABELS})
    set(command ${t} --benchmark_min_time=0.001)
    if(mode STREQUAL "ordinary")
      set(name ${t}_ordinary)
      list(APPEND labels ordinary)
    endif()
    if(NOT mode STREQUAL "none")
      set(command ${ZVK_SCHED_RUN} ${mode} $<TARGET_FILE:${t}> --benchmark_min_time=0.001)
    endif()
    if(B_HOSTS)
      set(command ${ZVK_NETNS_RUN} --hosts ${B_HOSTS} ${command})
      list(TRANSFORM command REPLACE "^${t}$" "$<TARGET_FILE:${t}>")
    endif()
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 600 SKIP_RETURN_CODE 77)
    zvk_python_path(${name})
    if(B_ENVIRONMENT)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${B_ENVIRONMENT}")
    endif()
    if(B_HOSTMAIN OR B_SCHEDULING)
      zvk_cpu_resource(${name} ${mode})
    endif()
    if(B_SNMP_TOOLS)
      zvk_snmp_tools_folder(${name})
    endif()
  endforeach()
endfunction()
