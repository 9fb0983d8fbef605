# Configures the scratch project for one CASE and checks that the link check refused exactly
# the cases that reach a server library.
set(expect_failure direct "clientprog links servermodel"
                   transitive "clientlib links servermodel: clientlib -> middle -> servermodel"
                   alias "clientlib links servermodel"
                   objects "clientlib links serverjournal"
                   genex "clientprog links serverjournal"
                   crossdir "clientlib links servermodel"
                   named "keytool target keytoolprog links servermodel")
file(REMOVE_RECURSE ${WORK})
get_filename_component(cmake_dir ${SOURCE}/../../../cmake ABSOLUTE)
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G ${GENERATOR} -DCASE=${CASE}
            -DMORV_CMAKE_DIR=${cmake_dir} -DCMAKE_CXX_COMPILER=${COMPILER}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
list(FIND expect_failure ${CASE} at)
if(at EQUAL -1)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "case ${CASE}: configure refused a clean tree:\n${err}")
    endif()
    message(STATUS "case ${CASE}: accepted")
else()
    math(EXPR at "${at} + 1")
    list(GET expect_failure ${at} text)
    if(rc EQUAL 0)
        message(FATAL_ERROR "case ${CASE}: configure accepted a forbidden link")
    endif()
    string(FIND "${err}" "Link check failed" has_header)
    string(FIND "${err}" "${text}" has_text)
    if(has_header EQUAL -1 OR has_text EQUAL -1)
        message(FATAL_ERROR "case ${CASE}: expected \"${text}\" in:\n${err}")
    endif()
    message(STATUS "case ${CASE}: refused as expected")
endif()
