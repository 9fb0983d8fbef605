# How a folder keeps the build cheap (the CI must stay inside its time on two cores):
#
#   morv_library(<name> SOURCES <files...> LIBS <targets...> [NO_PCH])
#       One static library per folder, compiled once and linked by its program and by every
#       test that needs it. Never list a library's source file in a second target.
#   morv_test(<name> SOURCES <files...> LIBS <targets...> [DEFINES <defs...>]
#             [DEPENDS <targets...>] [TIMEOUT <s>] [WAITS] [NO_PCH])
#       One Qt Test executable registered with ctest (test environment, timeout). A test takes
#       one of the "cpus" that scripts/test.sh hands ctest (one per core); a WAITS test, which
#       spends its long run waiting on timers and peers, takes none and starts first.
#
# Both give the target a precompiled header of the Qt headers of the modules LIBS names
# (Core always; Network, Test, Gui, Widgets, Sql, Qml, WebSockets, Multimedia when named).
# Targets naming the same modules (and, with Test, sitting in the same folder) share one
# header built once by a small object library, so a new folder gets it by using these
# functions. Definitions a target adds later are fine; NO_PCH opts a target out. Build once
# with -DMORV_PCH=OFF to check that every file includes what it uses.
# A library compiles as a unity build (MORV_UNITY): its files are joined MORV_UNITY_BATCH at a
# time into one translation unit each, which roughly halves its compile time, so a new folder's
# library gets it by using morv_library. Names at file scope (anonymous namespaces, static
# functions, macros) then meet those of the other files of the library: a file whose names clash
# is compiled on its own with
#   set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# in its folder's CMakeLists.txt. Build once with -DMORV_UNITY=OFF to check that every file
# includes what it uses. A test is one file, so tests are not joined.
# Code in tests/ built through them is compiled with MORV_TEST_OPTIONS (-O0: the code under
# test keeps the build type's optimisation, the test drivers compile in half the time).
# ccache compiles when installed (MORV_CCACHE); lld (else mold) links when installed (MORV_LINKER).
# With MORV_FUZZ the fuzzers' coverage hooks instrument the libraries and tests/fuzz only: a
# folder under tests/ goes without them by sitting there (tests/CMakeLists.txt).

option(MORV_PCH "Precompiled Qt headers shared between targets of the same modules" ON)
option(MORV_UNITY "Compile each library's files in batches (unity build)" ON)
set(MORV_UNITY_BATCH 8 CACHE STRING "Files a library's unity batch holds")
option(MORV_CCACHE "Compile through ccache when it is installed" ON)
set(MORV_TEST_OPTIONS -O0 CACHE STRING "Compile options of the test code in tests/")
set(MORV_LINKER auto CACHE STRING "Linker: auto (lld, then mold, when installed), lld, mold or default")

