# Checks every #include of the product's sources against cmake/layers.txt:
# a file may include headers of its own layer and of the layers its layer
# lists, nothing else of the project; below the editor (the layers named ui
# and ui_*) no file includes JUCE's GUI modules.
# Run with: cmake -DSOURCE_DIR=<root> -P CheckLayers.cmake
# Prints every wrong arrow and fails when there is one.

cmake_minimum_required(VERSION 3.22)

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "CheckLayers: SOURCE_DIR is not set")
endif()

file(STRINGS "${SOURCE_DIR}/cmake/layers.txt" lines REGEX "^[a-z]")
set(layers)
set(folders)
foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(POP_FRONT fields name folder)
    list(APPEND layers ${name})
    list(APPEND folders ${folder})
    set(folder_${name} "${folder}")
    set(uses_${name} ${name} ${fields})
endforeach()

# Top-level folders of the project that product code must never include.
set(forbidden_roots tests tools bench)

# The layer of a path relative to the root: the one with the longest folder
# that holds it; empty when none does.
function(layer_of path out)
    set(best "")
    set(best_length 0)
    foreach(layer IN LISTS layers)
        set(folder "${folder_${layer}}")
        string(LENGTH "${folder}/" length)
        string(SUBSTRING "${path}" 0 ${length} head)
        if(head STREQUAL "${folder}/" AND length GREATER best_length)
            set(best ${layer})
            set(best_length ${length})
        endif()
    endforeach()
    set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(sources)
foreach(folder IN LISTS folders)
    file(GLOB_RECURSE found "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
    list(APPEND sources ${found})
endforeach()
list(REMOVE_DUPLICATES sources)

set(failures 0)
foreach(file IN LISTS sources)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")
    layer_of("${relative}" own)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" included "${line}")

        if(included MATCHES "^juce_gui_(basics|extra)/" AND NOT own MATCHES "^(ui|ui_.*|look|controls|sections|fx_ui|shell|.*_edition)$")
            message("${relative}: the audio side includes ${included}")
            math(EXPR failures "${failures} + 1")
            continue()
        endif()

        string(REGEX MATCH "^[^/]+" root "${included}")
        if(root IN_LIST forbidden_roots)
            message("${relative}: includes ${included}, which is not product code")
            math(EXPR failures "${failures} + 1")
            continue()
        endif()

        layer_of("${included}" target)
        if(target STREQUAL "" OR NOT EXISTS "${SOURCE_DIR}/${included}")
            continue()
        endif()
        if(NOT target IN_LIST uses_${own})
            message("${relative} (${own}): includes ${included} of layer ${target}, which ${own} may not use")
            math(EXPR failures "${failures} + 1")
        endif()
    endforeach()
endforeach()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} include(s) break the build layers (cmake/layers.txt)")
endif()
list(LENGTH sources count)
message(STATUS "Build layers hold over ${count} sources")
