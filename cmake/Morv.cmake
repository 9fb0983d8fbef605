# morv_library(<name> SOURCES <files...> LIBS <targets...>)
# A static library of one folder. Until its first source lands a library is an interface
# target, so the tree configures while the folders fill.
function(morv_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    if(ARG_SOURCES)
        add_library(${name} STATIC ${ARG_SOURCES})
        target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    endif()
endfunction()