# ccache: paths under the source folder are hashed relative to it, so the libraries of a fresh
# clone elsewhere hit the cache of an earlier clone (the tests, whose definitions name the build
# folder, hit only in the same folder); the precompiled headers need the pch sloppiness.
if(MORV_CCACHE)
    find_program(MORV_CCACHE_PROGRAM ccache)
    if(MORV_CCACHE_PROGRAM AND (NOT CMAKE_CXX_COMPILER_LAUNCHER
                                OR CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache$"))
        set(CMAKE_CXX_COMPILER_LAUNCHER
            env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
                CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
                ${MORV_CCACHE_PROGRAM})
        if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
            add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
        endif()
    endif()
endif()

# g++ collects its garbage from a small heap up, over and over in a large translation unit;
# letting the heap grow to 1 GiB first saves about 7 % of each compile (more memory per job).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(--param=ggc-min-expand=100 --param=ggc-min-heapsize=1048576)
endif()

if(NOT MORV_LINKER STREQUAL "default")
    include(CheckLinkerFlag)
    set(_morv_linkers ${MORV_LINKER})
    if(MORV_LINKER STREQUAL "auto")
        # lld first: Debian 12's mold (1.10) laid out a zero-initialised thread-local so that
        # the dynamic loader refused the program ("cannot apply additional memory protection").
        set(_morv_linkers lld mold)
    endif()
    foreach(_linker IN LISTS _morv_linkers)
        check_linker_flag(CXX -fuse-ld=${_linker} MORV_HAS_LINKER_${_linker})
        if(MORV_HAS_LINKER_${_linker})
            add_link_options(-fuse-ld=${_linker})
            break()
        endif()
    endforeach()
endif()

# Headers precompiled for each module a target names.
set(_morv_pch_Core
    <algorithm> <functional> <memory> <QAbstractItemModel> <QByteArray> <QCoreApplication>
    <QDataStream> <QDateTime> <QDebug> <QDir> <QElapsedTimer> <QFile> <QFileInfo> <QHash>
    <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QMap> <QMutex> <QObject> <QPointer>
    <QRegularExpression> <QSet> <QSettings> <QString> <QStringList> <QThread> <QTimer> <QUrl>
    <QVariant> <QtEndian>)
set(_morv_pch_Network <QAbstractSocket> <QHostAddress> <QTcpServer> <QTcpSocket> <QUdpSocket>)
set(_morv_pch_Test <QtTest> <QSignalSpy> <QTemporaryDir> <QProcess>)
set(_morv_pch_Gui <QAction> <QColor> <QFont> <QIcon> <QImage> <QPainter> <QPixmap>
    <QStandardItemModel>)
# The widgets the programs' files use most, not the whole module: <QtWidgets> doubled the
# header's size, its build and every file's load of it.
set(_morv_pch_Widgets <QApplication> <QComboBox> <QGraphicsScene> <QGraphicsView> <QHeaderView>
    <QLabel> <QLineEdit> <QListView> <QMainWindow> <QMenu> <QMessageBox> <QPushButton> <QStyle>
    <QStyledItemDelegate> <QTabWidget> <QTableView> <QTreeView> <QWidget>)
set(_morv_pch_Sql <QSqlDatabase> <QSqlError> <QSqlQuery> <QSqlRecord>)
set(_morv_pch_Qml <QJSEngine> <QJSValue> <QQmlEngine>)
set(_morv_pch_WebSockets <QWebSocket> <QWebSocketServer>)
set(_morv_pch_Multimedia <QAudioOutput> <QMediaPlayer> <QSoundEffect>)

# morv_use_pch(<target> LIBS <libs...> [OPTIONS <compile options...>])
# Gives <target> the shared precompiled header of the Qt modules in <libs>; OPTIONS are the
# target's own compile options that change the header (optimisation).
function(morv_use_pch target)
    cmake_parse_arguments(ARG "" "" "LIBS;OPTIONS" ${ARGN})
    if(NOT MORV_PCH OR CMAKE_DISABLE_PRECOMPILE_HEADERS)
        return()
    endif()
    set(modules Core)
    set(qt_targets)
    foreach(lib IN LISTS ARG_LIBS)
        if(lib MATCHES "^Qt6?::(.+)$")
            set(module ${CMAKE_MATCH_1})
            if(DEFINED _morv_pch_${module})
                list(APPEND modules ${module})
                list(APPEND qt_targets ${lib})
            endif()
        endif()
    endforeach()
    list(REMOVE_DUPLICATES modules)
    list(SORT modules)
    # What changes the meaning of the header: the modules, the folder's flags and, for Qt
    # Test (whose definitions name the folder), the folder itself.
    get_directory_property(dir_options COMPILE_OPTIONS)
    get_directory_property(dir_definitions COMPILE_DEFINITIONS)
    set(key "${modules}|${ARG_OPTIONS}|${dir_options}|${dir_definitions}")
    if(Test IN_LIST modules)
        string(APPEND key "|${CMAKE_CURRENT_BINARY_DIR}")
    endif()
    string(MD5 hash "${key}")
    string(SUBSTRING ${hash} 0 8 hash)
    list(JOIN modules "" joined)
    set(owner morvpch_${joined}_${hash})
    if(NOT TARGET ${owner})
        set(source ${CMAKE_BINARY_DIR}/morvpch/${owner}.cpp)
        file(CONFIGURE OUTPUT ${source} CONTENT "// Builds the precompiled header ${owner}.\n")
        add_library(${owner} OBJECT ${source})
        target_link_libraries(${owner} PRIVATE Qt6::Core ${qt_targets})
        target_compile_options(${owner} PRIVATE ${ARG_OPTIONS})
        set(headers)
        foreach(module IN LISTS modules)
            list(APPEND headers ${_morv_pch_${module}})
        endforeach()
        target_precompile_headers(${owner} PRIVATE ${headers})
        set_target_properties(${owner} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${owner})
    # A test's classes are in its .cpp file, so its generated moc file is empty.
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        get_target_property(binary_dir ${target} BINARY_DIR)
        set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
            TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()

# MORV_TEST_OPTIONS when the calling folder is in tests/.
function(_morv_test_options out)
    string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${CMAKE_SOURCE_DIR}/tests/" pos)
    if(pos EQUAL 0)
        set(${out} ${MORV_TEST_OPTIONS} PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

# morv_library(<name> SOURCES <files...> LIBS <targets...> [NO_PCH])
# A static library of one folder. Until its first source lands a library is an interface
# target, so the tree configures while the folders fill.
function(morv_library name)
    cmake_parse_arguments(ARG "NO_PCH" "" "SOURCES;LIBS" ${ARGN})
    if(ARG_SOURCES)
        add_library(${name} STATIC ${ARG_SOURCES})
        target_link_libraries(${name} PUBLIC ${ARG_LIBS})
        if(MORV_UNITY)
            set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                UNITY_BUILD_BATCH_SIZE ${MORV_UNITY_BATCH})
        endif()
        _morv_test_options(options)
        target_compile_options(${name} PRIVATE ${options})
        if(NOT ARG_NO_PCH)
            morv_use_pch(${name} LIBS ${ARG_LIBS} OPTIONS ${options})
        endif()
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    endif()
endfunction()

# The environment every test runs in.
set(MORV_TEST_ENV "TZ=UTC;QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")

# A test's classes sit in its .cpp file, which includes "<name>.moc". AUTOMOC costs a test a
# cmake_autogen run, a predefined-macro compile and an empty mocs_compilation.cpp to compile;
# _morv_test_moc runs moc on the file alone, with what AUTOMOC would give it: the target's
# definitions and include folders and the compiler's predefined macros (which AUTOMOC takes
# from the compiler without the project's flags too), but not the compiler's own folders.
#
# moc reads every header a file includes that it can find. The C++ library's and
# /usr/include's headers were five sixths of its time (1.9 s a file against 0.3 s) and change
# nothing it writes: a class's declaration and Qt's macros are all it needs. AUTOMOC always
# passes the compiler's folders, so every target's AUTOMOC runs moc through a wrapper that
# drops them (morvmoc/moc, made here, set on each target at the end of the configure).
set(_morv_moc_predefs ${CMAKE_BINARY_DIR}/morvmoc/moc_predefs.h)
if(CMAKE_CXX_COMPILER_PREDEFINES_COMMAND)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER_PREDEFINES_COMMAND}
        OUTPUT_VARIABLE _morv_predefs RESULT_VARIABLE _morv_predefs_result)
    if(_morv_predefs_result EQUAL 0)
        file(CONFIGURE OUTPUT ${_morv_moc_predefs} CONTENT "${_morv_predefs}")
    endif()
