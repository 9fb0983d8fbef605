# Runs one fuzz target for SECONDS on a scratch copy of its seed corpus, so the committed
# corpus never changes. A crash leaves its input in WORK and fails the test.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
file(GLOB seeds ${CORPUS}/*)
if(seeds)
    file(COPY ${seeds} DESTINATION ${WORK}/corpus)
endif()
set(dict_option)
if(DICT)
    set(dict_option -dict=${DICT})
endif()
execute_process(
    COMMAND ${FUZZER} ${dict_option} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 -artifact_prefix=${WORK}/ ${WORK}/corpus
    WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${FUZZER} found a fault (exit ${result}); input kept in ${WORK}")
endif()
