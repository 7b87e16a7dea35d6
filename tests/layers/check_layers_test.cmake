# SPDX-License-Identifier: MIT
# The check of the layers on the tree in fixture/: five libraries, their table, a README and what
# a configure step would know of their targets (layers.cmake). Each case copies the tree, changes
# it and names the line the check must print; the first case changes nothing.
#   cmake -DCHECKER=<check_layers.cmake> -DFIXTURE=<fixture> -DWORK=<scratch folder> -P this
cmake_minimum_required(VERSION 3.25)

set(failures "")

# check_case(<name> PASSES [PRINTS <text>] | REFUSES <text> [EDIT <file> <text> <replacement>]...
#            [WRITE <file> <text>]...)
# The edits replace text of the copy's files, WRITE makes a file (and its folders); PASSES wants a
# clean exit (whose output holds the text of PRINTS), REFUSES a failure that prints its text.
function(check_case name)
    cmake_parse_arguments(PARSE_ARGV 1 case "PASSES" "PRINTS;REFUSES" "EDIT;WRITE")
    set(tree "${WORK}/${name}")
    file(REMOVE_RECURSE "${tree}")
    file(COPY "${FIXTURE}/" DESTINATION "${tree}")
    while(case_WRITE)
        list(POP_FRONT case_WRITE file text)
        file(WRITE "${tree}/${file}" "${text}")
    endwhile()
    while(case_EDIT)
        list(POP_FRONT case_EDIT file old new)
        file(READ "${tree}/${file}" text)
        string(FIND "${text}" "${old}" at)
        if(at LESS 0)
            list(APPEND failures "${name}: the fixture's ${file} has no \"${old}\" to change")
            set(failures "${failures}" PARENT_SCOPE)
            return()
        endif()
        string(REPLACE "${old}" "${new}" text "${text}")
        file(WRITE "${tree}/${file}" "${text}")
    endwhile()

    execute_process(
        COMMAND "${CMAKE_COMMAND}" "-DPARVELO_ROOT=${tree}"
                "-DPARVELO_LAYER_FACTS=${tree}/layers.cmake" -P "${CHECKER}"
        RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(case_PASSES)
        string(FIND "${out}" "${case_PRINTS}" at)
        if(failed)
            list(APPEND failures "${name}: the check refused the tree:\n${err}")
        elseif(at LESS 0)
            list(APPEND failures "${name}: the check passed without saying \"${case_PRINTS}\":\n${out}")
        endif()
    else()
        string(FIND "${err}" "${case_REFUSES}" at)
        if(NOT failed)
            list(APPEND failures "${name}: the check passed, it should have said \"${case_REFUSES}\"")
        elseif(at LESS 0)
            list(APPEND failures "${name}: the check refused without saying \"${case_REFUSES}\":\n${err}")
        endif()
    endif()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(table docs/architecture.md)
set(window_uses "`graph/`, `oauth/`, `oauth/store/`, `base/`, Qt")
set(graph_links "set(layer_links_parvelo_graph parvelo_base)")

check_case(as-it-is PASSES "")

# The includes: resolved by the file that the include names, not by its first folder.
check_case(window-includes-graph-unnamed
    REFUSES "app/window/src/main_window.cpp: includes \"graph/drive.h\" of `graph/`, which the uses of `app/window/`"
    EDIT ${table} "${window_uses}" "`oauth/`, `oauth/store/`, `base/`, Qt")
check_case(window-includes-store-unnamed
    REFUSES "app/window/src/main_window.cpp: includes \"oauth/token.h\" of `oauth/store/`"
    EDIT ${table} "${window_uses}" "`graph/`, `oauth/`, `base/`, Qt")
check_case(store-includes-sign-in
    REFUSES "oauth/store/src/token_secret.cpp: includes \"oauth/sign_in.h\" of `oauth/`"
    EDIT oauth/store/src/token_secret.cpp "#include \"oauth/token.h\"" "#include \"oauth/sign_in.h\"")

# The links and the levels.
check_case(link-not-in-uses
    REFUSES "graph/CMakeLists.txt: parvelo_graph links parvelo_oauth_store (`oauth/store/`), which the uses of `graph/`"
    EDIT layers.cmake "${graph_links}" "set(layer_links_parvelo_graph parvelo_base parvelo_oauth_store)")
check_case(link-to-no-row
    REFUSES "graph/CMakeLists.txt: parvelo_graph links parvelo_cache, which is no library of the table"
    EDIT layers.cmake "${graph_links}" "set(layer_links_parvelo_graph parvelo_base parvelo_cache)")
check_case(uses-on-the-same-level
    REFUSES "docs/architecture.md: `graph/` (level 1) uses `oauth/store/` (level 1), which is not below it"
    EDIT ${table} "| `base/`, libcurl |" "| `base/`, `oauth/store/`, libcurl |")

# The rows' folders and targets; a build that leaves a target out skips its row.
check_case(row-without-folder
    REFUSES "docs/architecture.md: the row of `bench/` names a folder that does not exist"
    EDIT ${table} "| - | `tests/` |" "| - | `bench/` |")
check_case(target-not-defined
    REFUSES "docs/architecture.md: the row of `app/window/` names the target parvelo_window, which the build does not define"
    EDIT layers.cmake "parvelo_oauth parvelo_window)" "parvelo_oauth)")
check_case(target-left-out-of-the-fuzz-build
    PASSES PRINTS "parvelo_window (`app/window/`) is not built in the fuzz build, its row is not checked"
    EDIT layers.cmake "parvelo_oauth parvelo_window)" "parvelo_oauth)"
    EDIT layers.cmake "set(layer_partial \"\")" "set(layer_partial \"the fuzz build\")")

# The namespaces: parvelo::grapher is not inside parvelo::graph.
check_case(header-in-another-namespace
    REFUSES "graph/include/graph/drive.h: declares no namespace parvelo::graph (nor one inside it) but parvelo::grapher"
    EDIT graph/include/graph/drive.h "namespace parvelo::graph {" "namespace parvelo::grapher {")

# Platform tests outside a per-OS file (base/src/line_end_win.cpp has one of its own).
check_case(win32-in-a-caller
    REFUSES "graph/src/drive.cpp: tests the platform outside a per-OS file (#ifdef _WIN32)"
    EDIT graph/src/drive.cpp "#include \"base/text.h\"\n" "#include \"base/text.h\"\n\n#ifdef _WIN32\n#endif\n")
check_case(qt-platform-in-the-window
    REFUSES "app/window/src/main_window.cpp: tests the platform outside a per-OS file (#if defined(Q_OS_WIN))"
    EDIT app/window/src/main_window.cpp "#include \"oauth/token.h\"\n" "#include \"oauth/token.h\"\n\n#if defined(Q_OS_WIN)\n#endif\n")

# The README's layout.
check_case(layout-misses-a-folder
    REFUSES "README.md: the section \"## Layout\" does not name the folder `app/`"
    EDIT README.md "- `app/`: the window\n" "")
check_case(layout-names-a-folder-that-is-gone
    REFUSES "README.md: the section \"## Layout\" has a bullet for `tools/`, which does not exist"
    EDIT README.md "- `app/`: the window\n" "- `app/`: the window\n- `tools/`: the simulator\n")
# Outside a git checkout (or without git) the folders on disk count, but not the build folders
# that .gitignore names, even before their first configure has written a CMakeCache.txt.
check_case(layout-leaves-out-ignored-build-folders PASSES ""
    WRITE .gitignore "/build/\n/build-*/\n*.swp\n"
    WRITE build/CMakeFiles/cmake.check_cache "# being configured\n"
    WRITE build-windows.x/stage/parvelo.exe ""
    WRITE docs/build-notes.md "")
check_case(layout-misses-a-folder-that-looks-like-a-build
    REFUSES "README.md: the section \"## Layout\" does not name the folder `builders/`"
    WRITE .gitignore "/build-*/\n"
    WRITE builders/README.md "")

if(failures)
    list(JOIN failures "\n" failures)
    message(FATAL_ERROR "${failures}")
endif()