endif()

if(TARGET Qt6::moc)
    get_target_property(_morv_moc Qt6::moc IMPORTED_LOCATION)
    set(_morv_moc_drop ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    list(TRANSFORM _morv_moc_drop PREPEND "-I")
    list(JOIN _morv_moc_drop "|" _morv_moc_drop)
    set(_morv_moc_wrapper ${CMAKE_BINARY_DIR}/morvmoc/moc)
    file(CONFIGURE OUTPUT ${_morv_moc_wrapper} @ONLY CONTENT [=[#!/bin/bash
# moc without the compiler's own include folders (see cmake/Morv.cmake).
args=()
for a in "$@"; do
  case "$a" in
    @_morv_moc_drop@) ;;
    *) args+=("$a") ;;
  esac
done
exec "@_morv_moc@" "${args[@]}"
]=])
    file(CHMOD ${_morv_moc_wrapper} FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

function(_morv_wrap_automoc dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
            get_target_property(automoc ${target} AUTOMOC)
            if(automoc)
                set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${_morv_moc_wrapper})
            endif()
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        _morv_wrap_automoc(${sub})
    endforeach()
endfunction()

function(_morv_wrap_all_automoc)
    if(_morv_moc_wrapper)
        _morv_wrap_automoc(${CMAKE_SOURCE_DIR})
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _morv_wrap_all_automoc)

# _morv_test_moc(<target>): moc output for a test whose .cpp files each include their own
# "<name>.moc" and nothing else of moc's; any other test keeps AUTOMOC.
function(_morv_test_moc target)
    if(NOT EXISTS ${_morv_moc_predefs} OR NOT TARGET Qt6::moc)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    set(outputs)
    foreach(src IN LISTS sources)
        get_filename_component(path ${src} ABSOLUTE)
        get_filename_component(base ${src} NAME_WE)
        get_filename_component(ext ${src} LAST_EXT)
        if(NOT ext STREQUAL ".cpp")
            return()
        endif()
        file(STRINGS ${path} mocs REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.moc[\">]")
        file(STRINGS ${path} own REGEX "^[ \t]*#[ \t]*include[ \t]*\"${base}\\.moc\"")
        list(LENGTH mocs mocs_count)
        list(LENGTH own own_count)
        file(STRINGS ${path} moc_cpp REGEX "moc_[^ ]*\\.cpp")
        # Anything but one "<own name>.moc" is left to AUTOMOC.
        if(NOT mocs_count EQUAL own_count OR own_count GREATER 1 OR moc_cpp)
            return()
        endif()
        if(own_count EQUAL 1)
            list(APPEND outputs ${path} ${base})
        endif()
    endforeach()
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_moc)
    # Ninja makes a custom command's output folder, Make does not.
    file(MAKE_DIRECTORY ${dir})
    set(defs "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
    # The target's folders once each, as AUTOMOC orders them.
    set(implicit ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    list(TRANSFORM implicit REPLACE "([][+.*()^$?|\\])" "\\\\\\1")
    list(JOIN implicit "|" implicit)
    set(incs "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
    set(incs "$<FILTER:${incs},EXCLUDE,^(${implicit})$|/${target}_moc$>")
    set(incs "$<REMOVE_DUPLICATES:${incs}>")
    while(outputs)
        list(POP_FRONT outputs path base)
        set(out ${dir}/${base}.moc)
        add_custom_command(OUTPUT ${out}
            COMMAND Qt6::moc "$<$<BOOL:${defs}>:-D$<JOIN:${defs},;-D>>"
                    "$<$<BOOL:${incs}>:-I$<JOIN:${incs},;-I>>"
                    --include ${_morv_moc_predefs} --output-dep-file --dep-file-path ${out}.d
                    -o ${out} ${path}
            DEPENDS ${path} ${_morv_moc_predefs} Qt6::moc
            DEPFILE ${out}.d
            COMMENT "moc ${base}.cpp"
            COMMAND_EXPAND_LISTS VERBATIM)
        target_sources(${target} PRIVATE ${out})
    endwhile()
    target_include_directories(${target} PRIVATE ${dir})
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()

function(morv_test name)
    cmake_parse_arguments(ARG "NO_PCH;WAITS" "TIMEOUT" "SOURCES;LIBS;DEFINES;DEPENDS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    _morv_test_moc(${name})
    if(ARG_DEFINES)
        target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
    endif()
    if(ARG_DEPENDS)
        add_dependencies(${name} ${ARG_DEPENDS})
    endif()
    _morv_test_options(options)
    target_compile_options(${name} PRIVATE ${options})
    if(NOT ARG_NO_PCH)
        morv_use_pch(${name} LIBS ${ARG_LIBS} OPTIONS ${options})
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${MORV_TEST_ENV}" TIMEOUT ${ARG_TIMEOUT})
    if(ARG_WAITS)
        set_tests_properties(${name} PROPERTIES COST 100 LABELS waits)
    else()
        set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS cpus:1)
    endif()
endfunction()
